#!/usr/bin/env bash
# Whole-process timing of quendrel against an earlier build of itself and the
# two yardsticks in ../shared/bench: the numpy script a user would otherwise
# run, and floor_fmt (the I/O and formatting floor, no spectral work). Each
# round runs the four commands once, in turn (bench/rounds.py), so the
# machine's drift hits them alike; CPU time (user + sys) is the steadier
# figure on a shared machine, wall time is given beside it.
#
#   bench/compare.sh [runs]      (default 9 rounds per record length)
#
# The earlier build is commit QUENDREL_BEFORE (default fba43be), built from
# `git archive` in a scratch folder; QUENDREL_BEFORE_TOOL=/path/to/quendrel
# takes a build already made instead. QUENDREL_TOOL=/path/to/quendrel times
# another build than this tree's release build as the later one. The tables
# of both builds are compared byte for byte on every record timed and on the
# real records of ../shared/data/records.
#
# Needs python3-numpy and GNU time; installs them when missing and allowed.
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
need "/usr/bin/python3 -c 'import numpy'" python3-numpy
need "test -x /usr/bin/time" time

work=$(mktemp -d /tmp/quendrel-compare-XXXXXX)
trap 'rm -rf "$work"' EXIT

if [ -n "${QUENDREL_TOOL:-}" ]; then
  after=$QUENDREL_TOOL
else
  # The whole build, not the tool alone: reconfiguring takes the commit into
  # the version text and so makes a new tool, and a quendrel-batch left
  # from before would no longer know that tool for its own.
  cmake --preset release >/dev/null
  cmake --build --preset release >/dev/null
  after=$here/build/release/quendrel
fi
if [ -n "${QUENDREL_BEFORE_TOOL:-}" ]; then
  before=$QUENDREL_BEFORE_TOOL
else
  rev=${QUENDREL_BEFORE:-fba43be}
  mkdir -p "$work/before"
  git -C "$here" archive "$rev" | tar -x -C "$work/before"
  cmake -S "$work/before" -B "$work/before/build" -DCMAKE_BUILD_TYPE=Release \
    -DQUENDREL_TESTS=OFF -DQUENDREL_BENCH=OFF >/dev/null
  cmake --build "$work/before/build" --target quendrel -j 2 >/dev/null
  before=$work/before/build/quendrel
fi

g++ -O2 -std=c++17 "$shared/bench/floor_fmt.cpp" -o "$work/floor_fmt"
numpy_cmd="env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE /usr/bin/python3 $shared/bench/numpy_decom.py"

peak_mb() {  # median peak resident memory of three runs, MB
  for _ in 1 2 3; do /usr/bin/time -f %M "$@" 2>&1 >/dev/null; done |
    sort -n | sed -n 2p | awk '{printf "%.1f", $1 / 1024}'
}

# Runs both builds in copies of a folder's record; 1 when the tables differ.
tables_differ() {  # tables_differ RECORD_FILE LABEL
  local d=$work/cmp
  rm -rf "$d"; mkdir -p "$d/before" "$d/after"
  cp "$1" "$d/before/accelerogram.dat"; cp "$1" "$d/after/accelerogram.dat"
  (cd "$d/before" && "$before") || true
  (cd "$d/after" && "$after") || true
  if ! cmp -s "$d/before/accelerogram.decom" "$d/after/accelerogram.decom"; then
    echo "compare.sh: the tables of $2 differ" >&2
    return 0
  fi
  return 1
}

differ=0
printf '%-8s %9s %9s %7s %9s %9s %7s %7s %9s %9s\n' samples 'cpu bef' 'cpu aft' 'aft/bef' \
  'wall bef' 'wall aft' 'MB bef' 'MB aft' 'numpy' 'floor'
for n in 8000 16383 65535 100000; do
  d=$work/r$n
  mkdir -p "$d"
  /usr/bin/python3 "$shared/bench/make_record.py" "$n" 0.01 "$d/accelerogram.dat"
  if tables_differ "$d/accelerogram.dat" "the $n-sample record"; then differ=1; fi
  (
    cd "$d"
    /usr/bin/python3 "$here/bench/rounds.py" "$runs" "before=$before" "after=$after" \
      "numpy=$numpy_cmd" "floor=$work/floor_fmt" > "$d/rounds.txt"
    mb_before=$(peak_mb "$before")
    mb_after=$(peak_mb "$after")
    awk -v n="$n" -v mb="$mb_before" -v ma="$mb_after" '
      { cpu[$1] = $2; wall[$1] = $3; ratio[$1] = $4 }
      END { printf "%-8s %7.1fms %7.1fms %7.3f %7.1fms %7.1fms %7s %7s %7.1fms %7.1fms\n",
              n, cpu["before"], cpu["after"], ratio["after"], wall["before"], wall["after"],
              mb, ma, cpu["numpy"], cpu["floor"] }' "$d/rounds.txt"
  )
done
echo "(CPU = user + sys, medians of $runs rounds; aft/bef = median of the per-round CPU ratios; MB = peak resident memory)"

records=0
for r in "$shared"/data/records/*/accelerogram.dat; do
  [ -e "$r" ] || continue
  records=$((records + 1))
  if tables_differ "$r" "$(basename "$(dirname "$r")")"; then differ=1; fi
done
if [ "$differ" = 0 ]; then
  echo "tables byte-identical: the 4 records above and $records real records"
else
  echo "TABLES DIFFER (see above)"
  exit 1
fi
