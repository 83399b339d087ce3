#!/usr/bin/env bash
#SBATCH --job-name=vellimore-shards
#SBATCH --output=slurm-%A_%a.out
# Catalogues a collection in shards on a Slurm cluster, one array task a
# shard:
#   sbatch --array=1-N -D OUT scripts/slurm-shards.sh ARGS...
# Task K runs `vellimore --batch --shard K/N ARGS...` in OUT/shard-K (K with
# leading zeros to the width of N, so that shard-01 ... shard-12 sort by K
# both naturally and as the shell's * lists them). The program is
# $VELLIMORE, or vellimore from the PATH. A task that finds its folder
# holding the journal of an unfinished run (a task requeued after its node
# failed, or the job submitted again) goes on with --resume; one whose run
# ended does nothing. Give the paths in ARGS whole: each task runs in its own
# folder. The shards' files, concatenated in the order of K, are
# the whole run's:
#   cat OUT/shard-*/CAT.CAT > CAT.CAT
# The task's status is the program's.
set -euo pipefail
me=slurm-shards.sh
fail() {
  echo "$me: $*" >&2
  exit 2
}
k=${SLURM_ARRAY_TASK_ID:-}
n=${SLURM_ARRAY_TASK_COUNT:-}
[[ -n $k && -n $n ]] ||
  fail "not a task of a job array; run it as: sbatch --array=1-N -D OUT $me ARGS..."
# The shards are numbered 1 to N: an array of other numbers (--array=0-3,
# --array=1,3) would leave part of the collection out.
if [[ ${SLURM_ARRAY_TASK_MIN:-1} != 1 || ${SLURM_ARRAY_TASK_MAX:-$n} != "$n" ]]; then
  fail "the array's tasks must be numbered 1 to N (--array=1-N), not" \
    "${SLURM_ARRAY_TASK_MIN:-?} to ${SLURM_ARRAY_TASK_MAX:-?} in $n tasks"
fi
program=${VELLIMORE:-vellimore}
command -v "$program" >/dev/null ||
  fail "there is no program '$program'; put vellimore on the PATH or name it in VELLIMORE"
program=$(command -v "$program")
# Found from this folder: the task runs in another.
[[ $program == /* ]] || program=$PWD/$program
folder=$(printf 'shard-%0*d' "${#n}" "$k")
mkdir -p "$folder"
cd "$folder"
resume=()
if [[ -e CAT.JNL ]]; then
  resume=(--resume)
elif [[ -e CAT.CAT ]]; then
  # A shard whose run ended: the job submitted again goes on only with the
  # shards that did not end.
  echo "$me: shard $k/$n in $folder has ended already (its CAT.CAT is there, without" \
    "a journal): nothing to do; remove the folder to catalogue the shard again" >&2
  exit 0
fi
exec "$program" --batch --shard "$k/$n" "${resume[@]}" "$@"
