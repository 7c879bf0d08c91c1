#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Debian package as a user installs it: `apt-get install ./quendrel_*.deb`
# on this machine (root only), then the installed programs on the installed
# example record, then the package is purged again. CI runs it after
# `cmake --workflow --preset package`; it refuses to run where a quendrel
# package is already installed, so it never removes one it did not install.
#
# Usage: deb_install.sh PACKAGE.deb
set -u
export LC_ALL=C
# fail.
# shellcheck source=SCRIPTDIR/check.sh
source "${BASH_SOURCE[0]%/*}/check.sh"

deb=$(readlink -f -- "$1")
here=$(cd "${BASH_SOURCE[0]%/*}" && pwd)
(( EUID == 0 )) || { echo 'SKIP: installing a package needs root'; exit 77; }
if dpkg-query -W -f '${Status}' quendrel 2>/dev/null | grep -q installed; then
  echo 'SKIP: a quendrel package is already installed here'
  exit 77
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/deb_install.XXXXXX") || exit 1
trap 'rm -rf -- "$tmp"' EXIT
echo "package: $(dpkg-deb -f "$deb" Package Version Depends Recommends | tr '\n' ' ')"
[[ $(dpkg-deb -f "$deb" Depends) == *libstdc++6* ]] || fail 'Depends lacks the C++ library'
[[ $(dpkg-deb -f "$deb" Recommends) == *parallel*python3-numpy*python3-matplotlib* ]] ||
  fail 'Recommends lacks parallel, python3-numpy or python3-matplotlib'
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; echo 'FAIL: apt-get install'; exit 1; }
trap 'DEBIAN_FRONTEND=noninteractive apt-get purge -y -q quendrel >/dev/null 2>&1; rm -rf -- "$tmp"' EXIT
mkdir "$tmp/example"
cp /usr/share/quendrel/accelerogram.dat "$tmp/example/" || fail 'no example record'
cd "$tmp" || exit 1
[[ $(type -P quendrel) == /usr/bin/quendrel ]] || fail "quendrel is $(type -P quendrel)"
/usr/bin/quendrel-batch example >"$tmp/out" 2>&1 || fail "quendrel-batch: $(<"$tmp/out")"
[[ $(cut -f 2-3 quendrel-batch.tsv) == $'status\trows\n0\t4000' ]] ||
  fail "summary: $(<quendrel-batch.tsv)"
# The installed tool is the package's own, so the batch decomposed the record
# inside its worker: the very table of a run of the tool.
mv example/accelerogram.decom "$tmp/by_batch.decom"
(cd example && /usr/bin/quendrel) || fail 'quendrel'
[[ $(stat -c %s example/accelerogram.decom) == 1856000 ]] || fail 'table size'
cmp -s "$tmp/by_batch.decom" example/accelerogram.decom || fail 'the batch and the tool wrote different tables'
if type -P strace >/dev/null; then
  strace -f -qq -e trace=execve -o "$tmp/execs" /usr/bin/quendrel-batch example >/dev/null 2>&1
  ! grep -q 'execve("/usr/bin/quendrel"' "$tmp/execs" || fail 'the batch started the installed tool'
fi
for p in /usr/bin/quendrel-*; do
  "$p" --version >"$tmp/out" 2>&1 || fail "${p##*/} --version: $(<"$tmp/out")"
done
for page in /usr/share/man/man1/quendrel*.1*; do
  man -l "$page" >/dev/null 2>&1 || fail "man ${page##*/}"
done
[[ -x /usr/share/quendrel/quendrel-batch.slurm ]] || fail 'no Slurm job script'
# The system interpreter imports the installed package, whose compiled module
# decomposes the example into the very table of the tool.
where=$(cd "$tmp" && env -i PATH=/usr/bin:/bin /usr/bin/python3 "$here/module_check.py" "$tmp/example") ||
  fail 'import quendrel and decompose the example'
[[ $where == /usr/lib/python3/dist-packages/quendrel ]] || fail "quendrel imported from $where"
[[ $(dpkg-deb -f "$deb" Depends) == *"python3 (>= 3."* ]] || fail 'Depends lacks the python3 of the module'

if (( failures > 0 )); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package installs and runs: $(dpkg -L quendrel | grep -c /usr/bin/) programs"
