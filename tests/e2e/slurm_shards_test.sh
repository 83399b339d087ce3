#!/usr/bin/env bash
# scripts/slurm-shards.sh: a job array of four tasks under a one-node Slurm
# started for the test on this machine gives shards whose files,
# concatenated in the order of the folders, are byte for byte those of one
# run. Then, without Slurm, the script's own checks: the folder names, an
# array not numbered 1 to N, no program, and a task that goes on with the
# journal that its killed run left.
#   slurm_shards_test.sh SOURCE_DIR VELLIMORE
set -euo pipefail
source_dir=$1
program=$2
script=$source_dir/scripts/slurm-shards.sh
here=$(cd "$(dirname "$0")" && pwd)
source "$here/collection_fixture.sh"
source "$here/shard_files.sh"
source "$here/slurm_cluster.sh"
work=$(mktemp -d)
trap 'slurm_stop; rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
make_collection "$work/collection" 30
args=(--batch --labels --label-name file --from "$work/collection")
mkdir "$work/whole"
status=0
(cd "$work/whole" && "$program" "${args[@]}" >/dev/null 2>"$work/whole.err") || status=$?
[[ -s $work/whole/CAT.CAT ]] || fail "the whole run wrote no CAT.CAT: $(cat "$work/whole.err")"

# A task run by hand, as Slurm runs it: $1 of $2 tasks, in $3.
task() {
  local k=$1 n=$2 dir=$3
  shift 3
  (cd "$dir" && env SLURM_ARRAY_TASK_ID="$k" SLURM_ARRAY_TASK_COUNT="$n" \
    SLURM_ARRAY_TASK_MIN=1 SLURM_ARRAY_TASK_MAX="$n" VELLIMORE="$program" bash "$script" "$@")
}

# The script's checks, without Slurm.
mkdir "$work/names"
task 3 12 "$work/names" "${args[@]}" >/dev/null 2>&1 || true
[[ -d $work/names/shard-03 ]] || fail "task 3 of 12 did not run in shard-03: $(ls "$work/names")"
err=$(cd "$work/names" && bash "$script" "${args[@]}" 2>&1) && fail "ran outside an array"
[[ $err == *"not a task of a job array"* ]] || fail "outside an array: $err"
err=$(cd "$work/names" && SLURM_ARRAY_TASK_ID=0 SLURM_ARRAY_TASK_COUNT=4 SLURM_ARRAY_TASK_MIN=0 \
  SLURM_ARRAY_TASK_MAX=3 bash "$script" "${args[@]}" 2>&1) && fail "ran as task 0 of 0-3"
[[ $err == *"must be numbered 1 to N"* ]] || fail "an array of 0 to 3: $err"
err=$(cd "$work/names" && SLURM_ARRAY_TASK_ID=1 SLURM_ARRAY_TASK_COUNT=1 \
  VELLIMORE=/nonexistent/vellimore bash "$script" "${args[@]}" 2>&1) && fail "ran no program"
[[ $err == *"there is no program '/nonexistent/vellimore'"* ]] || fail "no program: $err"
# A task whose run was killed goes on with --resume when it runs again.
mkdir "$work/again"
export VELLIMORE_JOURNAL_MS=0
# (The script ends by exec'ing the program: the task's process is the run's.)
(cd "$work/again" && exec env SLURM_ARRAY_TASK_ID=1 SLURM_ARRAY_TASK_COUNT=2 \
  VELLIMORE="$program" bash "$script" "${args[@]}") >/dev/null 2>&1 &
pid=$!
for _ in $(seq 400); do
  [[ $(grep -c '^point' "$work/again/shard-1/CAT.JNL" 2>/dev/null) -ge 3 ]] && break
  sleep 0.005
done
kill -KILL $pid 2>/dev/null || true
wait $pid 2>/dev/null || true
unset VELLIMORE_JOURNAL_MS
[[ -e $work/again/shard-1/CAT.JNL ]] || fail "the killed task left no journal"
task 1 2 "$work/again" "${args[@]}" >/dev/null 2>"$work/again.err" ||
  [[ $? -ne 2 ]] || fail "the task run again was refused: $(cat "$work/again.err")"
task 2 2 "$work/again" "${args[@]}" >/dev/null 2>&1 || true
same_as_whole "$work/whole" "$work/again"/shard-{1,2}
# Run again, a shard that ended does nothing.
err=$(task 2 2 "$work/again" "${args[@]}" 2>&1 >/dev/null) || fail "a shard that ended, run again: $err"
[[ $err == *"has ended already"* ]] || fail "a shard that ended, run again, said: $err"
same_as_whole "$work/whole" "$work/again"/shard-{1,2}
echo "slurm-shards.sh without Slurm: folder names, refusals, a task run again resumes," \
  "one that ended does nothing: ok"

if ! slurm_start "$work/slurm"; then
  echo "SKIP: a one-node Slurm cannot start in this machine: $slurm_why"
  exit 0
fi
mkdir "$work/out"
export VELLIMORE=$program
sbatch --wait --quiet --array=1-4 -D "$work/out" "$script" "${args[@]}" ||
  echo "sbatch: a task ended with a status other than 0 (the whole run: $status)"
same_as_whole "$work/whole" "$work/out"/shard-*
echo "slurm-shards.sh under a one-node Slurm, four tasks, against one run: ok"
