#!/usr/bin/env bash
# Mutation runs over the readers of outside bytes: each line of LIST is a
# file and a sed edit that changes exactly one of its lines (a comparison
# flipped, a bound moved by one, a check dropped, two fields swapped). Each
# edit is applied alone to a copy of the sources, the test binary and the
# programs its tests run are built there, the tests are run, and the copy is
# put back; the worktree itself is never changed. Prints one line a
# mutation: where it was made and the tests that failed, SURVIVED, or DOES
# NOT BUILD; then the figures. Not run by the suite.
#
#   bash tests/mutation/run_mutations.sh tests/mutation/fat.txt [binary]
#
# LIST lines: "path<TAB>sed edit"; blank lines and lines from "#" are
# skipped, but for a line "# tests: FILTER", the tests (a gtest filter)
# that read what the list mutates: those are run for each mutation, and
# all of the binary's tests for one that survives them. The binary
# defaults to platform_disks_tests.
#
# Only tests that pass on the unmutated sources are run, so a mutant is
# caught only when a test that passed fails with it (or crashes, or hangs).
# MUTATION_DIR (default build-mutation) holds the copy and its build, so
# that two lists can run side by side in two of them; MUTATION_JOBS
# (default 4) is the build's parallelism, MUTATION_SHARDS (default 1) the
# test processes run side by side, each a share of the tests.
set -uo pipefail
cd "$(dirname "$0")/../.."
list=$(realpath "$1")
binary=${2:-platform_disks_tests}
# The programs the end-to-end tests run (the test support library names
# their paths): a mutant is in them too, so they are built with the binary.
programs="vellimore korvel"
jobs=${MUTATION_JOBS:-4}
shards=${MUTATION_SHARDS:-1}
filter=$(sed -n 's/^# tests: //p' "$list" | head -1)
export PATH="$PATH:/usr/sbin:/sbin"
# A mutant that allocates without end is stopped by the sanitizer at 4 GiB.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:hard_rss_limit_mb=4096:malloc_limit_mb=4096
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
work=$(realpath -m "${MUTATION_DIR:-build-mutation}")
mkdir -p "$work/src"
# The sources as they are now (committed or not), copied file by file.
git ls-files -co --exclude-standard -z | while IFS= read -r -d '' f; do
  mkdir -p "$work/src/$(dirname "$f")"
  cmp -s "$f" "$work/src/$f" || cp -p "$f" "$work/src/$f"
done
build() { cmake --build "$work/build" -j"$jobs" --target "$binary" $programs; }
cmake -S "$work/src" -B "$work/build" -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON >/dev/null || exit 2
build >/dev/null || { echo "the sources do not build" >&2; exit 2; }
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

# Runs the binary on the tests of a gtest filter, in $shards processes side
# by side: the worst status, the output in $log (a failing shard's last).
run() {
  local i rc=0 r pids=()
  for ((i = 0; i < shards; ++i)); do
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i \
      timeout 600 "$work/build/bin/$binary" --gtest_filter="$1" >"$log.$i" 2>&1 &
    pids+=($!)
  done
  : >"$log"
  for ((i = 0; i < shards; ++i)); do
    wait "${pids[$i]}"
    r=$?
    if [ "$r" = 0 ]; then cat "$log.$i" "$log" >"$log.all"; else cat "$log" "$log.$i" >"$log.all"; fi
    mv "$log.all" "$log"
    rm -f "$log.$i"
    if [ "$r" != 0 ]; then rc=$r; fi
  done
  return "$rc"
}
passed() { sed -n 's/^\[       OK \] \([^ ]*\) (.*/\1/p' "$log" | sort -u; }
failed() { sed -n 's/^\[  FAILED  \] \([^ ]*\) (.*/\1/p' "$log" | sort -u; }

# The tests that pass on the unmutated sources: the list's, then the rest.
run "${filter:-*}"
chosen=$(passed)
left_out=$(failed)
if [ -z "$chosen" ]; then echo "no test of '${filter:-*}' passes unmutated" >&2; exit 2; fi
rest=""
if [ -n "$filter" ]; then
  run "*"
  rest=$(comm -23 <(passed) <(echo "$chosen"))
  left_out=$(failed)
fi
if [ -n "$left_out" ]; then
  echo "failing unmutated, so not run:" $left_out
fi
chosen_filter=$(echo "$chosen" | paste -sd:)
rest_filter=$(echo "$rest" | paste -sd:)

total=0 caught=0 survived=0 unbuilt=0 unapplied=0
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
    unapplied=$((unapplied + 1))
    restore
    continue
  fi
  total=$((total + 1))
  if ! build >"$log" 2>&1; then
    echo "$where  -> DOES NOT BUILD"
    unbuilt=$((unbuilt + 1))
    restore
    continue
  fi
  run "$chosen_filter"
  rc=$?
  if [ "$rc" = 0 ] && [ -n "$rest_filter" ]; then
    run "$rest_filter"
    rc=$?
  fi
  broken=$(failed | tr '\n' ' ')
  if [ "$rc" = 0 ]; then
    echo "$where  -> SURVIVED"
    survived=$((survived + 1))
  elif [ -n "$broken" ]; then
    echo "$where  -> caught by $broken"
    caught=$((caught + 1))
  else
    # A crash (a sanitizer's report) or a hang ends the run: the test that ran last.
    last=$(sed -n 's/^\[ RUN      \] //p' "$log" | tail -1)
    echo "$where  -> caught by ${last:-the run} (exit $rc)"
    caught=$((caught + 1))
  fi
  restore
done <"$list"
echo "$(basename "$list"): $caught of $((total - unbuilt)) caught, $survived survived;" \
  "$unbuilt more do not build, $unapplied not applied"
