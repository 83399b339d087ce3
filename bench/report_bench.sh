#!/usr/bin/env bash
# The report page of 10,000 disks: a details database of 10,000 floppies
# (make_details: 16 entries each, one disk in 100 damaged with five
# unreadable sectors, one in 50 a copy), its page written by the optimised
# vellimore with --details-in (the median of RUNS runs, and the peak memory
# of one as GNU time counts it), the page's size, and the median of five
# openings of it in headless Chromium (the navigation's start to its load
# event's end). Prints each figure with its goal.
source "$(dirname "$0")/common.sh"
build_optimised vellimore make_details
work="$root/bench/work/report"
mkdir -p "$work"
db="$work/details-10000.sqlite"
[[ -e $db ]] || "$root/build/bin/make_details" 10000 "$db"
times=()
for ((run = 0; run < runs; run++)); do
  t0=$(now)
  "$root/build/bin/vellimore" --report "$work/report.html" --details-in "$db" 2>/dev/null
  t1=$(now)
  times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')")
done
peak=$(/usr/bin/time -f %M "$root/build/bin/vellimore" --report "$work/report.html" \
  --details-in "$db" 2>&1 >/dev/null | tail -1)
bytes=$(stat -c %s "$work/report.html")
read -r load paint elements < <(/usr/bin/python3 "$root/bench/report_open.py" "$work/report.html" 5)
echo "disks:        $(sqlite3 "$db" 'SELECT count(*) FROM disks') ($(sqlite3 "$db" \
  'SELECT count(*) FROM entries') entries, $(sqlite3 "$db" \
  'SELECT count(DISTINCT disk) FROM unreadable_sectors') damaged)"
awk -v t="$(median "${times[@]}")" -v n="$runs" -v kb="$peak" -v b="$bytes" -v l="$load" \
  -v p="$paint" -v e="$elements" 'BEGIN {
  printf "written in:   %.3f s (median of %d; goal: <= 1 s)\n", t, n
  printf "peak memory:  %.1f MB while written (goal: <= 20 MB)\n", kb / 1024
  printf "page:         %.1f MB, %d elements (goal: <= 20 MB)\n", b / 1048576, e
  printf "opened in:    %.3f s to its load event, first paint at %.3f s (median of 5; goal: <= 2 s)\n", l, p }'
