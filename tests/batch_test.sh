#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# End-to-end test of batch/quendrel-batch on a small catalogue built in a
# temporary folder, run through one engine.
#
# Usage: batch_test.sh ENGINE QUENDREL BATCH_SCRIPT
#   ENGINE is parallel or xargs; exits 77 (skip) when parallel is asked for
#   and not installed.
#   batch_test.sh slurm QUENDREL BATCH_SCRIPT SLURM_SCRIPT
#   runs every task of the example job array by hand and joins the slices.
set -u
export LC_ALL=C

mode=$1
if [[ $mode == parallel ]] && ! type -P parallel >/dev/null; then
  echo 'SKIP: GNU parallel is not installed (apt-get install parallel)'
  exit 77
fi
tool=$(readlink -f -- "$2") batch=$(readlink -f -- "$3") slurm=
[[ $mode == slurm ]] && slurm=$(readlink -f -- "$4")

tmp=$(mktemp -d "${TMPDIR:-/tmp}/batch_test.XXXXXX") || exit 1
trap 'rm -rf -- "$tmp"' EXIT
cd -- "$tmp" || exit 1
unset QUENDREL

failures=0
fail() {
  printf 'FAIL: %s\n' "$1"
  failures=$(( failures + 1 ))
}
same() {  # what expected actual
  [[ $2 == "$3" ]] ||
    fail "$1"$'\n--- expected\n'"$2"$'\n--- actual\n'"$3"$'\n---'
}

# A record of N samples; different lengths make the rows column tell
# records apart.
record() {  # folder samples
  mkdir -p -- "$1"
  awk -v n="$2" 'BEGIN {
    print "0.01"
    for (i = 0; i < n; i++) printf "%.6e\n", sin(i * 0.37) * exp(-i / 80.0)
  }' >"$1/accelerogram.dat"
}

# The summary with the seconds column replaced by S once its form is checked.
summary_of() {
  awk -F '\t' -v OFS='\t' 'NR > 1 {
    $4 = ($4 ~ /^[0-9]+\.[0-9][0-9][0-9]$/) ? "S" : "BAD SECONDS " $4
  } 1' "$1"
}

# Every good folder holds the very table a direct run of the tool writes.
check_table() {  # folder samples
  local ref=$tmp/ref/$2
  if [[ ! -e $ref/accelerogram.decom ]]; then
    record "$ref" "$2"
    (cd -- "$ref" && "$tool") || fail "direct run on $2 samples"
  fi
  cmp -s -- "$ref/accelerogram.decom" "$1/accelerogram.decom" ||
    fail "table of '$1' differs from a direct run"
}

T=$'\t'
header="folder${T}status${T}rows${T}seconds${T}locator${T}reason"
odd=$'odd \'q\' "dq" $(touch pwned) `touch pwned` ; *'
tabbed=$'tab\tname'

