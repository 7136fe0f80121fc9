#!/usr/bin/env bash
# One row of a sweep that `tools/sweep prepare` made, as one task of a Slurm job array:
#
#   tools/sweep prepare TEMPLATE TABLE SWEEP             prints the number of rows, ROWS
#   sbatch --array=1-ROWS tools/sweep.sbatch SWEEP       one task per row
#   tools/sweep gather SWEEP                             once every task has ended
#
# Task r runs SWEEP/wirax in SWEEP/runs/NNNN (r with four digits) on the CPUs Slurm gives it; the
# screen goes to screen.txt there and the exit status to the file status. The task ends with the
# run's exit status, so Slurm lists a failed run as a failed task. tools/sweep runs this same file
# for each row under GNU parallel, with SLURM_ARRAY_TASK_ID and SLURM_CPUS_PER_TASK set by itself.
#SBATCH --job-name=wirax-sweep
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=4
set -u
sweep=${1:?usage: sbatch --array=1-ROWS sweep.sbatch SWEEP}
row=${SLURM_ARRAY_TASK_ID:?not a job array task: SLURM_ARRAY_TASK_ID is not set}
[[ $row =~ ^[0-9]+$ ]] || { echo "sweep.sbatch: task id $row is not a row number" >&2; exit 1; }
dir=$sweep/runs/$(printf '%04d' "$((10#$row))")
[ -d "$dir" ] || { echo "sweep.sbatch: no run directory $dir" >&2; exit 1; }
# The CPUs of the task; the program also follows the CPU set it is bound to.
export OMP_NUM_THREADS=${SLURM_CPUS_PER_TASK:-1}
status=0
"$sweep/wirax" "$dir" </dev/null >"$dir/screen.txt" 2>&1 || status=$?
echo "$status" >"$dir/status"
exit "$status"
