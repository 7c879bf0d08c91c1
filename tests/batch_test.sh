#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# quendrel-batch where a shell is the natural way to drive it: the engines'
# own behaviour on stops (Ctrl-C and SIGTERM, once and twice, while the list
# is read), summaries that are not regular files (a FIFO, /dev/stdout, a
# shell's process substitution), a full disk, and the example Slurm job
# array. Everything else is tested in C++ (tests/batch_*_test.cpp).
#
# Usage: batch_test.sh ENGINE QUENDREL QUENDREL_BATCH SLURM_SCRIPT
#   ENGINE is parallel or xargs; exits 77 (skip) when parallel is asked for
#   and not installed.
#   batch_test.sh inside QUENDREL QUENDREL_BATCH SLURM_SCRIPT
#   stops a record decomposed inside a worker.
#   batch_test.sh slurm QUENDREL QUENDREL_BATCH SLURM_SCRIPT
#   runs the tasks of the example job array by hand, as Slurm would, and
#   joins the slices (tests/slurm_test.sh runs it on a real Slurm).
set -u
export LC_ALL=C
# fail, same, record.
# shellcheck source=SCRIPTDIR/check.sh
source "${BASH_SOURCE[0]%/*}/check.sh"

mode=$1
if [[ $mode == parallel ]] && ! type -P parallel >/dev/null; then
  echo 'SKIP: GNU parallel is not installed (apt-get install parallel)'
  exit 77
fi
tool=$(readlink -f -- "$2") batch=$(readlink -f -- "$3") slurm=$(readlink -f -- "$4")

tmp=$(mktemp -d "${TMPDIR:-/tmp}/batch_test.XXXXXX") || exit 1
trap 'rm -rf -- "$tmp"' EXIT
cd -- "$tmp" || exit 1
unset QUENDREL
export QUENDREL=$tool

# The summary with the seconds column replaced by S once its form is checked.
summary_of() {
  awk -F '\t' -v OFS='\t' 'NR > 1 {
    $4 = ($4 ~ /^[0-9]+\.[0-9][0-9][0-9]$/) ? "S" : "BAD SECONDS " $4
  } 1' "$1"
}

T=$'\t'
header="folder${T}status${T}rows${T}seconds${T}locator${T}reason"