run_catalogue() {
  mkdir cat && cd cat || exit 1
  record good_a 100
  record 'with space' 200
  record "$odd" 120
  record "$tabbed" 50
  record -leading-dash 60
  mkdir no_input
  record bad_value 3
  printf 'abc\n' >>bad_value/accelerogram.dat
  # An older table of four rows' length, which the failed run must leave
  # alone and which its row must not count.
  head -c 1856 /dev/zero | tr '\0' x >bad_value/accelerogram.decom
  cp bad_value/accelerogram.decom "$tmp/older"

  # Folders as arguments, the tool from QUENDREL.
  QUENDREL=$tool "$batch" --engine "$mode" -j 2 -- "$PWD/good_a" 'with space' \
    "$odd" "$tabbed" -leading-dash no_input bad_value absent >"$tmp/out" 2>"$tmp/err"
  same 'exit status with failures' 1 "$?"
  same 'count line' '8 records: 5 succeeded, 3 failed (summary in quendrel-batch.tsv)' \
    "$(<"$tmp/out")"
  same 'nothing on standard error' '' "$(<"$tmp/err")"
  same 'summary' "$header
$PWD/good_a${T}0${T}100${T}S${T}${T}
with space${T}0${T}200${T}S${T}${T}
$odd${T}0${T}120${T}S${T}${T}
tab\\tname${T}0${T}50${T}S${T}${T}
-leading-dash${T}0${T}60${T}S${T}${T}
no_input${T}2${T}0${T}S${T}At line 8 of file quendrel (unit = 100)${T}Runtime error: Cannot open file 'accelerogram.dat': No such file or directory
bad_value${T}2${T}0${T}S${T}At line 12 of file quendrel (unit = 100, file = 'accelerogram.dat')${T}Runtime error: Bad real number in item 1 of list input
absent${T}-${T}0${T}S${T}${T}not a folder" "$(summary_of quendrel-batch.tsv)"
  check_table good_a 100
  check_table 'with space' 200
  check_table "$odd" 120
  check_table "$tabbed" 50
  check_table -leading-dash 60
  cmp -s -- "$tmp/older" bad_value/accelerogram.decom || fail 'failed run changed the older table'
  [[ -z $(find "$tmp" -name pwned) ]] || fail 'a folder name was evaluated'

  # One folder per line on standard input, all good, --tool and --summary.
  printf '%s\n' good_a 'with space' "$odd" "$tabbed" -leading-dash |
    "$batch" --engine "$mode" -j 1 --tool "$tool" --summary "$tmp/good.tsv" >"$tmp/out"
  same 'exit status when all succeed' 0 "$?"
  same 'count line, all good' "5 records: 5 succeeded, 0 failed (summary in $tmp/good.tsv)" \
    "$(<"$tmp/out")"
  same 'summary of standard input, in list order' "$header
good_a${T}0${T}100${T}S${T}${T}
with space${T}0${T}200${T}S${T}${T}
$odd${T}0${T}120${T}S${T}${T}
tab\\tname${T}0${T}50${T}S${T}${T}
-leading-dash${T}0${T}60${T}S${T}${T}" "$(summary_of "$tmp/good.tsv")"

  # A list long enough for jobs of several records each (33 records on one
  # job slot): every worker must come back to the starting folder between
  # its records, and a failure among them must not hide the others.
  local n expected=$header
  for n in $(seq -w 1 33); do
    if [[ $n == 17 ]]; then
      mkdir -p long/17
      expected+=$'\n'"long/$n${T}2${T}0${T}S${T}At line 8 of file quendrel (unit = 100)${T}Runtime error: Cannot open file 'accelerogram.dat': No such file or directory"
    else
      record "long/$n" 20
      expected+=$'\n'"long/$n${T}0${T}20${T}S${T}${T}"
    fi
  done
  "$batch" --engine "$mode" -j 1 --tool "$tool" --summary "$tmp/long.tsv" long/* >/dev/null
  same 'exit status of the long list' 1 "$?"
  same 'summary of the long list' "$expected" "$(summary_of "$tmp/long.tsv")"

  # NUL-separated names allow a newline. A tool that writes two and a bit
  # rows and then crashes shows the signal and the whole rows it left.
  record $'new\nline' 80
  record crash 10
  touch crash/crash-here
  cat >"$tmp/crashing" <<EOF
#!/usr/bin/env bash
if [[ -e crash-here ]]; then
  head -c 1000 /dev/zero >accelerogram.decom
  printf '\nProgram received signal SIGSEGV: Segmentation fault - invalid memory reference.\n\nBacktrace for this error:\n' >&2
  kill -SEGV \$\$
fi
exec '$tool'
EOF
  chmod +x "$tmp/crashing"
  printf '%s\0' $'new\nline' crash |
    "$batch" --engine "$mode" -0 --tool "$tmp/crashing" >"$tmp/out" 2>"$tmp/err"
  same 'exit status after a crash' 1 "$?"
  same 'nothing on standard error after a crash' '' "$(<"$tmp/err")"
  same 'summary with a newline in a name and a crash' "$header
new\\nline${T}0${T}80${T}S${T}${T}
crash${T}SIGSEGV${T}2${T}S${T}${T}Program received signal SIGSEGV: Segmentation fault - invalid memory reference." \
    "$(summary_of quendrel-batch.tsv)"
  check_table $'new\nline' 80

  # Interrupted while the first of three records runs: that record
  # finishes, the others are not started, the summary holds what finished.
  cat >"$tmp/slow" <<EOF
#!/usr/bin/env bash
touch '$tmp/started'
sleep 2
exec '$tool'
EOF
  chmod +x "$tmp/slow"
  "$batch" --engine "$mode" -j 1 --tool "$tmp/slow" good_a 'with space' "$odd" \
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

  # Without --engine, a "parallel" on PATH that is not GNU parallel (as
  # moreutils has one) must not be used: the batch falls back to xargs.
  if [[ $mode == xargs ]]; then
    mkdir "$tmp/bin"
    printf '#!/bin/sh\necho "parallel (not GNU)"\nexit 1\n' >"$tmp/bin/parallel"
    chmod +x "$tmp/bin/parallel"
    PATH=$tmp/bin:$PATH "$batch" --tool "$tool" --summary "$tmp/auto.tsv" good_a >/dev/null
    same 'fallback to xargs: exit status' 0 "$?"
    same 'fallback to xargs: summary' "$header
good_a${T}0${T}100${T}S${T}${T}" "$(summary_of "$tmp/auto.tsv")"
  fi

  # No tool: the batch does not start.
  QUENDREL=$tmp/none "$batch" --engine "$mode" good_a >/dev/null 2>"$tmp/err"
  same 'exit status without a tool' 2 "$?"
  [[ $(<"$tmp/err") == *"is not an executable file"* ]] || fail "message without a tool: $(<"$tmp/err")"
}

run_slurm() {
  local task
  mkdir cat && cd cat || exit 1
  for i in 1 2 3 4 5 6 7; do record "r $i" $(( 10 * i )); done
  printf '%s\n' 'r 1' 'r 2' 'r 3' 'r 4' 'r 5' 'r 6' 'r 7' >records.list
  # What Slurm gives each task of --array=4-12:4 (three tasks).
  for task in 4 8 12; do
    SLURM_ARRAY_JOB_ID=77 SLURM_ARRAY_TASK_ID=$task SLURM_ARRAY_TASK_MIN=4 \
      SLURM_ARRAY_TASK_STEP=4 SLURM_ARRAY_TASK_COUNT=3 SLURM_CPUS_PER_TASK=1 \
      QUENDREL_BATCH=$batch QUENDREL=$tool bash "$slurm" records.list >>"$tmp/out" ||
      fail "task $task"
  done
  # The join given in the README.
  awk 'FNR > 1 || NR == 1' quendrel-batch.77.*.tsv >quendrel-batch.tsv
  same 'joined slices' "$header
r 1${T}0${T}10${T}S${T}${T}
r 2${T}0${T}20${T}S${T}${T}
r 3${T}0${T}30${T}S${T}${T}
r 4${T}0${T}40${T}S${T}${T}
r 5${T}0${T}50${T}S${T}${T}
r 6${T}0${T}60${T}S${T}${T}
r 7${T}0${T}70${T}S${T}${T}" \
    "$(summary_of quendrel-batch.tsv | { IFS= read -r h; printf '%s\n' "$h"; sort; })"
  same 'slice count lines' "3 records: 3 succeeded, 0 failed (summary in quendrel-batch.77.4.tsv)
2 records: 2 succeeded, 0 failed (summary in quendrel-batch.77.8.tsv)
2 records: 2 succeeded, 0 failed (summary in quendrel-batch.77.12.tsv)" "$(<"$tmp/out")"
}

case $mode in
  parallel|xargs) run_catalogue ;;
  slurm)          run_slurm ;;
  *)              echo "unknown mode '$mode'"; exit 2 ;;
esac

if (( failures > 0 )); then
  echo "$failures check(s) failed ($mode)"
  exit 1
fi
echo "batch test passed ($mode)"
