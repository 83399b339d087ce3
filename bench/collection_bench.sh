#!/usr/bin/env bash
# 100,000 raw floppies in one headless run of the optimised vellimore under
# a limit of 1,024 open files: every disk catalogued, the time a disk, and
# the run's peak memory. The disks are hard links to 20 small floppies (720
# KB, three files in the root and one subdirectory: mkfs.fat and mtools),
# so that they take the room of 20; each link is a disk of its own. Their
# names are short (d/N) to keep the command line within its bound.
# DISKS (100000) sets how many.
source "$(dirname "$0")/common.sh"
build_optimised vellimore
count=${DISKS:-100000}
work="$root/bench/work/collection"
mkdir -p "$work/floppies"
for n in $(seq 1 20); do
  img="$work/floppies/f$n.img"
  [[ -e "$img" ]] && continue
  mkfs.fat -C -n "F$n" "$img" 720 >/dev/null
  for f in A B C; do printf 'file %s %d\r\n' "$f" "$n" >"$work/$f.TXT"; done
  mcopy -i "$img" "$work/A.TXT" "$work/B.TXT" "$work/C.TXT" ::/
  mmd -i "$img" ::SUB
done
if [[ ! -e "$work/d/$count" || -e "$work/d/$((count + 1))" ]]; then
  rm -rf "$work/d" && mkdir -p "$work/d"
  (cd "$work/d" && for n in $(seq 1 "$count"); do ln "../floppies/f$((n % 20 + 1)).img" "$n"; done)
fi
run="$work/run"
rm -rf "$run" && mkdir -p "$run"
keys=$'\nY\n\n\n0\n'$(head -c $((count - 1)) /dev/zero | tr '\0' Y)N
pin_here
cd "$work"
args=()
for n in $(seq 1 "$count"); do args+=("d/$n"); done
cd "$run"
ln -sfn ../d d
t0=$(now)
/usr/bin/time -f '%M' -o "$run/peak.txt" bash -c 'ulimit -n 1024 && exec "$0" "$@"' \
  "$root/build/bin/vellimore" "${args[@]}" <<<"$keys" >screen.txt 2>err.txt
t1=$(now)
[[ $(head -1 screen.txt) == "END" ]] || { echo "the run did not end normally:"; head -3 err.txt; exit 1; }
disks=$(grep -c 'SUB     ' CAT.CAT || true)
awk -v a="$t0" -v b="$t1" -v n="$count" -v got="$disks" -v peak="$(cat peak.txt)" 'BEGIN {
  ms = (b - a) * 1000 / n
  printf "disks:            %d given, %d catalogued (goal: all)\n", n, got
  printf "time:             %.3f s, %.4f ms a disk (goal: <= 0.06 ms)\n", b - a, ms
  printf "peak memory:      %.1f MiB (goal: <= 64 MiB)\n", peak / 1024 }'
