#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the build tree into a scratch prefix, as `cmake --install` does for
# a user, and runs the installed programs from there: quendrel and
# quendrel-batch on the installed example record, --version and --help of
# every installed program that takes options. Checks that every program has
# its man page, and every program that takes options its bash completion.
#
# Usage: install_test.sh BUILD_DIR VERSION BUILT_QUENDREL
set -u
export LC_ALL=C
# fail.
# shellcheck source=SCRIPTDIR/check.sh
source "${BASH_SOURCE[0]%/*}/check.sh"

build=$1 version=$2 built=$3
tmp=$(mktemp -d "${TMPDIR:-/tmp}/install_test.XXXXXX") || exit 1
trap 'rm -rf -- "$tmp"' EXIT
prefix=$tmp/prefix

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; echo 'FAIL: cmake --install'; exit 1; }

for f in bin/quendrel bin/quendrel-batch share/quendrel/quendrel-batch.slurm \
         share/quendrel/accelerogram.dat share/man/man1/quendrel.1; do
  [[ -f $prefix/$f ]] || fail "$f is not installed"
done
for f in bin/quendrel bin/quendrel-batch share/quendrel/quendrel-batch.slurm; do
  [[ -x $prefix/$f ]] || fail "$f is not executable"
done

# The installed programs, found on PATH as a user finds them, and nothing
# from the build or source tree.
export PATH=$prefix/bin:/usr/bin:/bin
unset QUENDREL QUENDREL_BATCH

# quendrel on the example record writes the table the built tool writes.
mkdir "$tmp/ref" "$tmp/run"
cp -- "$prefix/share/quendrel/accelerogram.dat" "$tmp/ref/"
cp -- "$prefix/share/quendrel/accelerogram.dat" "$tmp/run/"
(cd "$tmp/ref" && "$built") || fail 'the built quendrel failed on the example'
(cd "$tmp/run" && quendrel) >"$tmp/out" 2>&1
status=$?
[[ $status == 0 && ! -s $tmp/out ]] || fail "installed quendrel: status $status, output $(<"$tmp/out")"
cmp -s -- "$tmp/ref/accelerogram.decom" "$tmp/run/accelerogram.decom" ||
  fail 'the installed quendrel wrote another table'

# The Python package and its compiled module, installed side by side,
# decompose the example into the very table of the tool (where the build
# has the module).
package_dir=$prefix/lib/python3/dist-packages
if compgen -G "$package_dir/quendrel/_engine.*.so" >/dev/null; then
  where=$(cd "$tmp" && PYTHONPATH=$package_dir /usr/bin/python3 "${BASH_SOURCE[0]%/*}/module_check.py" "$tmp/ref") ||
    fail 'the installed module does not give the table of the example'
  [[ $where == "$package_dir/quendrel" ]] || fail "quendrel imported from $where"
fi

# quendrel-batch finds the installed quendrel on PATH.
mkdir -p "$tmp/cat/example" "$tmp/cat/empty"
cp -- "$prefix/share/quendrel/accelerogram.dat" "$tmp/cat/example/"
(cd "$tmp/cat" && quendrel-batch example empty) >"$tmp/out" 2>"$tmp/err"
status=$?
[[ $status == 1 ]] || fail "installed quendrel-batch: status $status (expected 1), $(<"$tmp/err")"
[[ $(<"$tmp/out") == '2 records: 1 succeeded, 1 failed (summary in quendrel-batch.tsv)' ]] ||
  fail "installed quendrel-batch: count line $(<"$tmp/out")"
rows=$(( $(stat -c %s "$tmp/ref/accelerogram.decom") / 464 ))
summary=$(cut -f 1-3 "$tmp/cat/quendrel-batch.tsv")
[[ $summary == $'folder\tstatus\trows\nexample\t0\t'"$rows"$'\nempty\t2\t0' ]] ||
  fail "installed quendrel-batch: summary"$'\n'"$summary"
cmp -s -- "$tmp/ref/accelerogram.decom" "$tmp/cat/example/accelerogram.decom" ||
  fail 'the installed quendrel-batch wrote another table'

# The installed Slurm job script, run as Slurm runs it (a copy in a spool
# folder, `scontrol show job` naming the submitted one) with bin/ off PATH:
# it finds the quendrel-batch of its installation.
mkdir "$tmp/spool" "$tmp/fakebin"
cp -- "$prefix/share/quendrel/quendrel-batch.slurm" "$tmp/spool/slurm_script"
# shellcheck disable=SC2016 # the fake's own variable
printf '#!/bin/sh\nprintf "   Command=%%s\\n" "$FAKE_COMMAND"\n' >"$tmp/fakebin/scontrol"
chmod +x "$tmp/fakebin/scontrol"
printf 'example\n' >"$tmp/cat/records.list"
(cd "$tmp/cat" && rm -f example/accelerogram.decom &&
  PATH=$tmp/fakebin:/usr/bin:/bin QUENDREL=$prefix/bin/quendrel SLURM_JOB_ID=5 \
  FAKE_COMMAND="$prefix/share/quendrel/quendrel-batch.slurm records.list" \
  SLURM_ARRAY_JOB_ID=5 SLURM_ARRAY_TASK_ID=0 SLURM_ARRAY_TASK_MIN=0 SLURM_ARRAY_TASK_MAX=0 \
  SLURM_ARRAY_TASK_COUNT=1 SLURM_CPUS_ON_NODE=1 bash "$tmp/spool/slurm_script" records.list) \
  >"$tmp/out" 2>&1 || fail "installed Slurm job script: $(<"$tmp/out")"
cmp -s -- "$tmp/ref/accelerogram.decom" "$tmp/cat/example/accelerogram.decom" ||
  fail 'the installed Slurm job script wrote another table'

# Every installed program: a man page; every one that takes options (all
# but quendrel): --version, --help and a completion.
programs=()
for p in "$prefix"/bin/*; do programs+=("${p##*/}"); done
for name in "${programs[@]}"; do
  [[ -f $prefix/share/man/man1/$name.1 ]] || fail "$name has no man page"
  [[ $name == quendrel ]] && continue
  out=$("$name" --version 2>"$tmp/err")
  status=$?
  # One line, as GNU programs write it: "PROGRAM (quendrel) VERSION".
  [[ $status == 0 && $out == "$name (quendrel) $version"* && $out != *$'\n'* ]] ||
    fail "$name --version: status $status, '$out' (expected '$name (quendrel) $version...'), $(<"$tmp/err")"
  out=$("$name" --help 2>"$tmp/err")
  status=$?
  [[ $status == 0 && $out == *[Uu]sage* ]] || fail "$name --help: status $status, $(<"$tmp/err")"
  [[ -f $prefix/share/bash-completion/completions/$name ]] || fail "$name has no bash completion"
done
# A completion loads in bash and completes the long options.
for name in "${programs[@]}"; do
  c=$prefix/share/bash-completion/completions/$name
  [[ -f $c ]] || continue
  got=$(bash -c '
    complete() { :; }   # the completion registers itself; call it by hand here
    source "$1" || exit 1
    f=$(sed -n "s/^complete .*-F \([^ ]*\) .*/\1/p" "$1" | head -n 1)
    [[ -n $f ]] || exit 1
    COMP_WORDS=("$2" --v); COMP_CWORD=1; COMP_LINE="$2 --v"; COMP_POINT=${#COMP_LINE}
    "$f" "$2" --v "$2"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$c" "$name" 2>&1)
  [[ $got == *--version* ]] || fail "completion of $name does not offer --version: $got"
done

if (( failures > 0 )); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "install test passed: ${programs[*]}"
