#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Catalogue throughput: 55 record folders (the eleven real records, five
# times each) decomposed by
#   batch      quendrel-batch -j J (its default engine)
#   batch+b    quendrel-batch -j J --bands
#   batch-x    quendrel-batch -j J --engine xargs
#   batch-p    quendrel-batch -j J --engine parallel (when GNU parallel is installed)
#   xargs      bare xargs -PJ sh -c 'cd "$1" && exec quendrel' _
#   numpy      ../shared/bench/numpy_loop.py over the same folders (one process)
# in interleaved rounds, each run on fresh folders (no table left from the
# round before). Prints, per way, the median over the rounds of the CPU time
# per record (user + sys of the whole process tree), of the records per
# second (wall clock), of the largest peak resident size of one process of
# the tree (the worker's, for the batch), and of the wall time over the
# ideal one (CPU time / J: 1.0 when every slot was busy to the end), and
# the ratios the targets speak of.
#
# Usage: bench/catalogue.sh QUENDREL_BATCH QUENDREL [ROUNDS] [SHARED_DIR]
#   ROUNDS defaults to 5, SHARED_DIR to ../shared beside the source tree;
#   JOBS=J sets the slots (default 2).
#   QUENDREL_BEFORE="NAME=BATCH:TOOL ..." adds earlier builds to the rounds,
#   each run as BATCH -j J --tool TOOL (its default engine) and shown as NAME,
#   and with --bands as NAME+b.
set -u
export LC_ALL=C

batch=$(readlink -f -- "${1:?usage: catalogue.sh QUENDREL_BATCH QUENDREL [ROUNDS] [SHARED_DIR]}")
tool=$(readlink -f -- "${2:?usage: catalogue.sh QUENDREL_BATCH QUENDREL [ROUNDS] [SHARED_DIR]}")
rounds=${3:-5}
shared=${4:-$(dirname -- "$(readlink -f -- "$0")")/../../shared}
records=$shared/data/records
loop=$shared/bench/numpy_loop.py
copies=5
jobs=${JOBS:-2}

[[ -d $records ]] || { echo "catalogue.sh: no records in '$records'"; exit 77; }
[[ -x $batch && -x $tool ]] || { echo 'catalogue.sh: QUENDREL_BATCH and QUENDREL must be executable'; exit 2; }

