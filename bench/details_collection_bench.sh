#!/usr/bin/env bash
# The details catalogue of 100,000 disks in one `vellimore --batch --from`
# run of the optimised program with `--details x.sqlite` (MD5 and SHA-1 of
# every file and of every disk's sectors): the run's peak memory, and the
# time and memory of a quarter of the disks beside the whole, which a linear
# run keeps in proportion. The disks are hard links to 20 small floppies
# (160 KB, three files in the root and one in a subdirectory: mkfs.fat and
# mtools), each link a disk of its own, 1,000 to a folder. DISKS (100000)
# sets how many.
source "$(dirname "$0")/common.sh"
build_optimised vellimore
count=${DISKS:-100000}
quarter=$((count / 4))
work="$root/bench/work/details-collection"
mkdir -p "$work/floppies"
for n in $(seq 1 20); do
  img="$work/floppies/f$n.img"
  [[ -e "$img" ]] && continue
  mkfs.fat -C -n "F$n" "$img" 160 >/dev/null
  for f in A B C D; do printf 'file %s %d\r\n' "$f" "$n" >"$work/$f.TXT"; done
  mcopy -i "$img" "$work/A.TXT" "$work/B.TXT" "$work/C.TXT" ::/
  mmd -i "$img" ::SUB
  mcopy -i "$img" "$work/D.TXT" ::SUB/
done
# tree N: a folder of disks 1 to N, 1,000 to a subfolder.
tree() {
  local n=$1 dir="$work/tree$1"
  if [[ ! -e "$dir/$n.done" ]]; then
    rm -rf "$dir" && mkdir -p "$dir"
    (cd "$dir" && for i in $(seq 1 "$n"); do
      folder="g$((i / 1000))"
      [[ -d $folder ]] || mkdir "$folder"
      ln "$work/floppies/f$((i % 20 + 1)).img" "$folder/d$i.img"
    done && touch "$n.done")
  fi
}
tree "$quarter"
tree "$count"
pin_here
# run N: catalogues disks 1 to N with the details; prints "seconds peak-KiB".
run() {
  local n=$1 dir="$work/run$1"
  rm -rf "$dir" && mkdir -p "$dir"
  local t0 t1
  t0=$(now)
  (cd "$dir" && /usr/bin/time -f '%M' -o peak.txt "$root/build/bin/vellimore" --batch \
    --from "$work/tree$n" --details x.sqlite >screen.txt 2>err.txt) ||
    { echo "the run of $n did not end normally:" >&2; head -3 "$dir/err.txt" >&2; exit 1; }
  t1=$(now)
  local disks
  disks=$(sqlite3 "$dir/x.sqlite" 'SELECT count(*) FROM disks')
  [[ $disks == "$n" ]] || { echo "the database of the run of $n holds $disks disks" >&2; exit 1; }
  awk -v a="$t0" -v b="$t1" -v p="$(cat "$dir/peak.txt")" 'BEGIN { printf "%.3f %d", b - a, p }'
}
read -r tq pq <<<"$(run "$quarter")"
read -r tw pw <<<"$(run "$count")"
awk -v n="$count" -v q="$quarter" -v tq="$tq" -v pq="$pq" -v tw="$tw" -v pw="$pw" 'BEGIN {
  printf "disks:            %d, and %d beside them\n", n, q
  printf "time:             %.1f s, %.3f ms a disk (%d disks: %.3f ms a disk)\n", tw, tw * 1000 / n, q, tq * 1000 / q
  printf "time a disk, whole/quarter: %.2f (goal: <= 1.25, linear)\n", (tw / n) / (tq / q)
  printf "peak memory:      %.1f MiB (goal: <= 64 MiB); %d disks: %.1f MiB\n", pw / 1024, q, pq / 1024 }'
