#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The README's Slurm steps on a real one-node Slurm that this test starts
# itself (slurmctld and slurmd in the foreground mode, in the background, on
# 127.0.0.1 only, no accounting, state and logs in a scratch folder):
#   1. an array over a small catalogue (good records, a missing input, a bad
#      value, a name with blanks): one row per record once the slices are
#      joined, the statuses, the tables of a plain quendrel run, a FAILED
#      task for the slice with the failing records;
#   2. task numbers that are not 0-(N-1): the tasks fail, nothing is run;
#   3. a task stopped as the time limit stops it (scancel --batch
#      --signal=TERM): its running records finish, it ends FAILED 143, the
#      README's rest.list line lists what it did not run, and an array over
#      rest.list runs exactly those.
# The daemons are stopped by the PIDs this test started.
#
# Usage: slurm_test.sh QUENDREL QUENDREL_BATCH SLURM_SCRIPT
#   QUENDREL_BATCH is the build's own: the job script is submitted from a
#   scratch checkout whose build tree holds it.
#   Skips (77) when not root, when Slurm is not installed, when the ports
#   are taken or another run of this test is under way.
set -u
export LC_ALL=C
# fail, same, record.
# shellcheck source=SCRIPTDIR/check.sh
source "${BASH_SOURCE[0]%/*}/check.sh"

skip() {
  printf 'SKIP: %s\n' "$1"
  exit 77
}
(( EUID == 0 )) || skip 'needs root: it runs slurmctld and slurmd, and jobs as root'
PATH=$PATH:/usr/sbin:/sbin
for p in slurmctld slurmd sbatch squeue sinfo scontrol scancel; do
  type -P "$p" >/dev/null ||
    skip "$p is not installed (apt-get install slurmctld slurmd slurm-client)"
done
tool=$(readlink -f -- "$1") batch=$(readlink -f -- "$2") slurm=$(readlink -f -- "$3")

ctld_port=16817 slurmd_port=16818
# One run at a time on a machine: the ports are fixed.
exec 9>"${TMPDIR:-/tmp}/quendrel-slurm-test.lock"
flock -n 9 || skip 'another run of this test holds the Slurm ports'
for port in "$ctld_port" "$slurmd_port"; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    skip "port $port on 127.0.0.1 is taken"
  fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/slurm_test.XXXXXX") || exit 1
