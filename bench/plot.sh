#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The processor time of quendrel-plot's pictures: a run over 50 folders of
# 20000 samples (one process), against a run over one of them (the first
# picture: the interpreter, numpy and matplotlib start too), and against an
# earlier quendrel-plot (commit QUENDREL_BEFORE, default the merge base with
# main) that draws one folder per process, on PER_PROCESS of the folders.
# Rounds alternate the commands (A B C A B C ...); medians of user+system
# time of the process tree.
#
#   bench/plot.sh [rounds]          (default 3)
#
# QUENDREL_TOOL=/path/to/quendrel decomposes with another build than
# build/test/quendrel. Needs python3-numpy and python3-matplotlib, and
# ../shared/bench/make_record.py.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-3}
tool=${QUENDREL_TOOL:-$here/build/test/quendrel}
maker=${QUENDREL_SHARED_DIR:-$here/../shared}/bench/make_record.py
before=${QUENDREL_BEFORE:-$(git -C "$here" merge-base HEAD main)}
for need in /usr/bin/python3 "$tool" "$maker"; do
  [ -e "$need" ] || { echo "plot.sh: $need is missing" >&2; exit 1; }
done

work=$(mktemp -d /tmp/quendrel-plot-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/before"
git -C "$here" archive "$before" python plot | tar -x -C "$work/before"
for i in $(seq 1 50); do
  folder=$work/records/r$i
  mkdir -p "$folder"
  /usr/bin/python3 "$maker" 20000 0.01 "$folder/accelerogram.dat" --seed "$i" >/dev/null
  printf '{"station": "S%02d", "channel": "HNE", "event": "synthetic %d", "units_normalised": "m/s^2", "highpass_hz": "0.1", "lowpass_hz": "25"}\n' \
    "$i" "$i" >"$folder/record.json"
  (cd "$folder" && "$tool")
done

PER_PROCESS=${PER_PROCESS:-5} /usr/bin/python3 - "$work" "$here/plot/quendrel-plot" \
  "$work/before/plot/quendrel-plot" "$rounds" <<'PY'
import os, statistics, subprocess, sys, time
work, now, before, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
folders = [os.path.join(work, "records", f"r{i}") for i in range(1, 51)]
per_process = int(os.environ["PER_PROCESS"])
kinds = ("stack", "energy", "map", "closure")


def cpu(commands):
    """User + system seconds of the commands, run one after another."""
    start = os.times()
    wall = time.perf_counter()
    for command in commands:
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    end = os.times()
    return end.children_user + end.children_system - start.children_user - start.children_system, \
        time.perf_counter() - wall


runs = {}
for _ in range(rounds):
    for kind in kinds:
        for name, commands, pictures in (
                (f"{kind}: before, one process per folder",
                 [["/usr/bin/python3", before, "--kind", kind, f] for f in folders[:per_process]],
                 per_process),
                (f"{kind}: one run over 50 folders",
                 [["/usr/bin/python3", now, "--kind", kind, *folders]], 50),
                (f"{kind}: one run over 1 folder (the first picture)",
                 [["/usr/bin/python3", now, "--kind", kind, folders[0]]], 1)):
            c, w = cpu(commands)
            runs.setdefault(name, []).append((c / pictures, w / pictures))
for name, values in runs.items():
    c = statistics.median(v[0] for v in values)
    w = statistics.median(v[1] for v in values)
    print(f"{name:52} {c:6.3f} s CPU, {w:6.3f} s wall per picture")
PY