# Stops and outputs through one engine.
run_engine() {
  mkdir engine && cd engine || exit 1
  record good_a 100
  record 'with space' 200
  record odd 120
  record a 30
  record b 40
  record untouched 10
  local ab="$header
a${T}0${T}30${T}S${T}${T}
b${T}0${T}40${T}S${T}${T}"

  # Interrupted while the first of three records runs: that record
  # finishes, the others are not started, the summary holds what finished.
  cat >"$tmp/slow" <<EOF
#!/usr/bin/env bash
touch '$tmp/started'
sleep 2
exec '$tool'
EOF
  chmod +x "$tmp/slow"
  "$batch" --engine "$mode" -j 1 --tool "$tmp/slow" good_a 'with space' odd \
    >"$tmp/out" 2>"$tmp/err" &
  local pid=$! i=0
  while [[ ! -e $tmp/started ]] && (( i++ < 200 )); do sleep 0.05; done
  kill -TERM "$pid"
  wait "$pid"
  same 'exit status when stopped' 143 "$?"
  same 'count line when stopped' '3 records: 1 succeeded, 0 failed, 2 not run (summary in quendrel-batch.tsv)' \
    "$(<"$tmp/out")"
  same 'summary when stopped' "$header
good_a${T}0${T}100${T}S${T}${T}" "$(summary_of quendrel-batch.tsv)"

  # A "parallel" on PATH that is not GNU parallel (as moreutils has one) is
  # never used: the default engine does not need it, and asking for it is
  # refused before any record runs.
  if [[ $mode == xargs ]]; then
    mkdir "$tmp/bin"
    printf '#!/bin/sh\necho "parallel (not GNU)"\nexit 1\n' >"$tmp/bin/parallel"
    chmod +x "$tmp/bin/parallel"
    PATH=$tmp/bin:$PATH "$batch" --tool "$tool" --summary "$tmp/auto.tsv" good_a >/dev/null
    same 'default engine beside another parallel: exit status' 0 "$?"
    same 'default engine beside another parallel: summary' "$header
good_a${T}0${T}100${T}S${T}${T}" "$(summary_of "$tmp/auto.tsv")"
    PATH=$tmp/bin:$PATH "$batch" --engine parallel --tool "$tool" fresh_one >/dev/null 2>"$tmp/err"
    same 'another parallel asked for: exit status' 2 "$?"
    same 'another parallel asked for: message' 'quendrel-batch: GNU parallel is not on PATH' "$(<"$tmp/err")"
  fi

  # A summary that is not a regular file is written in place: a FIFO, the
  # standard output, a shell's process substitution; a symbolic link to a
  # regular file stays a link.
  mkfifo "$tmp/fifo"
  timeout 30 cat "$tmp/fifo" >"$tmp/fifo.out" &
  local reader=$!
  "$batch" --engine "$mode" --summary "$tmp/fifo" a b >/dev/null
  same 'summary into a FIFO: exit status' 0 "$?"
  wait "$reader"
  [[ -p $tmp/fifo ]] || fail 'summary into a FIFO: the FIFO was replaced'
  same 'summary into a FIFO: what its reader got' "$ab" "$(summary_of "$tmp/fifo.out")"

  local got
  got=$("$batch" --engine "$mode" --summary /dev/stdout a b)
  same 'summary onto /dev/stdout: exit status' 0 "$?"
  if [[ ! -L /dev/stdout ]]; then
    fail '/dev/stdout is no longer a symbolic link'
    rm -f /dev/stdout && ln -s /proc/self/fd/1 /dev/stdout
  fi
  printf '%s\n' "$got" | head -n 3 >"$tmp/stdout.out"
  same 'summary onto /dev/stdout' "$ab" "$(summary_of "$tmp/stdout.out")"
  same 'summary onto /dev/stdout: count line after it' \
    '2 records: 2 succeeded, 0 failed (summary in /dev/stdout)' "$(printf '%s\n' "$got" | tail -n 1)"

  "$batch" --engine "$mode" --summary >(cat >"$tmp/subst.out") a b >/dev/null
  same 'summary into a process substitution: exit status' 0 "$?"
  wait "$!"
  same 'summary into a process substitution' "$ab" "$(summary_of "$tmp/subst.out")"

  printf 'old\n' >"$tmp/real.tsv"
  ln -s real.tsv "$tmp/link.tsv"
  "$batch" --engine "$mode" --summary "$tmp/link.tsv" a b >/dev/null
  [[ -L $tmp/link.tsv ]] || fail 'a summary behind a symbolic link replaced the link'
  same 'summary behind a symbolic link' "$ab" "$(summary_of "$tmp/real.tsv")"

  # Stopped twice while a record runs: every record that finished is listed,
  # the one that was ended is listed as ended, and no folder name (this
  # list holds one with a terminal escape sequence) reaches the terminal.
  printf '%s\n' '#!/usr/bin/env bash' \
    "if [[ -e slow ]]; then touch '$tmp/asleep'; exec sleep 60; fi" \
    "exec '$tool'" >"$tmp/sleepy"
  chmod +x "$tmp/sleepy"
  local n name names=() expected=$header esc=$'r33\e]0;title\a\e[31m'
  for n in $(seq -w 1 40); do
    name=r$n
    [[ $n == 33 ]] && name=$esc
    record "stops/$name" 20
    names+=("stops/$name")
    if (( 10#$n < 30 )); then
      expected+=$'\n'"stops/$name${T}0${T}20${T}S${T}${T}"
    fi
  done
  touch stops/r30/slow
  expected+=$'\n'"stops/r30${T}SIGTERM${T}0${T}S${T}${T}ended by SIGTERM (the batch was stopped)"
  rm -f "$tmp/asleep"
  "$batch" --engine "$mode" -j 1 --tool "$tmp/sleepy" --summary "$tmp/s.tsv" -- "${names[@]}" \
    >"$tmp/out" 2>"$tmp/err" &
  local pid=$! i=0
  while [[ ! -e $tmp/asleep ]] && (( i++ < 400 )); do sleep 0.05; done
  kill -TERM "$pid"
  sleep 0.5
  kill -TERM "$pid"
  wait "$pid"
  same 'stopped twice: exit status' 143 "$?"
  same 'stopped twice: count line' "40 records: 29 succeeded, 1 failed, 10 not run (summary in $tmp/s.tsv)" "$(<"$tmp/out")"
  same 'stopped twice: summary' "$expected" "$(summary_of "$tmp/s.tsv")"
  [[ $(<"$tmp/err") != *$'\e'* && $(<"$tmp/err") != *r33* ]] ||
    fail "stopped twice: a folder name reached the terminal: $(cat -v "$tmp/err")"

  # Ctrl-C while the list is still being read (in the first moments of the
  # batch): the batch stops at once, with its count line and a summary.
  { sleep 3; printf 'a\n'; } | "$batch" --engine "$mode" --summary "$tmp/c.tsv" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  sleep 0.3
  kill -INT "$pid"
  wait "$pid"
  same 'early Ctrl-C: exit status' 130 "$?"
  same 'early Ctrl-C: count line' "0 records: 0 succeeded, 0 failed (summary in $tmp/c.tsv)" "$(<"$tmp/out")"
  same 'early Ctrl-C: summary' "$header" "$(<"$tmp/c.tsv")"

  run_full_disk
}

# A full disk where the summary goes: the old summary stays whole and no
# temporary file is left; a full disk for the work list: nothing runs. Needs
# a private tmpfs (root, and mount namespaces).
run_full_disk() {
  if ! unshare -m true 2>/dev/null; then
    echo 'SKIP (full disk): cannot make a mount namespace here'
    return
  fi
  mkdir "$tmp/full"
  printf '%s\n' "$header" "old${T}0${T}7${T}0.001${T}${T}" >"$tmp/full.old"
  export tmp batch mode
  # shellcheck disable=SC2016 # expanded by the inner shell
  unshare -m bash -c '
    mount -t tmpfs -o size=64k tmpfs "$tmp/full" || exit 77
    cp "$tmp/full.old" "$tmp/full/s.tsv"
    head -c 1M /dev/zero >"$tmp/full/filler" 2>/dev/null
    "$batch" --engine "$mode" --summary "$tmp/full/s.tsv" a b >"$tmp/out" 2>"$tmp/err"
    echo "$?" >"$tmp/full.status"
    cmp -s "$tmp/full.old" "$tmp/full/s.tsv" && echo same >>"$tmp/full.status"
    ls -A "$tmp/full" >"$tmp/full.files"
    TMPDIR=$tmp/full "$batch" --engine "$mode" --summary "$tmp/w.tsv" untouched >/dev/null 2>"$tmp/err2"
    echo "$?" >>"$tmp/full.status"
    umount "$tmp/full"'
  case $? in
    77) echo 'SKIP (full disk): cannot mount a tmpfs here'; return ;;
    0) ;;
    *) fail 'full disk: the check itself failed' ;;
  esac
  same 'full disk: exit status, old summary kept, work list refused' "1
