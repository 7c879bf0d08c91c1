#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# End-to-end test of quendrel-batch on a small catalogue built in a
# temporary folder, run through one engine.
#
# Usage: batch_test.sh ENGINE QUENDREL QUENDREL_BATCH SLURM_SCRIPT [QUENDREL_BANDS]
#   ENGINE is parallel or xargs; exits 77 (skip) when parallel is asked for
#   and not installed.
#   batch_test.sh inside QUENDREL QUENDREL_BATCH SLURM_SCRIPT
#   compares records decomposed inside the workers with records run by a
#   process of the tool each (the real records of QUENDREL_SHARED_DIR too).
#   batch_test.sh slurm QUENDREL QUENDREL_BATCH SLURM_SCRIPT
#   runs the tasks of the example job array by hand, as Slurm would, and
#   joins the slices (tests/slurm_test.sh runs it on a real Slurm).
#   A fifth argument, QUENDREL_BANDS, adds the --bands check with that
#   program to the engine runs.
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
# The built quendrel-bands, when there is one (else the --bands check uses
# a stand-in only).
bands_program=
[[ -n ${5-} ]] && bands_program=$(readlink -f -- "$5")

tmp=$(mktemp -d "${TMPDIR:-/tmp}/batch_test.XXXXXX") || exit 1
trap 'rm -rf -- "$tmp"' EXIT
cd -- "$tmp" || exit 1
unset QUENDREL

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

  # No tool: the batch does not start.
  QUENDREL=$tmp/none "$batch" --engine "$mode" good_a >/dev/null 2>"$tmp/err"
  same 'exit status without a tool' 2 "$?"
  [[ $(<"$tmp/err") == *"is not an executable file"* ]] || fail "message without a tool: $(<"$tmp/err")"
}

# The command line is refused before any record runs.
refused() {  # message -- arguments...
  local expected=$1
  shift 2
  "$batch" --engine "$mode" "$@" untouched >"$tmp/out" 2>"$tmp/err"
  local status=$?
  same "refused $(printf '%q ' "$@"): exit status" 2 "$status"
  same "refused $(printf '%q ' "$@"): message" "quendrel-batch: $expected" "$(<"$tmp/err")"
  [[ ! -e untouched/accelerogram.decom ]] || fail "refused $(printf '%q ' "$@"): a record ran"
  rm -f untouched/accelerogram.decom
}

