#!/usr/bin/env bash
# Catalogues a folder disk of 20,000 long names (every one needs a generated
# short name, most of them sharing their first characters) against a folder
# of 20,000 8.3 names, each in one headless run of the optimised vellimore;
# then a folder of 100,000 long names. Prints the times and the ratio.
source "$(dirname "$0")/common.sh"
build_optimised vellimore
work="$root/bench/work/long-names"
# make_folder DIR COUNT FORMAT: COUNT empty files named by the printf FORMAT.
make_folder() {
  [[ -f "$1/.made-$2" ]] && return
  rm -rf "$1" && mkdir -p "$1"
  (cd "$1" && seq 1 "$2" | awk -v f="$3" '{ printf f "\n", $1 }' | xargs -d '\n' touch && touch ".made-$2")
}
make_folder "$work/short" 20000 "F%07d.TXT"
make_folder "$work/long" 20000 "Long catalogue name %d.text"
make_folder "$work/long100k" 100000 "Long catalogue name %d.text"
run="$work/run"
catalogue() {  # DISK: seconds of one run, which must end normally
  rm -rf "$run" && mkdir -p "$run"
  local t0 t1
  t0=$(now)
  (cd "$run" && printf '\n\n\n\n1\nN' | "$root/build/bin/vellimore" --disk "$1" >screen.txt)
  t1=$(now)
  [[ $(head -1 "$run/screen.txt") == "END" ]] || { echo "the run on $1 did not end normally" >&2; exit 1; }
  [[ $(wc -l <"$run/CAT.CAT") -eq $2 ]] || { echo "$1: not $2 catalogue lines" >&2; exit 1; }
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}
catalogue "$work/short" 20000 >/dev/null  # warm the caches
short=$(catalogue "$work/short" 20000)
long=$(catalogue "$work/long" 20000)
long100k=$(catalogue "$work/long100k" 100000)
echo "20,000 8.3 names:     $short s"
echo "20,000 long names:    $long s"
echo "100,000 long names:   $long100k s"
awk -v s="$short" -v l="$long" 'BEGIN { printf "ratio long/short (20,000): %.2f (goal: at most 3)\n", l / s }'
