#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What the shell tests share; sourced by them, not run.
#   fail WHAT                      counts a failed check and says so
#   same WHAT EXPECTED ACTUAL      fails unless the two texts are the same
#   record FOLDER SAMPLES          a record of SAMPLES samples in FOLDER (the
#                                  lengths tell records apart)
# The script reads $failures at its end.

failures=0
fail() {
  printf 'FAIL: %s\n' "$1"
  failures=$(( failures + 1 ))
}
same() {  # what expected actual
  [[ $2 == "$3" ]] ||
    fail "$1"$'\n--- expected\n'"$2"$'\n--- actual\n'"$3"$'\n---'
}

record() {  # folder samples
  mkdir -p -- "$1"
  awk -v n="$2" 'BEGIN {
    print "0.01"
    for (i = 0; i < n; i++) printf "%.6e\n", sin(i * 0.37) * exp(-i / 80.0)
  }' >"$1/accelerogram.dat"
}
