#!/usr/bin/env bash
# Catalogues 200 floppy images in one headless run of the optimised
# vellimore with automatic numbering, and lists the same images with mtools'
# `mdir -/`; RUNS (11) runs of each, interleaved on one processor (both sides
# on one core); prints the medians, their ratio and its goal.
source "$(dirname "$0")/common.sh"
build_optimised vellimore
floppy_images 200
pin_here
args=()
for img in "${images[@]}"; do args+=(--disk "$img"); done
# Title, automatic numbering on, labels off, no label names, seed 0; then
# "Y" for every disk but the last.
keys=$'\nY\n\n\n0\n'$(printf 'Y%.0s' $(seq 2 "${#images[@]}"))N
run="$root/bench/work/vellimore-run"
rm -rf "$run" && mkdir -p "$run" && cd "$run"
"$root/build/bin/vellimore" "${args[@]}" <<<"$keys" >/dev/null  # warm the page cache
ours=() theirs=()
for ((run = 0; run < runs; run++)); do
  rm -f CAT.CAT
  t0=$(now)
  "$root/build/bin/vellimore" "${args[@]}" <<<"$keys" >screen.txt 2>/dev/null
  t1=$(now)
  mdir_all
  t2=$(now)
  [[ $(head -1 screen.txt) == "END" ]] || { echo "the run did not end normally"; exit 1; }
  ours+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
  theirs+=("$(awk -v a="$t1" -v b="$t2" 'BEGIN { print b - a }')")
done
v=$(median "${ours[@]}") m=$(median "${theirs[@]}")
echo "images:           ${#images[@]} ($(wc -l <CAT.CAT) catalogue lines)"
awk -v v="$v" -v m="$m" -v n="$runs" 'BEGIN {
  printf "vellimore:        %.3f s (median of %d)\nmdir -/:          %.3f s (median of %d)\nratio vellimore/mdir: %.3f (goal: <= 0.07)\n", v, n, m, n, v / m }'
