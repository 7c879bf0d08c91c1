#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Example Slurm job array: each task decomposes one slice of a catalogue list
# with quendrel-batch on the cores of its node. Adjust the #SBATCH lines to
# your site; see "Processing a catalogue" in the README.
#
#   sbatch --array=0-19 quendrel-batch.slurm records.list
#   sbatch --array=3,17 quendrel-batch.slurm records.list 20   # tasks 3 and 17 of 20 again
#
# records.list holds one record folder per line, absolute or relative to the
# folder sbatch is run from (the job starts there). The list is cut into N
# slices, N being the second argument, or the size of the array when there is
# none (the array must then be 0-(N-1)). Task K takes slice K: lines K+1,
# K+1+N, K+1+2N, ... (split -n r/K+1/N, so long and short records spread
# evenly), and writes quendrel-batch.JOBID.K.tsv. A task whose slice cannot
# be made fails (status 2) without running anything. Join the slices
# afterwards:
#
#   awk 'FNR > 1 || NR == 1' quendrel-batch.JOBID.*.tsv > quendrel-batch.tsv
#
# Slurm runs a copy of this script from its spool folder, so quendrel-batch is
# looked for as $QUENDREL_BATCH, else by the script that was submitted (as
# `scontrol show job` names it): beside it, in the bin/ of the installation
# it came with, in the build tree of its checkout (build/release, then
# build/test); else on PATH. quendrel-batch finds quendrel as on the command
# line (--tool is not given here). sbatch passes the submitting shell's
# environment on.
#
# Each task takes a whole node, whatever its size, and runs as many records
# at once as the node has cores. To share nodes, replace --exclusive by
# --cpus-per-task=C (a task that asks for more cores than any node has stays
# pending).
#SBATCH --job-name=quendrel-batch
#SBATCH --nodes=1
#SBATCH --ntasks=1
#SBATCH --exclusive
#SBATCH --time=01:00:00
#SBATCH --output=quendrel-batch.%A.%a.log
# Before the time limit quendrel-batch is asked to stop (Slurm sends the
# signal 120 to 150 seconds early): the records that are running finish, the
# slice summary lists what was done, and the task ends FAILED with status 143.
#SBATCH --signal=B:TERM@120
set -u

fail() {
  printf 'quendrel-batch.slurm: %s\n' "$1" >&2
  exit 2
}

(( $# == 1 || $# == 2 )) || fail 'usage: sbatch --array=0-N quendrel-batch.slurm LIST [SLICES]'
list=$1
[[ -f $list && -r $list ]] || fail "cannot read the list '$list'"
[[ -n ${SLURM_ARRAY_TASK_ID-} ]] || fail 'run this as a job array: sbatch --array=0-N'
task=$SLURM_ARRAY_TASK_ID
if (( $# == 2 )); then
  slices=$2
  [[ $slices =~ ^[1-9][0-9]*$ ]] || fail "the number of slices must be a whole number of at least 1, not '$slices'"
else
  # Without the number of slices, the array must be 0-(N-1): any other set
  # of task numbers would leave slices that no task runs.
  slices=${SLURM_ARRAY_TASK_COUNT:?} first=${SLURM_ARRAY_TASK_MIN:?} last=${SLURM_ARRAY_TASK_MAX:?}
  if (( first != 0 || last != slices - 1 )); then
    fail "the array is not 0-$(( slices - 1 )) but $first-$last with $slices tasks: give the number of slices after the list (sbatch --array=... quendrel-batch.slurm LIST N)"
  fi
fi
(( task < slices )) || fail "task $task has no slice: the list is cut into $slices slices, 0-$(( slices - 1 ))"

slice=$(split -n "r/$(( task + 1 ))/$slices" -- "$list") ||
  fail "cannot cut slice $task of $slices from '$list'"

batch=${QUENDREL_BATCH-}
if [[ -z $batch && -n ${SLURM_JOB_ID-} ]]; then
  # The submitted script's path, from "Command=PATH ARGS..." (the arguments
  # are joined by blanks, and so are taken off as this script received them).
  command=$(scontrol show job "$SLURM_JOB_ID" 2>/dev/null | sed -n 's/^ *Command=//p' | head -n 1)
  (( $# > 0 )) && command=${command% "$*"}
  if [[ $command == /* && -f $command ]]; then
    # Beside it; in the bin/ of the installation it belongs to
    # (PREFIX/share/quendrel/); in the build tree of the checkout it
    # belongs to (batch/).
    here=${command%/*}
    for candidate in "$here/quendrel-batch" "$here/../../bin/quendrel-batch" \
                     "$here/../build/release/batch/quendrel-batch" \
                     "$here/../build/test/batch/quendrel-batch"; do
      if [[ -f $candidate && -x $candidate ]]; then batch=$candidate; break; fi
    done
  fi
fi
if [[ -z $batch ]]; then
  batch=$(type -P quendrel-batch) ||
    fail 'quendrel-batch is not beside the submitted script nor on PATH: set QUENDREL_BATCH to it'
fi

cpus=${SLURM_CPUS_PER_TASK:-${SLURM_CPUS_ON_NODE:-$(nproc)}}

# exec: quendrel-batch becomes the batch shell, so the signal above reaches it.
exec "$batch" -j "$cpus" \
  --summary "quendrel-batch.$SLURM_ARRAY_JOB_ID.$task.tsv" <<<"$slice"
