#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs every fuzz target for SECONDS each (default 60), starting from the
# seed corpus; fails on the first finding. Build them first:
#   cmake --workflow --preset fuzz
#   fuzz/run.sh 1200
# Each target's growing corpus is kept in build/fuzz/corpus/<target>; a
# finding is written to build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
# The formats target also starts from the network files of the shared data
# (QUENDREL_SHARED_DIR, default ../shared), cut to their first 16 KiB; the
# waveforms target from its miniSEED, StationXML and SAC files.
shared=${QUENDREL_SHARED_DIR:-../shared}
for target in reader field formats waveforms; do
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus" build/fuzz/findings
  echo "fuzz_$target: $seconds s"
  log=build/fuzz/fuzz_$target.log
  status=0
  seeds=("fuzz/corpus/$target")
  extra=()
  if [ "$target" = formats ]; then
    extra=(-max_len=16384)
    [ -d "$shared/data/sources" ] && seeds+=("$shared/data/sources")
  fi
  if [ "$target" = waveforms ] && [ -d "$shared/data/waveforms" ]; then seeds+=("$shared/data/waveforms"); fi
  build/fuzz/fuzz/fuzz_$target -max_total_time="$seconds" -print_final_stats=1 "${extra[@]}" \
    -artifact_prefix=build/fuzz/findings/ "$corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?
  grep -E '^(Done|stat::(number_of_executed_units|average_exec_per_sec))' "$log" || true
  if [ "$status" -ne 0 ] || compgen -G "build/fuzz/findings/*" >/dev/null; then
    tail -n 40 "$log"
    echo "fuzz_$target failed (status $status); findings, if any, in build/fuzz/findings/"
    exit 1
  fi
done
