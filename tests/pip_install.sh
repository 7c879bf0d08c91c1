#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The pip route, as the README gives it: a venv with the system's packages,
# `pip install --no-build-isolation --no-index ./python` (the package's own
# backend builds quendrel._engine with the project's CMake, nothing is
# fetched), then the venv's interpreter imports quendrel from the venv and
# decomposes the example record into the table the built tool writes.
#
# Usage: pip_install.sh SOURCE_DIR BUILT_QUENDREL [PYTHON]
set -u
export LC_ALL=C
# shellcheck source=SCRIPTDIR/check.sh
source "${BASH_SOURCE[0]%/*}/check.sh"

source_dir=$1 built=$2 python=${3:-/usr/bin/python3}
apt_line='apt-get install -y python3-venv python3-pip pybind11-dev python3-dev'
"$python" -c 'import ensurepip, venv' 2>/dev/null || { echo "SKIP: no venv for $python; run: $apt_line"; exit 77; }
"$python" -c 'import pip' 2>/dev/null || { echo "SKIP: no pip for $python; run: $apt_line"; exit 77; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/pip_install.XXXXXX") || exit 1
trap 'rm -rf -- "$tmp"' EXIT
"$python" -m venv --system-site-packages "$tmp/venv" >"$tmp/log" 2>&1 ||
  { cat "$tmp/log"; echo "SKIP: the venv cannot be made; run: $apt_line"; exit 77; }
tree_files() { git -C "$source_dir" status --porcelain --ignored -- python 2>/dev/null | grep -v __pycache__; }
before=$(tree_files)
(cd "$tmp" && "$tmp/venv/bin/pip" install --no-build-isolation --no-index --no-cache-dir \
  "$source_dir/python") >"$tmp/log" 2>&1 || { cat "$tmp/log"; fail 'pip install'; }

mkdir "$tmp/example"
cp -- "$source_dir/examples/accelerogram.dat" "$tmp/example/"
(cd "$tmp/example" && "$built") || fail 'the built quendrel failed on the example'
where=$(cd "$tmp" && "$tmp/venv/bin/python" "$source_dir/tests/module_check.py" "$tmp/example") ||
  fail 'the installed module does not give the table'
[[ $where == "$tmp"/venv/lib/python3*/site-packages/quendrel ]] || fail "quendrel imported from $where"
[[ -x $tmp/venv/bin/quendrel-plot ]] || fail 'no quendrel-plot in the venv'
(cd "$tmp" && "$tmp/venv/bin/python" -c 'import numpy, quendrel; quendrel.response_spectrum(numpy.ones(9), 0.01, [1.0])') ||
  fail 'the installed quendrel has no response spectra (quendrel._response)'
same 'the source tree after pip install' "$before" "$(tree_files)"

if (( failures > 0 )); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "pip route: quendrel installed in a venv and decomposes the example as the tool does"