same
2" "$(<"$tmp/full.status")"
  same 'full disk: message' "quendrel-batch: cannot write the summary to '$tmp/full/s.tsv': No space left on device (an older summary there is left as it was)" "$(<"$tmp/err")"
  same 'full disk: count line' '2 records: 2 succeeded, 0 failed (summary not written)' "$(<"$tmp/out")"
  same 'full disk: files left' $'filler\ns.tsv' "$(<"$tmp/full.files")"
  [[ $(<"$tmp/err2") == "quendrel-batch: cannot write the work list in '$tmp/full/quendrel-batch."*"': No space left on device" ]] ||
    fail "full disk for the work list: message: $(<"$tmp/err2")"
  [[ ! -e untouched/accelerogram.decom ]] || fail 'full disk for the work list: a record ran'
}


run_slurm() {
  local task
  mkdir cat && cd cat || exit 1
  for i in 1 2 3 4 5 6 7; do record "r $i" $(( 10 * i )); done
  printf '%s\n' 'r 1' 'r 2' 'r 3' 'r 4' 'r 5' 'r 6' 'r 7' >records.list
  # Slurm runs a copy of the job script from its spool folder; the script
  # finds quendrel-batch in the build tree of the checkout the submitted one
  # is in, which `scontrol show job` names (with the arguments after it).
  # The checkout is a scratch one, its build tree this build's.
  mkdir -p "$tmp/spool" "$tmp/bin" "$tmp/checkout/batch" "$tmp/checkout/build/test/batch"
  cp -- "$slurm" "$tmp/spool/slurm_script"
  cp -- "$slurm" "$tmp/checkout/batch/"
  ln -s -- "$batch" "$tmp/checkout/build/test/batch/quendrel-batch"
  local submitted=$tmp/checkout/batch/${slurm##*/}
  # shellcheck disable=SC2016 # the variable is the fake's own
  printf '#!/bin/sh\nprintf "   Command=%%s\\n" "$FAKE_COMMAND"\n' >"$tmp/bin/scontrol"
  chmod +x "$tmp/bin/scontrol"
  # What Slurm gives each task of --array=0-2.
  for task in 0 1 2; do
    PATH=$tmp/bin:$PATH FAKE_COMMAND="$submitted records.list" SLURM_JOB_ID=$(( 100 + task )) \
      SLURM_ARRAY_JOB_ID=77 SLURM_ARRAY_TASK_ID=$task SLURM_ARRAY_TASK_MIN=0 \
      SLURM_ARRAY_TASK_MAX=2 SLURM_ARRAY_TASK_COUNT=3 SLURM_CPUS_ON_NODE=1 \
      QUENDREL=$tool bash "$tmp/spool/slurm_script" records.list >>"$tmp/out" ||
      fail "task $task"
  done
  # The join given in the README: slice by slice.
  awk 'FNR > 1 || NR == 1' quendrel-batch.77.*.tsv >quendrel-batch.tsv
  same 'joined slices' "$header
r 1${T}0${T}10${T}S${T}${T}
r 4${T}0${T}40${T}S${T}${T}
r 7${T}0${T}70${T}S${T}${T}
r 2${T}0${T}20${T}S${T}${T}
r 5${T}0${T}50${T}S${T}${T}
r 3${T}0${T}30${T}S${T}${T}
r 6${T}0${T}60${T}S${T}${T}" "$(summary_of quendrel-batch.tsv)"
  same 'slice count lines' "3 records: 3 succeeded, 0 failed (summary in quendrel-batch.77.0.tsv)
2 records: 2 succeeded, 0 failed (summary in quendrel-batch.77.1.tsv)
2 records: 2 succeeded, 0 failed (summary in quendrel-batch.77.2.tsv)" "$(<"$tmp/out")"

  # Tasks whose slice cannot be made fail and run nothing: task numbers
  # other than 0-(N-1) without the number of slices, a task number beyond
  # it, a bad number of slices, a list that cannot be read. The last case
  # reruns task 1 of 3 by name.
  local args expected status
  while IFS='|' read -r task args expected; do
    rm -f ./*/accelerogram.decom quendrel-batch.78.*.tsv
    # shellcheck disable=SC2086 # args are words of the table
    SLURM_ARRAY_JOB_ID=78 SLURM_ARRAY_TASK_ID=$task SLURM_ARRAY_TASK_MIN=1 \
      SLURM_ARRAY_TASK_MAX=6 SLURM_ARRAY_TASK_COUNT=3 SLURM_CPUS_ON_NODE=1 \
      QUENDREL_BATCH=$batch QUENDREL=$tool bash "$slurm" $args >"$tmp/out" 2>"$tmp/err"
    status=$?
    if [[ $expected == ok ]]; then
      same "task $task, $args: status" 0 "$status"
      same "task $task, $args: slice" "$header
r 2${T}0${T}20${T}S${T}${T}
r 5${T}0${T}50${T}S${T}${T}" "$(summary_of "quendrel-batch.78.$task.tsv")"
      continue
    fi
    same "task $task, $args: status" 2 "$status"
    same "task $task, $args: message" "quendrel-batch.slurm: $expected" "$(<"$tmp/err")"
    [[ -z $(find . -name accelerogram.decom) && ! -e quendrel-batch.78.$task.tsv ]] ||
      fail "task $task, $args: records were run"
  done <<'EOF'
6|records.list|the array is not 0-2 but 1-6 with 3 tasks: give the number of slices after the list (sbatch --array=... quendrel-batch.slurm LIST N)
4|records.list 3|task 4 has no slice: the list is cut into 3 slices, 0-2
1|records.list 0|the number of slices must be a whole number of at least 1, not '0'
1|absent.list 3|cannot read the list 'absent.list'
1|records.list 3|ok
EOF

  # Not beside the submitted script, not on PATH, no QUENDREL_BATCH: a PATH
  # of the system's programs less any quendrel-batch installed there.
  mkdir "$tmp/system"
  local program
  for program in /usr/bin/* /bin/*; do
    [[ ${program##*/} == quendrel* || -e $tmp/system/${program##*/} ]] || ln -s -- "$program" "$tmp/system/"
  done
  PATH=$tmp/bin:$tmp/system FAKE_COMMAND="$tmp/spool/slurm_script records.list" SLURM_JOB_ID=1 \
    SLURM_ARRAY_JOB_ID=79 SLURM_ARRAY_TASK_ID=0 SLURM_ARRAY_TASK_MIN=0 \
    SLURM_ARRAY_TASK_MAX=0 SLURM_ARRAY_TASK_COUNT=1 \
    bash "$tmp/spool/slurm_script" records.list >/dev/null 2>"$tmp/err"
  same 'no quendrel-batch: status' 2 "$?"
  same 'no quendrel-batch: message' 'quendrel-batch.slurm: quendrel-batch is not beside the submitted script nor on PATH: set QUENDREL_BATCH to it' "$(<"$tmp/err")"
}

run_inside() {
  mkdir inside && cd inside || exit 1
  # record is listed as a tool ended by the second stop is.
  record a 30
  mkdir waits
  mkfifo waits/accelerogram.dat
  record b 40
  "$batch" -j 1 --tool "$tool" a waits b >"$tmp/out" 2>"$tmp/err" &
  local pid=$!
  # Opening the FIFO returns once the record's reading has opened it too.
  exec 3>waits/accelerogram.dat
  kill -TERM "$pid"
  sleep 0.3
  kill -TERM "$pid"
  wait "$pid"
  same 'stopped twice inside: exit status' 143 "$?"
  exec 3>&-
  same 'stopped twice inside: count line' '3 records: 1 succeeded, 1 failed, 1 not run (summary in quendrel-batch.tsv)' \
    "$(<"$tmp/out")"
  same 'stopped twice inside: summary' "$header
a${T}0${T}30${T}S${T}${T}
waits${T}SIGTERM${T}0${T}S${T}${T}ended by SIGTERM (the batch was stopped)" "$(summary_of quendrel-batch.tsv)"
  cd .. || exit 1
}

case $mode in
  parallel|xargs) run_engine ;;
  inside)         run_inside ;;
  slurm)          run_slurm ;;
  *)              echo "unknown mode '$mode'"; exit 2 ;;
esac

if (( failures > 0 )); then
  echo "$failures check(s) failed ($mode)"
  exit 1
fi
echo "batch test passed ($mode)"
