#!/usr/bin/env bash
# Mutation runs over the readers of outside bytes: each line of LIST is a
# file and a sed edit that changes exactly one of its lines (a comparison
# flipped, a bound moved by one, a check dropped, two fields swapped). Each
# edit is applied alone to a copy of the sources in build-mutation/, the
# test binary is built and run there, and the copy is put back; the
# worktree itself is never changed. Prints one line a mutation: where it
# was made and the tests that failed, or SURVIVED. Not run by the suite.
#
#   bash tests/mutation/run_mutations.sh tests/mutation/readers.txt [binary]
#
# LIST lines: "path<TAB>sed edit"; blank lines and lines from "#" are
# skipped, but for a line "# tests: FILTER", the tests (a gtest filter)
# that read what the list mutates: those are run for each mutation, and
# all of the binary's tests for one that survives them. The binary
# defaults to platform_disks_tests.
set -uo pipefail
cd "$(dirname "$0")/../.."
list=$(realpath "$1")
binary=${2:-platform_disks_tests}
filter=$(sed -n 's/^# tests: //p' "$list" | head -1)
export PATH="$PATH:/usr/sbin:/sbin"
# A mutant that allocates without end is stopped by the sanitizer at 4 GiB.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:hard_rss_limit_mb=4096:malloc_limit_mb=4096
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
work=$PWD/build-mutation
mkdir -p "$work/src"
# The sources as they are now (committed or not), copied file by file.
git ls-files -co --exclude-standard -z | while IFS= read -r -d '' f; do
  mkdir -p "$work/src/$(dirname "$f")"
  cmp -s "$f" "$work/src/$f" || cp -p "$f" "$work/src/$f"
done
cmake -S "$work/src" -B "$work/build" -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON >/dev/null || exit 2
cmake --build "$work/build" -j4 --target "$binary" >/dev/null || { echo "the sources do not build" >&2; exit 2; }
cd "$work/src"
backup=$(mktemp)
log=$(mktemp)
current=""
restore() {
  if [ -n "$current" ]; then cp "$backup" "$current"; fi
  current=""
}
trap 'restore; rm -f "$backup" "$log"' EXIT
trap 'exit 130' INT TERM

while IFS=$'\t' read -r file edit; do
  case "$file" in '' | '#'*) continue ;; esac
  cp "$file" "$backup"
  current=$file
  sed -i -e "$edit" "$file"
  changed=$(diff "$backup" "$file" | grep -c '^>')
  line=$(diff "$backup" "$file" | sed -n '1s/^\([0-9]*\).*/\1/p')
  where="$file:${line:-?}  $edit"
  if [ "$changed" != 1 ]; then
    echo "$where  -> NOT APPLIED ($changed lines changed)"
    restore
    continue
  fi
  if ! cmake --build "$work/build" -j4 --target "$binary" >"$log" 2>&1; then
    echo "$where  -> DOES NOT BUILD"
    restore
    continue
  fi
  timeout 600 "$work/build/bin/$binary" --gtest_filter="${filter:-*}" >"$log" 2>&1
  rc=$?
  if [ "$rc" = 0 ] && [ -n "$filter" ]; then
    timeout 600 "$work/build/bin/$binary" >"$log" 2>&1
    rc=$?
  fi
  failed=$(sed -n 's/^\[  FAILED  \] \([A-Za-z0-9_]*\.[A-Za-z0-9_./]*\).*/\1/p' "$log" | sort -u | tr '\n' ' ')
  if [ "$rc" = 0 ]; then
    echo "$where  -> SURVIVED"
  elif [ -n "$failed" ]; then
    echo "$where  -> caught by $failed"
  else
    # A crash (a sanitizer's report) or a hang ends the run: the test that ran last.
    last=$(sed -n 's/^\[ RUN      \] //p' "$log" | tail -1)
    echo "$where  -> caught by $last (exit $rc)"
  fi
  restore
done <"$list"
