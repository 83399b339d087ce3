#!/usr/bin/env bash
# A batch run with `--details x.sqlite` killed with SIGKILL at random
# moments and resumed with --resume (at times killed again) leaves the
# database with the rows of one run that was not cut short, the run's times
# apart: one runs row, each disk once. --resume with a text form is refused.
#   resume_details_test.sh VELLIMORE
set -euo pipefail
program=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/collection_fixture.sh"
work=$(mktemp -d)
pid=
cleanup() {
  [[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
make_collection "$work/collection" 40
args=(--batch --labels --from "$work/collection" --details x.sqlite)
export VELLIMORE_JOURNAL_MS=0

# The rows of every table, the runs' times left out.
rows() {
  sqlite3 "$1/x.sqlite" "SELECT id, program, arguments, hashes FROM runs ORDER BY id;
    SELECT * FROM disks ORDER BY id; SELECT * FROM entries ORDER BY id;
    SELECT * FROM unreadable_sectors ORDER BY disk, sector;
    SELECT * FROM entry_sectors ORDER BY entry, sector;"
}

mkdir "$work/whole"
(cd "$work/whole" && "$program" "${args[@]}" >/dev/null 2>"$work/whole.err") || true
expected=$(rows "$work/whole")
disks=$(sqlite3 "$work/whole/x.sqlite" 'SELECT count(*) FROM disks')
# Each disk of the collection, and the two of its zip.
((disks == 42)) || fail "the whole run's database holds $disks disks, not 42"
# A point of the journal before the first disk, after each, and the end.
journal_lines=$(($(wc -l <"$work/whole.err") + 12))

# Starts the run (or its resume: $2) in folder $1 and kills it once its
# journal holds a random number of lines; gives 0 when it was killed.
run_and_kill() {
  local dir=$1 extra=$2 lines journal=()
  lines=$((RANDOM % journal_lines))
  (cd "$dir" && exec "$program" "${args[@]}" $extra >/dev/null 2>>"$dir.err") &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    journal=()
    [[ -e $dir/CAT.JNL ]] && mapfile -t journal 2>/dev/null <"$dir/CAT.JNL"
    ((${#journal[@]} >= lines)) && break
  done
  local killed=1
  kill -KILL "$pid" 2>/dev/null && killed=0
  wait "$pid" 2>/dev/null || true
  pid=
  return $killed
}

resumed=0
for trial in $(seq 12); do
  dir=$work/trial$trial
  mkdir "$dir"
  if run_and_kill "$dir" ""; then
    ((RANDOM % 2)) && [[ -e $dir/CAT.JNL ]] && run_and_kill "$dir" --resume || true
    extra=--resume
    [[ -e $dir/CAT.JNL ]] || extra=
    [[ -z $extra ]] && rm -f "$dir"/*
    [[ -n $extra ]] && resumed=$((resumed + 1))
    (cd "$dir" && "$program" "${args[@]}" $extra >/dev/null 2>>"$dir.err") || true
  fi
  got=$(rows "$dir")
  if [[ $got != "$expected" ]]; then
    diff <(echo "$expected") <(echo "$got") | head -20
    fail "trial $trial: the database differs from that of the run not cut short"
  fi
  rm -rf "$dir" "$dir.err"
done
((resumed >= 4)) || fail "only $resumed of the 12 runs were resumed"

mkdir "$work/text"
status=0
(cd "$work/text" && "$program" --batch --from "$work/collection" --details x.csv --resume \
  >/dev/null 2>"$work/text.err") || status=$?
((status == 2)) || fail "--resume with a CSV form ended with $status, not 2"
grep -q "SQLite database only" "$work/text.err" || fail "no reason for the refusal: $(cat "$work/text.err")"
echo "12 runs killed and resumed ($resumed resumed), each with the rows of the whole run: ok"
