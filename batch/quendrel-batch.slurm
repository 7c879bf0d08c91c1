#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Example Slurm job array: each task decomposes one slice of a catalogue list
# with quendrel-batch on the cores of its node. Adjust the #SBATCH lines to
# your site; see "Processing a catalogue" in the README.
#
#   sbatch --array=0-19 quendrel-batch.slurm records.list
#
# records.list holds one record folder per line, absolute or relative to the
# folder sbatch is run from (the job starts there). Task K of N takes lines
# K+1, K+1+N, K+1+2N, ... (round robin, so long and short records spread
# evenly) and writes quendrel-batch.JOBID.TASKID.tsv. Join them afterwards:
#
#   awk 'FNR > 1 || NR == 1' quendrel-batch.JOBID.*.tsv > quendrel-batch.tsv
#
# quendrel-batch and quendrel are found as on the command line (PATH, or the
# QUENDREL_BATCH and QUENDREL variables, which sbatch passes on).
#
#SBATCH --job-name=quendrel-batch
#SBATCH --nodes=1
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=16
#SBATCH --time=01:00:00
#SBATCH --output=quendrel-batch.%A.%a.log
# Two minutes before the time limit quendrel-batch is asked to stop: the
# records that are running finish, and the slice summary lists what was done.
#SBATCH --signal=B:TERM@120
set -u

list=${1:?usage: sbatch --array=0-N quendrel-batch.slurm LIST}
[[ -r $list ]] || { echo "quendrel-batch.slurm: cannot read '$list'" >&2; exit 2; }
: "${SLURM_ARRAY_TASK_ID:?run this as a job array: sbatch --array=0-N}"

step=${SLURM_ARRAY_TASK_STEP:-1}
slice=$(( (SLURM_ARRAY_TASK_ID - SLURM_ARRAY_TASK_MIN) / step + 1 ))
slices=$SLURM_ARRAY_TASK_COUNT
jobs=${SLURM_CPUS_PER_TASK:-$(nproc)}

# exec: quendrel-batch becomes the batch shell, so the signal above reaches it.
exec "${QUENDREL_BATCH:-quendrel-batch}" -j "$jobs" \
  --summary "quendrel-batch.$SLURM_ARRAY_JOB_ID.$SLURM_ARRAY_TASK_ID.tsv" \
  < <(split -n "r/$slice/$slices" -- "$list")
