#!/usr/bin/env bash
# One floppy catalogued from a current folder of 100,000 files (as when a
# collection is catalogued from its own folder), against the same run from
# an empty folder: vellimore looks up its own files there (CAT.CAT,
# FREE.SPC, LABELS.DAT) by name, so the folder's size must not show. Each
# sample is BATCH (20) headless runs in a row; RUNS (11) samples of each,
# interleaved on one processor; prints the medians a run and their ratio.
# Goal: at most 1.2.
source "$(dirname "$0")/common.sh"
build_optimised vellimore
floppy_images 1
work="$root/bench/work/current-folder"
many="$work/many" empty="$work/empty"
if [[ ! -f "$work/many.done" ]]; then
  rm -rf "$many" && mkdir -p "$many"
  (cd "$many" && seq -f "disk%06g.img" 1 100000 | xargs touch)
  touch "$work/many.done"
fi
rm -rf "$empty" && mkdir -p "$empty"
pin_here
batch=${BATCH:-20}
keys=$'\n\n\n\n1\nN'
# from DIR: the seconds of BATCH headless runs on the floppy in DIR, each
# from a folder without CAT.CAT and FREE.SPC; stops the benchmark when a
# run does not end normally.
from() {
  local dir=$1 t0 t1 i
  cd "$dir"
  t0=$(now)
  for ((i = 0; i < batch; i++)); do
    rm -f CAT.CAT FREE.SPC
    "$root/build/bin/vellimore" "${images[0]}" <<<"$keys" >screen.txt 2>/dev/null
  done
  t1=$(now)
  [[ $(head -1 screen.txt) == "END" ]] || { echo "the run in $dir did not end normally" >&2; exit 1; }
  [[ $(wc -l <CAT.CAT) -gt 0 ]] || { echo "the run in $dir wrote no catalogue" >&2; exit 1; }
  rm -f CAT.CAT FREE.SPC screen.txt
  awk -v a="$t0" -v b="$t1" -v n="$batch" 'BEGIN { printf "%.6f", (b - a) / n }'
}
from "$many" >/dev/null  # warm the page cache and the folder's entries
from "$empty" >/dev/null
files=$(find "$many" -maxdepth 1 -type f | wc -l)
big=() small=()
for ((i = 0; i < runs; i++)); do
  big+=("$(from "$many")")
  small+=("$(from "$empty")")
done
b=$(median "${big[@]}") s=$(median "${small[@]}")
awk -v b="$b" -v s="$s" -v f="$files" -v r="$runs" -v n="$batch" 'BEGIN {
  printf "one floppy, medians of %d samples of %d runs\n", r, n
  printf "from a folder of %d files: %.2f ms a run\n", f, b * 1000
  printf "from an empty folder:       %.2f ms a run\n", s * 1000
  printf "ratio: %.3f (goal: at most 1.2)\n", b / s }'
