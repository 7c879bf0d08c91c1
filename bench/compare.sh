#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Whole-process timing of quendrel against the two yardsticks in ../shared/bench:
# the numpy script a user would otherwise run, and floor_fmt (the I/O and
# formatting floor, no spectral work). Runs alternate (hyperfine measures the
# commands one after another in each round); ratios are of medians.
#
#   bench/compare.sh [runs]      (default 9 runs per command)
#
# QUENDREL_TOOL=/path/to/quendrel times another build instead of this tree's
# release build (to compare two versions on the same records).
#
# Needs hyperfine and python3-numpy; installs them when missing and allowed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
shared=$(cd "$here/../shared" 2>/dev/null && pwd) || { echo "compare.sh: ../shared is missing" >&2; exit 1; }
runs=${1:-9}

need() {  # need COMMAND-TEST PACKAGE
  if ! eval "$1" >/dev/null 2>&1; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
      apt-get install -y "$2" >/dev/null
    else
      echo "compare.sh: please install $2" >&2; exit 1
    fi
  fi
}
need "command -v hyperfine" hyperfine
need "/usr/bin/python3 -c 'import numpy'" python3-numpy
[ -x /usr/bin/time ] || need "test -x /usr/bin/time" time

if [ -n "${QUENDREL_TOOL:-}" ]; then
  tool=$QUENDREL_TOOL
else
  cmake --preset release >/dev/null
  cmake --build --preset release --target quendrel >/dev/null
  tool=$here/build/release/quendrel
fi

work=$(mktemp -d /tmp/quendrel-compare-XXXXXX)
trap 'rm -rf "$work"' EXIT
g++ -O2 -std=c++17 "$shared/bench/floor_fmt.cpp" -o "$work/floor_fmt"
numpy_cmd="env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE /usr/bin/python3 $shared/bench/numpy_decom.py"

peak_mb() {  # peak resident memory of one run, MB
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ {printf "%.1f", $2 / 1024}'
}

printf '%-8s %10s %10s %10s %10s %10s %9s\n' samples quendrel numpy floor_fmt 'q/numpy' 'q/floor' 'peak MB'
for n in 8000 16383 65535 100000; do
  d=$work/r$n
  mkdir -p "$d"
  /usr/bin/python3 "$shared/bench/make_record.py" "$n" 0.01 "$d/accelerogram.dat"
  (
    cd "$d"
    # Rounds of A B C so that the machine's drift hits all three alike.
    for round in $(seq "$runs"); do
      hyperfine -N -r 2 --export-json "$d/round$round.json" "$tool" "$numpy_cmd" "$work/floor_fmt" >/dev/null 2>&1
    done
    mem=$(peak_mb "$tool")
    /usr/bin/python3 - "$n" "$mem" "$d"/round*.json <<'PY'
import json, statistics, sys
n, mem, files = sys.argv[1], sys.argv[2], sys.argv[3:]
rounds = [[min(r["times"]) for r in json.load(open(f))["results"]] for f in files]
med = [statistics.median(col) for col in zip(*rounds)]
vs_numpy = statistics.median(q / p for q, p, _ in rounds)
vs_floor = statistics.median(q / f for q, _, f in rounds)
print(f"{n:<8} {med[0]:9.3f}s {med[1]:9.3f}s {med[2]:9.3f}s {vs_numpy:10.3f} {vs_floor:10.2f} {mem:>9}")
PY
  )
done