# Odd lists, odd places for the summary, faults, time limits and stops.
run_hardening() {
  cd -- "$tmp" && mkdir hard && cd hard || exit 1
  record a 30
  record b 40
  record untouched 10
  local ab="$header
a${T}0${T}30${T}S${T}${T}
b${T}0${T}40${T}S${T}${T}"

  # Empty names are skipped wherever they are, the last one included.
  local list
  for list in $'a\n\nb\n\n' $'\na\nb' $'a\n\n\nb\n\n\n'; do
    printf '%s' "$list" | "$batch" --engine "$mode" --summary "$tmp/e.tsv" >/dev/null 2>"$tmp/err"
    same "empty lines $(printf %q "$list"): exit status" 0 "$?"
    same "empty lines $(printf %q "$list"): summary" "$ab" "$(summary_of "$tmp/e.tsv")"
  done
  printf 'a\0\0b\0\0' | "$batch" --engine "$mode" -0 --summary "$tmp/e.tsv" >/dev/null 2>"$tmp/err"
  same 'empty names in a -0 list: exit status' 0 "$?"
  same 'empty names in a -0 list: summary' "$ab" "$(summary_of "$tmp/e.tsv")"
  "$batch" --engine "$mode" --summary "$tmp/e.tsv" -- '' a '' b >/dev/null 2>"$tmp/err"
  same 'empty arguments: summary' "$ab" "$(summary_of "$tmp/e.tsv")"

  # A folder listed again, by any name, runs once, where it was first listed.
  "$batch" --engine "$mode" --summary "$tmp/e.tsv" a ./a b "$PWD/a" b >"$tmp/out" 2>"$tmp/err"
  same 'folder listed twice: exit status' 0 "$?"
  same 'folder listed twice: summary' "$ab" "$(summary_of "$tmp/e.tsv")"
  same 'folder listed twice: count line' "2 records: 2 succeeded, 0 failed (summary in $tmp/e.tsv)" "$(<"$tmp/out")"
  same 'folder listed twice: warnings' "quendrel-batch: './a' is the same folder as 'a': it is run once
quendrel-batch: '$PWD/a' is the same folder as 'a': it is run once
quendrel-batch: 'b' is listed more than once: it is run once" "$(<"$tmp/err")"

  # Bad command lines, and places the summary or the work list cannot go.
  refused "-j needs a whole number from 1 to 4096, not '0'" -- -j 0
  refused "-j needs a whole number from 1 to 4096, not '4097'" -- -j 4097
  refused "-j needs a whole number from 1 to 4096, not '99999999999999999999'" -- -j 99999999999999999999
  refused "-j needs a whole number from 1 to 4096, not '2x'" -- --jobs=2x
  refused '--summary needs a file name' -- --summary ''
  refused "cannot write the summary to '.': it is a folder" -- --summary .
  refused "cannot write the summary to '$tmp/none/s.tsv': cannot make a file in '$tmp/none': No such file or directory" -- --summary "$tmp/none/s.tsv"
  refused "--timeout needs a number of seconds above 0 (up to three decimals), not '0'" -- --timeout 0
  refused "--timeout needs a number of seconds above 0 (up to three decimals), not '1e3'" -- --timeout 1e3
  TMPDIR=$tmp/none refused "cannot make a scratch folder in '$tmp/none': No such file or directory" --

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

  # rows says what the run did to the table, whatever its clock says: an
  # older table dated in the future that a failed run left alone has no
  # rows of this run; rows a failed run wrote count, even when the table's
  # time is in the past.
  record future 3
  printf 'abc\n' >>future/accelerogram.dat
  head -c 1856 /dev/zero | tr '\0' x >future/accelerogram.decom
  touch -d '+2 hours' future/accelerogram.decom
  cp future/accelerogram.decom "$tmp/future.older"
  mkdir past
  head -c 4640 /dev/zero >past/accelerogram.decom
  printf '%s\n' '#!/usr/bin/env bash' \
    'head -c 1392 /dev/zero >accelerogram.decom' \
    "touch -d '-2 hours' accelerogram.decom" \
    "printf 'At line 33 of file quendrel (unit = 110)\nRuntime error: No space left on device\n' >&2" \
    'exit 2' >"$tmp/past_tool"
  chmod +x "$tmp/past_tool"
  "$batch" --engine "$mode" --summary "$tmp/f.tsv" future >/dev/null
  "$batch" --engine "$mode" --tool "$tmp/past_tool" --summary "$tmp/p.tsv" past >/dev/null
  same 'rows of a failed run, table dated in the future and in the past' "$header
future${T}2${T}0${T}S${T}At line 12 of file quendrel (unit = 100, file = 'accelerogram.dat')${T}Runtime error: Bad real number in item 1 of list input
past${T}2${T}3${T}S${T}At line 33 of file quendrel (unit = 110)${T}Runtime error: No space left on device" \
    "$(summary_of "$tmp/f.tsv"; summary_of "$tmp/p.tsv" | tail -n +2)"
  cmp -s -- "$tmp/future.older" future/accelerogram.decom || fail 'the failed run changed the table dated in the future'

  # A record that never ends (its input is a FIFO with no writer) is ended
  # at the time limit; the others run as usual.
  mkdir blocked
  mkfifo blocked/accelerogram.dat
  "$batch" --engine "$mode" -j 2 --timeout 1 --summary "$tmp/t.tsv" a blocked b >"$tmp/out"
  same 'time limit: exit status' 1 "$?"
  same 'time limit: count line' "3 records: 2 succeeded, 1 failed (summary in $tmp/t.tsv)" "$(<"$tmp/out")"
  same 'time limit: summary' "$header
a${T}0${T}30${T}S${T}${T}
blocked${T}timeout${T}0${T}S${T}${T}stopped after the time limit of 1 s
b${T}0${T}40${T}S${T}${T}" "$(summary_of "$tmp/t.tsv")"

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

# --bands: quendrel-bands --flat after each record that succeeded, its lines
# gathered in list order under one header beside the summary; a failure of
# that step counts in the count line and is named on standard error.
run_bands() {
  cd -- "$tmp" && mkdir bands && cd bands || exit 1
  record one 30
  record "two $odd" 40
  record three 50
  touch three/no-bands
  mkdir broken
  # A stand-in with the program's contract: a header, then the folder's
  # lines, the folder first and escaped as the summary escapes it; status 1
  # when the folder cannot be summarised.
  # shellcheck disable=SC2016 # the stand-in's own expansions
  printf '%s\n' '#!/usr/bin/env bash' \
    '[[ $1 == --flat && $2 == -- && $# == 3 ]] || { echo "usage" >&2; exit 2; }' \
    'if [[ -e $3/no-bands ]]; then echo "quendrel-bands: $3: row 2 is not 464 bytes" >&2; exit 1; fi' \
    'rows=$(( $(stat -c %s -- "$3/accelerogram.decom") / 464 ))' \
    "printf 'folder\\tband\\trows\\n'" \
    'for b in 1 2; do printf "%s\\t%d\\t%d\\n" "$3" "$b" "$rows"; done' >"$tmp/bands_tool"
  chmod +x "$tmp/bands_tool"
  mkdir out
  QUENDREL_BANDS=$tmp/bands_tool "$batch" --engine "$mode" -j 2 --bands --summary out/s.tsv \
    one broken "two $odd" three >"$tmp/out" 2>"$tmp/err"
  same '--bands: exit status' 1 "$?"
  same '--bands: count line' '4 records: 3 succeeded, 1 failed, 1 band summary failed (summary in out/s.tsv)' \
    "$(<"$tmp/out")"
  same '--bands: message' "quendrel-batch: band summary of 'three' failed (status 1): quendrel-bands: three: row 2 is not 464 bytes" \
    "$(<"$tmp/err")"
  same '--bands: the band lines' "folder${T}band${T}rows
one${T}1${T}30
one${T}2${T}30
two $odd${T}1${T}40
two $odd${T}2${T}40" "$(<out/s.bands.tsv)"
  same '--bands: the summary as without it' "$header
one${T}0${T}30${T}S${T}${T}
broken${T}2${T}0${T}S${T}At line 8 of file quendrel (unit = 100)${T}Runtime error: Cannot open file 'accelerogram.dat': No such file or directory
two $odd${T}0${T}40${T}S${T}${T}
three${T}0${T}50${T}S${T}${T}" "$(summary_of out/s.tsv)"

  "$batch" --engine "$mode" --bands --bands-tool "$tmp/none" one >/dev/null 2>"$tmp/err"
  same '--bands-tool that is not there: exit status' 2 "$?"
  same '--bands-tool that is not there: message' \
    "quendrel-batch: '$tmp/none' is not an executable file (the band summary program)" "$(<"$tmp/err")"

  # The real quendrel-bands, where it is built: the gathered file is its own
  # header, then for each good record exactly what it prints for that
  # folder alone, in list order; a record it cannot summarise is counted.
  if [[ -n $bands_program ]]; then
    mkdir real && cd real || exit 1
    record 'first one' 300
    record second 200
    record damaged 100
    head -c 464 /dev/zero >>damaged/accelerogram.decom.extra
    printf '%s\n' '#!/usr/bin/env bash' \
      "'$tool' || exit" \
      "[[ -e accelerogram.decom.extra ]] && cat accelerogram.decom.extra >>accelerogram.decom" \
      'exit 0' >"$tmp/damaging"
    chmod +x "$tmp/damaging"
    "$batch" --engine "$mode" --tool "$tmp/damaging" --bands --bands-tool "$bands_program" \
      'first one' damaged second >"$tmp/out" 2>"$tmp/err"
    same 'real quendrel-bands: exit status' 1 "$?"
    same 'real quendrel-bands: count line' \
      '3 records: 3 succeeded, 0 failed, 1 band summary failed (summary in quendrel-batch.tsv)' "$(<"$tmp/out")"
    [[ $(<"$tmp/err") == "quendrel-batch: band summary of 'damaged' failed (status 1): "?* ]] ||
      fail "real quendrel-bands: message: $(<"$tmp/err")"
    local want
    want=$("$bands_program" --flat -- 'first one'; "$bands_program" --flat -- second | tail -n +2)
    same 'real quendrel-bands: the gathered lines' "$want" "$(<quendrel-bands.tsv)"
    same 'real quendrel-bands: 32 lines per record' 65 "$(wc -l <quendrel-bands.tsv)"
    cd .. || exit 1
  fi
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

# The records of a tree of folders run both ways, inside the workers (the
# tool is this build's own) and as a process of the tool each (--isolate),
# on two copies of the tree, one job: the two summaries (seconds aside) and
# the two trees, every table and every file a failure left, must be the
# same. Extra arguments go before the batch (a limit, say).
both_ways() {  # what tree -- [command...]
  local what=$1 tree=$2
  shift 3
  rm -rf -- "$tree.isolated"
  cp -a -- "$tree" "$tree.isolated"
  local names=()
  mapfile -t names <"$tree/list"
  (cd -- "$tree" && "$@" "$batch" -j 1 --tool "$tool" --summary "$tmp/summary.tsv" -- "${names[@]}" \
    >"$tmp/inside.out" 2>"$tmp/inside.err")
  local inside_status=$?
  mv -- "$tmp/summary.tsv" "$tmp/inside.tsv"
  (cd -- "$tree.isolated" && "$@" "$batch" -j 1 --isolate --tool "$tool" --summary "$tmp/summary.tsv" \
    -- "${names[@]}" >"$tmp/isolated.out" 2>"$tmp/isolated.err")
  same "$what: exit status inside and isolated" "$inside_status" "$?"
  mv -- "$tmp/summary.tsv" "$tmp/isolated.tsv"
  same "$what: count line inside and isolated" "$(<"$tmp/isolated.out")" "$(<"$tmp/inside.out")"
  same "$what: messages inside and isolated" "$(<"$tmp/isolated.err")" "$(<"$tmp/inside.err")"
  same "$what: summary inside and isolated" "$(summary_of "$tmp/isolated.tsv")" "$(summary_of "$tmp/inside.tsv")"
  local differences
  differences=$(diff -r --no-dereference -- "$tree" "$tree.isolated" 2>&1 | head -n 20)
  same "$what: files inside and isolated" '' "$differences"
}

run_inside() {
  cd -- "$tmp" && mkdir inside && cd inside || exit 1
  local names=()
  add() { names+=("$1"); }

  # A worker that runs many records in one process must leave nothing of
  # one record to the next: a short record of empty values (which keep what
  # their sample held) right after a long one, a failure with the input open
  # before one whose locator must not name it, failures of every statement,
  # and (where the workplace's records are) real records of every length
  # in turn, long after short and short after long.
  mkdir tree && cd tree || exit 1
  record long 3000; add long
  mkdir empties
  printf '0.01\n1.5\n,\n2.5\n;x\n3*\n4.0\n,\n' >empties/accelerogram.dat; add empties
  record slash_after_long 2500; add slash_after_long
  mkdir slash
  printf '0.01\n1.5\n2.5\n/\n' >slash/accelerogram.dat; add slash
  record bad_value 40
  printf 'abc\n' >>bad_value/accelerogram.dat
  head -c 1856 /dev/zero | tr '\0' x >bad_value/accelerogram.decom; add bad_value
  mkdir no_input; add no_input
  record linked 30
  ln -s accelerogram.dat linked/accelerogram.decom; add linked
  record folder_table 30
  mkdir folder_table/accelerogram.decom; add folder_table
  mkdir no_dt
  : >no_dt/accelerogram.dat; add no_dt
  mkdir only_dt
  printf '0.01\n' >only_dt/accelerogram.dat
  head -c 928 /dev/zero >only_dt/accelerogram.decom; add only_dt
  record bad_dt 10
  sed -i '1s/.*/0.0x1/' bad_dt/accelerogram.dat; add bad_dt
  record future 3
  printf 'abc\n' >>future/accelerogram.dat
  head -c 1856 /dev/zero | tr '\0' x >future/accelerogram.decom
  touch -d '+2 hours' future/accelerogram.decom; add future
  add absent
  local records=${QUENDREL_SHARED_DIR:-}/data/records r
  if [[ -d $records ]]; then
    for r in "$records"/*/accelerogram.dat; do
      r=${r%/accelerogram.dat}
      mkdir "real_${r##*/}" && cp -- "$r/accelerogram.dat" "real_${r##*/}/"
      add "real_${r##*/}"
      record "after_${r##*/}" 64; add "after_${r##*/}"
    done
  else
    echo 'SKIP (real records): QUENDREL_SHARED_DIR/data/records is not there'
  fi
  record last 100; add last
  printf '%s\n' "${names[@]}" >list
  cd .. || exit 1
  both_ways 'records one after another' tree --

  # No quendrel process was started for them.
  if type -P strace >/dev/null; then
    rm -f tree/long/accelerogram.decom tree/empties/accelerogram.decom tree/last/accelerogram.decom
    (cd tree && ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=execve -o "$tmp/execs" \
      "$batch" -j 1 --tool "$tool" --summary "$tmp/traced.tsv" -- long empties last >/dev/null)
    same 'records inside: no tool started' 0 "$(grep -c -F -- "execve(\"$tool\"" "$tmp/execs")"
  else
    echo 'SKIP (tool processes): strace is not installed'
  fi

  # A file-size limit (as a full disk): the rows before it, whole.
  mkdir limited && cd limited || exit 1
  record small 100
  record large 400
  record over_older 400
  head -c 300000 /dev/zero | tr '\0' x >over_older/accelerogram.decom
  printf '%s\n' small large over_older >list
  cd .. || exit 1
  both_ways 'file-size limit' limited -- prlimit --fsize=100000
  same 'file-size limit: the rows left' "$(printf '%s\n' 100 215 215)" \
    "$(cut -f 3 "$tmp/inside.tsv" | tail -n +2)"

  # A fault inside a record (SIGSEGV at the first read of its input) is that
  # record's row, as a crashed tool's; a fresh worker takes the rest of its
  # job. (Not in a sanitizer build, whose runtime handles the signal.)
  if ldd "$batch" 2>/dev/null | grep -q 'libasan'; then
    echo 'SKIP (fault inside): the sanitizer runtime makes the same requests'
  elif type -P strace >/dev/null; then
    mkdir faults
    record faults/first 50
    record faults/second 60
    record faults/third 70
    (cd faults && ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -P "$PWD/first/accelerogram.dat" \
      -e trace=read -e inject=read:signal=SEGV:when=1 "$batch" -j 1 --tool "$tool" -- first second third \
      >"$tmp/out" 2>"$tmp/err")
    same 'fault inside: exit status' 1 "$?"
    same 'fault inside: count line' '3 records: 2 succeeded, 1 failed (summary in quendrel-batch.tsv)' "$(<"$tmp/out")"
    local crashed="first${T}SIGSEGV${T}0${T}S${T}${T}Program received signal SIGSEGV: Segmentation fault - invalid memory reference."
    same 'fault inside: summary' "$header
$crashed
second${T}0${T}60${T}S${T}${T}
third${T}0${T}70${T}S${T}${T}" "$(summary_of faults/quendrel-batch.tsv)"
    check_table faults/second 60
    check_table faults/third 70
    # A tool process that meets the same fault leaves the same row.
    (cd faults && ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -P "$PWD/first/accelerogram.dat" \
      -e trace=read -e inject=read:signal=SEGV:when=1 "$batch" -j 1 --isolate --tool "$tool" -- first >/dev/null 2>&1)
    same 'fault in a tool process: summary' "$header
$crashed" "$(summary_of faults/quendrel-batch.tsv)"
  else
    echo 'SKIP (fault inside): strace is not installed'
  fi

  # Stopped twice while a record inside waits for its input (a FIFO): the
  # record is listed as a tool ended by the second stop is.
  mkdir stop && cd stop || exit 1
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
  parallel|xargs) run_catalogue; run_hardening; run_bands ;;
  inside)         run_inside ;;
  slurm)          run_slurm ;;
  *)              echo "unknown mode '$mode'"; exit 2 ;;
esac

if (( failures > 0 )); then
  echo "$failures check(s) failed ($mode)"
  exit 1
fi
echo "batch test passed ($mode)"
