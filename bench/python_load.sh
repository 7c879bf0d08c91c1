#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Whole-process timing of quendrel.decom.load on a table of 100000 rows (the
# most the tool writes), against the same interpreter importing the package
# and reading the file's bytes only; hyperfine alternates the two in each
# round. The load's own cost is the difference of the medians.
#
#   bench/python_load.sh [runs]      (default 15 runs per command)
#
# QUENDREL_TOOL=/path/to/quendrel makes the table with another build than
# build/test/quendrel. Needs hyperfine and python3-numpy.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-15}
tool=${QUENDREL_TOOL:-$here/build/test/quendrel}
for need in hyperfine /usr/bin/python3 "$tool"; do
  command -v "$need" >/dev/null || { echo "python_load.sh: $need is missing" >&2; exit 1; }
done

work=$(mktemp -d /tmp/quendrel-python-load-XXXXXX)
trap 'rm -rf "$work"' EXIT
# A record of 100000 samples: a chirp under an envelope, every band busy.
/usr/bin/python3 - "$work/accelerogram.dat" <<'PY'
import sys
import numpy as np
t = np.arange(100000) * 0.005
a = np.sin(2 * np.pi * (0.05 + 0.05 * t) * t) * np.exp(-((t - 200) / 120) ** 2)
np.savetxt(sys.argv[1], np.concatenate([[0.005], a]), fmt="%.6e")
PY
(cd "$work" && "$tool")
table=$work/accelerogram.decom
export PYTHONPATH=$here/python
hyperfine --runs "$runs" --warmup 2 --export-markdown "$work/result.md" \
  -n read "/usr/bin/python3 -c 'import quendrel.decom; open(\"$table\", \"rb\").read()'" \
  -n load "/usr/bin/python3 -c 'import quendrel.decom; quendrel.decom.load(\"$table\")'"
/usr/bin/python3 - "$table" <<'PY'
import sys, time
from quendrel import decom
cpu, wall = [], []
for _ in range(9):
    w, c = time.perf_counter(), time.process_time()
    t, b = decom.load(sys.argv[1])
    wall.append(time.perf_counter() - w)
    cpu.append(time.process_time() - c)
cpu.sort(); wall.sort()
print(f"in-process load of {t.size} rows: median {wall[4]:.3f} s wall, {cpu[4]:.3f} s CPU")
PY
