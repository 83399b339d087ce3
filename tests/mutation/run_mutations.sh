#!/usr/bin/env bash
# Mutation runs over the readers of outside bytes: each line of LIST is a
# file and a sed edit that changes exactly one of its lines (a comparison
# flipped, a bound moved by one, a check dropped, two fields swapped). Each
# edit is applied alone, the test binary is built in build-test/ and run,
# and the file is put back. Prints one line a mutation: where it was made
# and the tests that failed, or SURVIVED. Not run by the suite.
#
#   bash tests/mutation/run_mutations.sh tests/mutation/readers.txt [binary]
#
# LIST lines: "path<TAB>sed edit"; blank lines and lines from "#" are
# skipped. The binary defaults to platform_disks_tests.
set -uo pipefail
cd "$(dirname "$0")/../.."
list=$1
binary=${2:-platform_disks_tests}
export PATH="$PATH:/usr/sbin:/sbin"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
[ -d build-test ] || { echo "configure build-test first (as scripts/test.sh does)" >&2; exit 2; }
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
  if ! cmake --build build-test -j4 --target "$binary" >"$log" 2>&1; then
    echo "$where  -> DOES NOT BUILD"
    restore
    continue
  fi
  timeout 300 "build-test/bin/$binary" >"$log" 2>&1
  rc=$?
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
# The build left by the last mutation is put back in step with the sources.
cmake --build build-test -j4 --target "$binary" >/dev/null 2>&1
