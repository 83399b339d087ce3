#!/usr/bin/env bash
# `vellimore --batch --from` a tree of 100,000 raw floppies (100 folders of
# 1,000, nested two deep) in one run of the optimised program: every disk
# catalogued, the time a disk and the run's peak memory. The disks are hard
# links to 20 small floppies (720 KB, three files in the root and one
# subdirectory: mkfs.fat and mtools), each link a disk of its own.
# DISKS (100000) sets how many.
source "$(dirname "$0")/common.sh"
build_optimised vellimore
count=${DISKS:-100000}
work="$root/bench/work/batch-tree"
mkdir -p "$work/floppies"
for n in $(seq 1 20); do
  img="$work/floppies/f$n.img"
  [[ -e "$img" ]] && continue
  mkfs.fat -C -n "F$n" "$img" 720 >/dev/null
  for f in A B C; do printf 'file %s %d\r\n' "$f" "$n" >"$work/$f.TXT"; done
  mcopy -i "$img" "$work/A.TXT" "$work/B.TXT" "$work/C.TXT" ::/
  mmd -i "$img" ::SUB
done
tree="$work/tree"
if [[ ! -e "$tree/$count.txt" ]]; then
  rm -rf "$tree" && mkdir -p "$tree"
  (cd "$tree" && for n in $(seq 1 "$count"); do
    folder="g$((n / 10000))/h$((n / 1000 % 10))"
    [[ -d $folder ]] || mkdir -p "$folder"
    ln "../../../floppies/f$((n % 20 + 1)).img" "$folder/d$n.img" 2>/dev/null ||
      ln "$work/floppies/f$((n % 20 + 1)).img" "$folder/d$n.img"
  done && touch "$count.txt")
fi
run="$work/run"
rm -rf "$run" && mkdir -p "$run"
pin_here
cd "$run"
t0=$(now)
/usr/bin/time -f '%M' -o "$run/peak.txt" "$root/build/bin/vellimore" --batch --from "$tree" 2>err.txt
t1=$(now)
disks=$(grep -c 'SUB     ' CAT.CAT || true)
awk -v a="$t0" -v b="$t1" -v n="$count" -v got="$disks" -v peak="$(cat peak.txt)" 'BEGIN {
  ms = (b - a) * 1000 / n
  printf "disks:            %d in the tree, %d catalogued (goal: all)\n", n, got
  printf "time:             %.3f s, %.4f ms a disk (goal: <= 0.1 ms)\n", b - a, ms
  printf "peak memory:      %.1f MiB (goal: <= 64 MiB)\n", peak / 1024 }'
