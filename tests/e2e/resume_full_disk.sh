#!/usr/bin/env bash
# Run by resume_kill_test.sh in a mount namespace of its own: a batch run
# in a folder on a file system too small for its files ends with error 61
# (the disk is full); once the file system is larger, --resume ends the
# files as the whole run's.
#   resume_full_disk.sh DIR SIZE STATE_FILE WHOLE_STATUS VELLIMORE ARGS...
set -euo pipefail
dir=$1 size=$2 expected=$3 whole_status=$4 program=$5
shift 5
fail() {
  echo "FAIL: $*"
  exit 1
}
mount -t tmpfs -o "size=$size" vellimore-full "$dir"
trap 'umount "$dir"' EXIT
folder_state() { (cd "$1" && for f in $(ls | sort); do echo "== $f"; od -An -c "$f"; done); }
status=0
err=$(cd "$dir" && "$program" "$@" 2>&1 >/dev/null) || status=$?
[[ $status -eq 61 ]] || fail "a run on a full disk ended with $status, not 61: $(tail -n 2 <<<"$err")"
[[ -e $dir/CAT.JNL ]] || fail "the run that filled the disk left no journal"
mount -o remount,size=16m "$dir"
status=0
err=$(cd "$dir" && "$program" "$@" --resume 2>&1 >/dev/null) || status=$?
[[ $status -eq $whole_status ]] ||
  fail "the resume after the full disk ended with $status, not $whole_status: $(tail -n 2 <<<"$err")"
[[ $(folder_state "$dir") == "$(cat "$expected")" ]] ||
  fail "after the full disk and the resume, the files differ from those of the whole run"
echo "a run that filled its disk, resumed once there is room, ends as the whole run: ok"