chmod 755 "$tmp"
daemons=()
jobs_started=()
cleanup() {
  if (( ${#jobs_started[@]} > 0 )); then
    timeout 20 scancel "${jobs_started[@]}" 2>/dev/null
    local i=0
    while [[ -n $(timeout 5 squeue -h -o %i 2>/dev/null) ]] && (( i++ < 100 )); do sleep 0.1; done
  fi
  local pid
  for pid in "${daemons[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${daemons[@]}"; do
    local i=0
    while kill -0 "$pid" 2>/dev/null && (( i++ < 100 )); do sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf -- "$tmp"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

show_logs() {
  local f
  for f in "$tmp"/log/*; do
    printf -- '--- %s\n' "${f##*/}"
    tail -n 20 -- "$f"
  done
}

# --- The cluster -------------------------------------------------------------

mkdir -p "$tmp/state" "$tmp/spool" "$tmp/log"
cpus=$(slurmd -C | sed -n 's/.*CPUs=\([0-9]*\).*/\1/p' | head -n 1)
[[ $cpus =~ ^[1-9][0-9]*$ ]] || { echo "FAIL: slurmd -C reports no CPUs"; exit 1; }
# At most two, whatever the machine has: the stop below needs a task with
# more records than cores, so that some are still to run when it comes.
(( cpus > 2 )) && cpus=2
export SLURM_CONF=$tmp/slurm.conf
cat >"$SLURM_CONF" <<EOF
ClusterName=quendrel-test
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
CommunicationParameters=NoInAddrAny,NoCtldInAddrAny
AuthType=auth/none
CredType=cred/none
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/log/slurmctld.log
SlurmdLogFile=$tmp/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
SchedulerParameters=sched_interval=1
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=main Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF

started=$SECONDS
slurmctld -D -f "$SLURM_CONF" </dev/null >"$tmp/log/slurmctld.out" 2>&1 &
daemons+=("$!")
slurmd -D -N localhost -f "$SLURM_CONF" </dev/null >"$tmp/log/slurmd.out" 2>&1 &
daemons+=("$!")
state=
for (( i = 0; i < 300; i++ )); do
  state=$(sinfo -h -n localhost -o %T 2>/dev/null)
  [[ $state == idle ]] && break
  sleep 0.2
done
if [[ $state != idle ]]; then
  echo "FAIL: the node is not idle after 60 s (sinfo: '$state')"
  show_logs
  exit 1
fi
echo "cluster up in $(( SECONDS - started )) s ($cpus CPUs)"

# Submits from the current folder with QUENDREL set to $1; sets $job.
submit() {
  job=$(QUENDREL=$1 sbatch --parsable "${@:2}") || { fail "sbatch ${*:2}"; return 1; }
  job=${job%%;*}
  jobs_started+=("$job")
}
# Waits until every task of the job has ended, within the test's time. A
# task that is pending for a reason no waiting mends (it asks for more than
# the node has, say) fails at once.
deadline=$(( SECONDS + 300 ))
wait_job() {
  local out
  while (( SECONDS < deadline )); do
    out=$(timeout 20 squeue -h -j "$1" -o '%i %T %r' 2>/dev/null)
    [[ -z $out ]] && return 0
    if grep -v -E ' (None|Priority|Resources)$' <<<"$out" | grep -q PENDING; then
      fail "job $1 cannot run: $out"
      timeout 20 scancel "$1"
      return 1
    fi
    sleep 0.2
  done
  fail "job $1 still running after the test's time"
  show_logs
  return 1
}
# "TASK STATE EXITCODE" per task of an array job, by task number.
task_states() {
  scontrol -o show job "$1" | tr ' ' '\n' |
    awk -F= '$1 == "ArrayTaskId" {t = $2} $1 == "JobState" {s = $2}
             $1 == "ExitCode" {print t, s, $2}' | sort -n
}
T=$'\t'
header="folder${T}status${T}rows"
join_line() {  # JOBID: the README's join, then folder, status and rows
  awk 'FNR > 1 || NR == 1' quendrel-batch."$1".*.tsv >quendrel-batch.tsv
  cut -f 1-3 quendrel-batch.tsv
}

# --- 1. An array over a catalogue ---------------------------------------------

mkdir "$tmp/cat" && cd "$tmp/cat" || exit 1
record good_a 100
record 'with blanks' 200
record good_c 300
record good_d 400
mkdir no_input
record bad_value 3
printf 'abc\n' >>bad_value/accelerogram.dat
# Three slices: lines 1 and 4, 2 and 5 (the two failures), 3 and 6.
printf '%s\n' good_a no_input 'with blanks' "$tmp/cat/good_d" bad_value good_c >records.list
cp -a "$tmp/cat" "$tmp/ref"
for d in good_a 'with blanks' good_c good_d; do
  (cd "$tmp/ref/$d" && "$tool") || fail "plain run in $d"
done

# As the README has it, from a checkout: quendrel-batch is found in the
# build tree of the submitted script's checkout although Slurm runs a copy
# of it. The checkout is a scratch one, its build tree this build's.
mkdir -p "$tmp/checkout/batch" "$tmp/checkout/build/test/batch"
cp -- "$slurm" "$tmp/checkout/batch/"
ln -s -- "$batch" "$tmp/checkout/build/test/batch/quendrel-batch"
slurm=$tmp/checkout/batch/${slurm##*/}
started=$SECONDS
submit "$tool" --array=0-2 "$slurm" records.list && wait_job "$job"
echo "array of 3 tasks over 6 records: $(( SECONDS - started )) s"
same 'task states' '0 COMPLETED 0:0
1 FAILED 1:0
2 COMPLETED 0:0' "$(task_states "$job")"
same 'joined summary, slice by slice' "$header
good_a${T}0${T}100
$tmp/cat/good_d${T}0${T}400
no_input${T}2${T}0
bad_value${T}2${T}0
with blanks${T}0${T}200
good_c${T}0${T}300" "$(join_line "$job")"
for d in good_a 'with blanks' good_c good_d; do
  cmp -s -- "$tmp/ref/$d/accelerogram.decom" "$d/accelerogram.decom" ||
    fail "table of '$d' differs from a plain quendrel run"
done
[[ ! -e no_input/accelerogram.decom && ! -e bad_value/accelerogram.decom ]] ||
  fail 'a failed record left a table'
same 'task 1 log' "2 records: 0 succeeded, 2 failed (summary in quendrel-batch.$job.1.tsv)" \
  "$(<"quendrel-batch.$job.1.log")"

# --- 2. Task numbers that are not 0-(N-1) ------------------------------------

# Without the number of slices they fail and run nothing; with it, tasks 1
# and 2 of 3 run the slices they ran above.
rm -f ./*/accelerogram.decom
submit "$tool" --array=1,2 "$slurm" records.list && wait_job "$job"
same 'tasks of --array=1,2 without the number of slices' '1 FAILED 2:0
2 FAILED 2:0' "$(task_states "$job")"
[[ $(<"quendrel-batch.$job.2.log") == *'the array is not 0-1 but 1-2 with 2 tasks'* ]] ||
  fail "message of a task without its slice: $(<"quendrel-batch.$job.2.log")"
[[ -z $(find . -name accelerogram.decom) && ! -e quendrel-batch.$job.1.tsv ]] ||
  fail 'a task without its slice ran records'
submit "$tool" --array=2,5 "$slurm" records.list 3 && wait_job "$job"
same 'tasks 2 and 5 of 3' '2 COMPLETED 0:0
5 FAILED 2:0' "$(task_states "$job")"
same 'summary of task 2 of 3 again' "$header
with blanks${T}0${T}200
good_c${T}0${T}300" "$(cut -f 1-3 "quendrel-batch.$job.2.tsv")"

# --- 3. A stop before the time limit, and the rest ---------------------------

# Each record takes a second; task 0 is stopped once its first records run.
cat >"$tmp/slow" <<EOF
#!/usr/bin/env bash
touch "$tmp/started.\$SLURM_ARRAY_TASK_ID"
sleep 1
exec '$tool'
EOF
chmod +x "$tmp/slow"
mkdir "$tmp/stop" && cd "$tmp/stop" || exit 1
for n in 01 02 03 04 05 06 07 08 09 10 11 12; do record "s $n" 20; done
printf '%s\n' 's '* >records.list
submit "$tmp/slow" --array=0-1 "$slurm" records.list
for (( i = 0; i < 300; i++ )); do
  [[ -e $tmp/started.0 ]] && break
  [[ -z $(timeout 20 squeue -h -j "$job" -o %i 2>/dev/null) ]] && break
  sleep 0.2
done
if [[ -e $tmp/started.0 ]]; then
  timeout 20 scancel --batch --signal=TERM "${job}_0" || fail 'scancel --batch --signal=TERM'
else
  fail 'no record of task 0 started'
fi
wait_job "$job"
same 'task states after a stop' '0 FAILED 143:0
1 COMPLETED 0:0' "$(task_states "$job")"
join_line "$job" >/dev/null
# The README's line.
tail -n +2 quendrel-batch.tsv | cut -f 1 | grep -vxF -f - records.list >rest.list
done_rows=$(( $(wc -l <quendrel-batch.tsv) - 1 ))
rest=$(wc -l <rest.list)
(( done_rows >= 6 && done_rows < 12 && done_rows + rest == 12 )) ||
  fail "after the stop: $done_rows records in the summary, $rest in rest.list"
[[ $(tail -n 1 "quendrel-batch.$job.0.log") == *"not run (summary in quendrel-batch.$job.0.tsv)" ]] ||
  fail "log of the stopped task: $(<"quendrel-batch.$job.0.log")"
mv quendrel-batch.tsv first.tsv
submit "$tool" --array=0-1 "$slurm" rest.list && wait_job "$job"
same 'tasks over rest.list' '0 COMPLETED 0:0
1 COMPLETED 0:0' "$(task_states "$job")"
join_line "$job" >/dev/null
same 'every record once, all succeeded' "$(printf 's %s\t0\t20\n' 01 02 03 04 05 06 07 08 09 10 11 12)" \
  "$(tail -q -n +2 first.tsv quendrel-batch.tsv | cut -f 1-3 | sort)"

if (( failures > 0 )); then
  show_logs
  echo "$failures check(s) failed"
  exit 1
fi
echo "Slurm test passed in $SECONDS s"
