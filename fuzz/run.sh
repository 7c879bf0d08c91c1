#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each (default 60), starting from the
# seed corpus; fails on the first finding. Build them first:
#   cmake --workflow --preset fuzz
#   fuzz/run.sh 1200
# Each target's growing corpus is kept in build/fuzz/corpus/<target>; a
# finding is written to build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
for target in reader field; do
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus" build/fuzz/findings
  echo "fuzz_$target: $seconds s"
  build/fuzz/fuzz/fuzz_$target -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix=build/fuzz/findings/ "$corpus" fuzz/corpus/$target 2>&1 |
    grep -E '^(#[0-9]+ +DONE|Done|stat::|==|SUMMARY|reader:|field of)' || true
  # libFuzzer's exit status is lost in the pipe: a finding leaves an artifact.
  if compgen -G "build/fuzz/findings/*" >/dev/null; then
    echo "fuzz_$target found a failing input:" build/fuzz/findings/*
    exit 1
  fi
done
