#!/usr/bin/env bash
# A collection catalogued in four shards at once under GNU parallel: the
# shards' files, concatenated in order, are byte for byte those of one run
# over the whole collection.
#   shards_test.sh VELLIMORE
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/collection_fixture.sh"
source "$here/shard_files.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
command -v parallel >/dev/null || fail "GNU parallel is not installed (scripts/deps.sh test)"
make_collection "$work/collection" 30
args=(--batch --labels --label-name volume --first 100 --from "$work/collection")
mkdir "$work/whole"
status=0
(cd "$work/whole" && "$program" "${args[@]}" >/dev/null 2>"$work/whole.err") || status=$?
[[ -s $work/whole/CAT.CAT ]] || fail "the whole run wrote no CAT.CAT: $(cat "$work/whole.err")"
# Each shard in a folder of its own, four at once.
export program
parallel --halt never -j4 'mkdir -p '"$work"'/shard{} && cd '"$work"'/shard{} &&
  "$program" --shard {}/4 '"${args[*]@Q}"' >/dev/null 2>err; echo $? >status' ::: 1 2 3 4
for k in 1 2 3 4; do
  shard_status=$(cat "$work/shard$k/status")
  [[ $shard_status -eq 0 || $shard_status -eq $status ]] ||
    fail "shard $k ended with $shard_status (the whole run with $status): $(cat "$work/shard$k/err")"
done
same_as_whole "$work/whole" "$work"/shard{1,2,3,4}
# The check itself: the shards out of order are not the whole.
if same_as_whole "$work/whole" "$work"/shard{2,1,3,4} >/dev/null; then
  fail "the shards joined out of order passed for the whole run"
fi
echo "four shards under GNU parallel, concatenated, against one run: ok"
