#!/usr/bin/env bash
# The cost of the details catalogue's reading and database on a run of 200
# floppy images: one headless run of the optimised vellimore with
# `--details x.sqlite --hash none` against the same run without it, RUNS
# (11) runs of each, interleaved; prints the medians, their ratio and its
# goal. The database is written on a thread of its own, so the runs are
# not held to one processor (ONE_CORE=1 holds them, for the figure there).
source "$(dirname "$0")/common.sh"
build_optimised vellimore
floppy_images 200
[[ ${ONE_CORE:-0} == 1 ]] && pin_here
keys=$'\nY\n\n\n0\n'$(printf 'Y%.0s' $(seq 2 "${#images[@]}"))N
with=() without=()
timed_catalogue "$root/bench/work/details-with" --details x.sqlite --hash none "${images[@]}" >/dev/null
for ((run = 0; run < runs; run++)); do
  with+=("$(timed_catalogue "$root/bench/work/details-with" --details x.sqlite --hash none "${images[@]}")")
  without+=("$(timed_catalogue "$root/bench/work/details-without" "${images[@]}")")
done
cmp -s "$root/bench/work/details-with/CAT.CAT" "$root/bench/work/details-without/CAT.CAT" ||
  { echo "CAT.CAT differs with the details"; exit 1; }
disks=$(sqlite3 "$root/bench/work/details-with/x.sqlite" 'SELECT count(*) FROM disks')
entries=$(sqlite3 "$root/bench/work/details-with/x.sqlite" 'SELECT count(*) FROM entries')
w=$(median "${with[@]}") o=$(median "${without[@]}")
echo "images:           ${#images[@]} ($disks disks, $entries entries in the database)"
awk -v w="$w" -v o="$o" -v n="$runs" 'BEGIN {
  printf "with details:     %.3f s (median of %d)\nwithout:          %.3f s (median of %d)\n", w, n, o, n
  printf "ratio with/without: %.3f (goal: <= 2)\n", w / o }'