ways=(batch batch+b batch-x xargs)
declare -A before_batch before_tool
for build in ${QUENDREL_BEFORE:-}; do
  name=${build%%=*} pair=${build#*=}
  before_batch[$name]=$(readlink -f -- "${pair%%:*}")
  before_tool[$name]=$(readlink -f -- "${pair#*:}")
  ways+=("$name" "$name+b")
done
type -P parallel >/dev/null && ways+=(batch-p)
if [[ -f $loop ]]; then
  if ! /usr/bin/python3 -c 'import numpy' 2>/dev/null; then
    if [[ $(id -u) == 0 ]]; then
      apt-get install -y -qq python3-numpy >/dev/null
    else
      echo 'catalogue.sh: numpy loop skipped; install it with: apt-get install python3-numpy'
    fi
  fi
  /usr/bin/python3 -c 'import numpy' 2>/dev/null && ways+=(numpy)
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/catalogue.XXXXXX") || exit 1
trap 'rm -rf -- "$tmp"' EXIT
mkdir -- "$tmp/bin" "$tmp/master"
ln -s -- "$tool" "$tmp/bin/quendrel"
folders=()
for record in "$records"/*/; do
  name=$(basename -- "$record")
  [[ -f $record/accelerogram.dat ]] || continue
  for (( c = 1; c <= copies; c++ )); do
    folders+=("$name.$c")
  done
  cp -- "$record/accelerogram.dat" "$tmp/master/$name.dat"
done
count=${#folders[@]}

# A fresh copy of the catalogue: only the records, no table.
fresh() {
  local f
  rm -rf -- "$tmp/cat"
  mkdir -- "$tmp/cat"
  for f in "${folders[@]}"; do
    mkdir -- "$tmp/cat/$f"
    cp -- "$tmp/master/${f%.*}.dat" "$tmp/cat/$f/accelerogram.dat"
  done
}

# One way over the fresh catalogue, timed as a whole process tree.
# shellcheck disable=SC2016 # the $1 of bare xargs is the inner shell's
run_way() {
  local way=$1 timed=(/usr/bin/time -f "$1 %e %U %S %M" -a -o "$tmp/times")
  # The band file of the run before (a batch does not replace one unasked).
  rm -f -- "$tmp/quendrel-bands.tsv" "$tmp/summary.bands.tsv"
  case $way in
    batch)   "${timed[@]}" "$batch" -j "$jobs" --tool "$tool" --summary "$tmp/summary.tsv" -- "${folders[@]}" ;;
    batch+b) "${timed[@]}" "$batch" -j "$jobs" --bands --tool "$tool" --summary "$tmp/summary.tsv" -- "${folders[@]}" ;;
    batch-x) "${timed[@]}" "$batch" -j "$jobs" --engine xargs --tool "$tool" --summary "$tmp/summary.tsv" -- "${folders[@]}" ;;
    batch-p) "${timed[@]}" "$batch" -j "$jobs" --engine parallel --tool "$tool" --summary "$tmp/summary.tsv" -- "${folders[@]}" ;;
    xargs)   printf '%s\0' "${folders[@]}" |
               PATH=$tmp/bin:$PATH "${timed[@]}" xargs -0 -n 1 -P "$jobs" sh -c 'cd "$1" && exec quendrel' _ ;;
    numpy)   "${timed[@]}" env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE /usr/bin/python3 "$loop" "${folders[@]}" ;;
    *+b)     "${timed[@]}" "${before_batch[${way%+b}]}" -j "$jobs" --bands --tool "${before_tool[${way%+b}]}" \
               --summary "$tmp/summary.tsv" -- "${folders[@]}" ;;
    *)       "${timed[@]}" "${before_batch[$way]}" -j "$jobs" --tool "${before_tool[$way]}" --summary "$tmp/summary.tsv" -- "${folders[@]}" ;;
  esac >/dev/null
}

: >"$tmp/times"
cd -- "$tmp" || exit 1
for (( r = 1; r <= rounds; r++ )); do
  # Each round starts with another way, so no way always runs first.
  for (( k = 0; k < ${#ways[@]}; k++ )); do
    way=${ways[(k + r) % ${#ways[@]}]}
    fresh
    (cd cat && run_way "$way") || echo "catalogue.sh: $way failed in round $r"
  done
done

printf '%d folders, %d rounds, -j %d\n' "$count" "$rounds" "$jobs"
awk -v n="$count" -v j="$jobs" -v before="${!before_batch[*]}" '
  function median(list, m,   a, k, i, j, t) {
    k = split(list, a, " ")
    for (i = 2; i <= k; i++) for (j = i; j > 1 && a[j-1] + 0 > a[j] + 0; j--) { t = a[j]; a[j] = a[j-1]; a[j-1] = t }
    return (k % 2) ? a[(k+1)/2] : (a[k/2] + a[k/2+1]) / 2
  }
  NF == 5 {
    cpu[$1] = cpu[$1] " " ($3 + $4) * 1000 / n; rate[$1] = rate[$1] " " n / ($2 > 0 ? $2 : 0.01)
    wall[$1] = wall[$1] " " $2; rss[$1] = rss[$1] " " $5 / 1024
    ideal[$1] = ideal[$1] " " $2 / (($3 + $4) / j > 0 ? ($3 + $4) / j : 0.01); seen[$1] = 1
  }
  END {
    printf "%-10s %14s %12s %8s %12s %12s\n", "way", "CPU ms/record", "records/s", "wall s", "peak RSS MB", "wall/ideal"
    k = split(before " batch batch-x batch-p xargs numpy", names, " ")
    m = 0
    for (i = 1; i <= k; i++) { order[++m] = names[i]; if (names[i] == "batch" || index(" " before " ", " " names[i] " ")) order[++m] = names[i] "+b" }
    for (i = 1; i <= m; i++) if (order[i] in seen) {
      w = order[i]; c[w] = median(cpu[w]); t[w] = median(wall[w])
      printf "%-10s %14.1f %12.1f %8.3f %12.1f %12.3f\n", w, c[w], median(rate[w]), t[w], median(rss[w]), median(ideal[w])
    }
    for (i = 1; i <= m; i++) if (order[i] ~ /[+]b$/ && order[i] in seen) {
      w = order[i]; b = substr(w, 1, length(w) - 2)
      printf "%s / %s: CPU %.3f, wall %.3f (target <= 1.5)\n", w, b, c[w] / c[b], t[w] / t[b]
    }
    if ("xargs" in seen) printf "batch / bare xargs (CPU): %.3f (target <= 1.10)\n", c["batch"] / c["xargs"]
    if ("numpy" in seen) printf "batch / numpy loop (CPU): %.3f (target <= 0.333)\n", c["batch"] / c["numpy"]
  }' "$tmp/times"
