#!/usr/bin/env bash
# A batch run killed with SIGKILL at 100 random moments, each time resumed
# with --resume (and the resumed run at times killed again), ends with the
# files byte for byte as one run that was not cut short; a resume that
# differs from the run is refused, with the reason, and changes nothing.
#   resume_kill_test.sh VELLIMORE
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/collection_fixture.sh"
work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
make_collection "$work/collection" 80
args=(--batch --labels --label-name file --from "$work/collection")
# A point of the journal after every disk, so that a kill can fall anywhere.
export VELLIMORE_JOURNAL_MS=0

# Every file a run leaves in its folder, with its bytes.
folder_state() { (cd "$1" && for f in $(ls | sort); do echo "== $f"; od -An -c "$f"; done); }

mkdir "$work/whole"
status=0
start=$(date +%s%N)
(cd "$work/whole" && "$program" "${args[@]}" >/dev/null 2>"$work/whole.err") || status=$?
took=$((($(date +%s%N) - start) / 1000))  # microseconds
whole_status=$status
# The lines of its journal: the first, the arguments, the collection, the
# four files, then a point before the first disk, after each, at the end,
# and the mark of the end.
disks=$(grep -c '^vellimore: disk ' "$work/whole.err")
journal_lines=$((1 + ${#args[@]} + 1 + 4 + 1 + disks + 2))
disk_time=$((took / disks))
[[ -s $work/whole/CAT.CAT ]] || fail "the whole run wrote no CAT.CAT: $(cat "$work/whole.err")"
[[ ! -e $work/whole/CAT.JNL ]] || fail "a run that ended whole left its journal"
expected=$(folder_state "$work/whole")

# Starts the run (or its resume: $2) in folder $1 and kills it at a random
# moment: once its journal holds a random number of lines (from none to one
# more than a whole run writes), and a random part of a disk's time after
# that; gives 0 when it was killed before it ended. The journal is read by
# the shell itself, so that the wait costs the run no processes.
run_and_kill() {
  local dir=$1 extra=$2 lines pid journal=()
  lines=$((RANDOM % (journal_lines + 2)))
  (cd "$dir" && exec "$program" "${args[@]}" $extra >/dev/null 2>>"$dir.err") &
  pid=$!
  pids=("$pid")
  while kill -0 "$pid" 2>/dev/null; do
    journal=()
    [[ -e $dir/CAT.JNL ]] && mapfile -t journal 2>/dev/null <"$dir/CAT.JNL"
    ((${#journal[@]} >= lines)) && break
  done
  ((RANDOM % 2)) && sleep "$(printf '0.%06d' $((RANDOM % (disk_time + 1))))"
  if kill -KILL "$pid" 2>/dev/null; then
    wait "$pid" 2>/dev/null || true
    pids=()
    return 0
  fi
  wait "$pid" 2>/dev/null || true
  pids=()
  return 1
}

cut_short=0 resumed=0 resumed_mid_run=0
for trial in $(seq 100); do
  dir=$work/trial$trial
  mkdir "$dir"
  if run_and_kill "$dir" ""; then
    cut_short=$((cut_short + 1))
    [[ -e $dir/CAT.JNL ]] && resumed=$((resumed + 1))
    # At times the resumed run is killed too, once or twice.
    for again in 1 2; do
      ((RANDOM % 3 == 0)) || break
      [[ -e $dir/CAT.JNL ]] || break
      run_and_kill "$dir" --resume && resumed_mid_run=$((resumed_mid_run + 1)) || break
    done
    # A run killed before it began its journal wrote nothing, and is run
    # again; one killed after its end had removed the journal is whole.
    extra=--resume
    [[ -e $dir/CAT.JNL || -e $dir/CAT.CAT ]] || extra=
    if [[ -e $dir/CAT.JNL || -z $extra ]]; then
      status=0
      (cd "$dir" && "$program" "${args[@]}" $extra >/dev/null 2>>"$dir.err") || status=$?
      [[ $status -eq $whole_status ]] ||
        fail "trial $trial: the resumed run ended with $status, not $whole_status: $(tail -n 3 "$dir.err")"
    fi
  fi
  got=$(folder_state "$dir")
  if [[ $got != "$expected" ]]; then
    diff <(echo "$expected") <(echo "$got") | head -20
    fail "trial $trial: the files differ from those of the run that was not cut short"
  fi
  rm -rf "$dir" "$dir.err"
done
# Kills that all came before the journal or after the end would prove
# nothing.
((resumed >= 50)) || fail "only $resumed of the 100 runs were cut short with a journal to resume"
echo "100 runs killed at random moments ($cut_short cut short, $resumed of them resumed," \
  "$resumed_mid_run resumed runs killed again), each ending with the files of the whole run: ok"

# A full disk: the run on a file system of half the room its files and
# journal take, mounted in a namespace of its own (a normal user's namespace
# maps it to root).
echo "$expected" >"$work/expected"
room=$(($(cat "$work"/whole/* | wc -c) * 2 + 4096 * 8))
room=$((room / 2 / 4096 * 4096))
mkdir "$work/full"
as_root=(unshare --mount --propagation private)
[[ $(id -u) -eq 0 ]] || as_root=(unshare --user --map-root-user --mount --propagation private)
if "${as_root[@]}" true 2>/dev/null; then
  "${as_root[@]}" bash "$here/resume_full_disk.sh" "$work/full" "$room" "$work/expected" \
    "$whole_status" "$program" "${args[@]}" || fail "the run on a full disk"
else
  echo "SKIP: no mount namespace can be made here, so no small file system to fill"
fi

# The refusals: a resume of other arguments, of another collection, over
# files changed since, or where no run was cut short. Each leaves the files
# as they were and says why.
make_cut_short() {  # a run in $1 killed after its first disks
  local pid journal=()
  rm -rf "$1"
  mkdir "$1"
  (cd "$1" && exec "$program" "${args[@]}" >/dev/null 2>&1) &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    [[ -e $1/CAT.JNL ]] && mapfile -t journal 2>/dev/null <"$1/CAT.JNL"
    ((${#journal[@]} >= 1 + ${#args[@]} + 6 + 5)) && break
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [[ -e $1/CAT.JNL ]] || fail "the run to resume ended before it could be killed"
}
refused() {  # DIR WORDS ARGS...: the resume is refused, saying WORDS
  local dir=$1 words=$2 status=0 err before
  shift 2
  before=$(folder_state "$dir")
  err=$(cd "$dir" && "$program" "$@" 2>&1 >/dev/null) || status=$?
  [[ $status -eq 2 ]] || fail "a resume ($*) ended with $status, not 2: $err"
  [[ $err == *"$words"* ]] || fail "a resume ($*) did not say '$words': $err"
  [[ $(folder_state "$dir") == "$before" ]] || fail "a refused resume ($*) changed the files"
}
dir=$work/refusals
make_cut_short "$dir"
refused "$dir" "the arguments differ from those of the run in this folder" \
  --batch --labels --from "$work/collection" --resume
# The same paths, each file of them changed (its time) since the run.
find "$work/collection" -type f -exec touch -d @1000000000 {} +
refused "$dir" "the collection differs from the one the run in this folder began with" \
  "${args[@]}" --resume
make_cut_short "$dir"
printf 'X' | dd of="$dir/CAT.CAT" bs=1 seek=5 conv=notrunc status=none
refused "$dir" "CAT.CAT was changed since the run ended" "${args[@]}" --resume
make_cut_short "$dir"
truncate -s 10 "$dir/CAT.CAT"
refused "$dir" "CAT.CAT was changed since the run ended" "${args[@]}" --resume
make_cut_short "$dir"
refused "$dir" "this folder holds the journal of a batch run that did not end" "${args[@]}"
rm -rf "$dir"
refused "$work/whole" "there is no journal of a batch run in this folder" "${args[@]}" --resume
# A new run refused at its start leaves no journal to stand in the way.
mkdir -p "$dir/LABELS.DAT"
status=0
(cd "$dir" && "$program" "${args[@]}" >/dev/null 2>&1) || status=$?
[[ $status -eq 2 && ! -e $dir/CAT.JNL ]] ||
  fail "a run refused at its start ended with $status, its journal: $(ls "$dir")"
status=0
err=$("$program" --resume "$work/collection/pair.zip" 2>&1 >/dev/null) || status=$?
[[ $status -eq 2 && $err == *"--resume goes on with a batch run"* ]] ||
  fail "--resume without --batch: $status $err"
echo "resumes that differ from the run refused with the reason, nothing changed: ok"
