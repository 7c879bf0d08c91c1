#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Debian package as a user installs it: `apt-get install ./quendrel_*.deb`
# on this machine (root only), then the installed programs on the installed
# example record, then the package is purged again and nothing of it may be
# left on disk (the byte code of its Python package included). CI runs it
# after `cmake --workflow --preset package`; it refuses to run where a
# quendrel package is already installed, so it never removes one it did not
# install.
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
# The package names of a relation field, one per line.
names() { dpkg-deb -f "$deb" "$1" | sed 's/[,|]/\n/g' | sed 's/^ *//; s/[ (].*//'; }
names Depends >"$tmp/depends"
names Recommends >"$tmp/recommends"
grep -qx 'libstdc++6' "$tmp/depends" || fail 'Depends lacks the C++ library'
# Essential packages are always there: a package names them only with a version.
for p in $(dpkg-query -W -f '${Package} ${Essential}\n' | awk '$2 == "yes" { print $1 }'); do
  ! grep -qxF "$p" "$tmp/depends" || fail "Depends names the essential package $p"
done
for p in bash-completion parallel python3-numpy python3-matplotlib; do
  grep -qxF "$p" "$tmp/recommends" || fail "Recommends lacks $p"
done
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

# The Python package: byte-compiled on install (where python3 is there to do
# it), then used as root, so that the interpreter would write any byte code
# still missing beside it.
python_dir=/usr/lib/python3/dist-packages/quendrel
if [[ -x /usr/bin/python3 ]]; then
  compgen -G "$python_dir/__pycache__/*.pyc" >/dev/null || fail 'the Python package is not byte-compiled'
  (cd / && /usr/bin/python3 -c 'import quendrel.decom, quendrel.record, quendrel.bands') ||
    fail 'the installed Python package does not import'
fi

# Purged, the package leaves nothing behind: every path it had is gone, but
# for folders that other packages own too (/usr/bin and the like).
dpkg -L quendrel >"$tmp/paths"
programs=$(grep -c '^/usr/bin/' "$tmp/paths")
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q quendrel >"$tmp/purge.log" 2>&1 ||
  { cat "$tmp/purge.log"; fail 'apt-get purge'; }
trap 'rm -rf -- "$tmp"' EXIT
while IFS= read -r path; do
  [[ -e $path || -L $path ]] || continue
  [[ -d $path && ! -L $path ]] && dpkg-query -S "$path" >/dev/null 2>&1 && continue
  fail "left after purge: $path$( [[ -d $path ]] && printf ' (holding %s)' "$(find "$path" -mindepth 1 -printf '%P ')")"
done <"$tmp/paths"
if [[ -x /usr/bin/python3 ]] && (cd / && /usr/bin/python3 -c 'import quendrel' 2>/dev/null); then
  fail 'import quendrel still succeeds after purge'
fi

if (( failures > 0 )); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package installs, runs and purges clean: $programs programs"
