#!/usr/bin/env bash
# 50,000 one-disk zips (ZIPS), each a deflated floppy made by
# make_images.sh (200 images, repeated), catalogued in one headless run of
# the optimised vellimore under `ulimit -n 1024` with every entry's CRC-32
# checked, against unzip and `mdir -/` of each. The zips lie in a temporary
# folder (TMPDIR), deleted at the end. Prints whether every disk was
# catalogued, the time of each side a disk, the ratio (goal: at most 0.05)
# and vellimore's peak memory (GNU time's maximum resident set size; goal: at
# most 64 MiB).
source "$(dirname "$0")/common.sh"
build_optimised vellimore
count=${ZIPS:-50000}
floppy_images 200
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/zips"
for i in $(seq 1 200); do
  (cd "$root/bench/work/images" && zip -q "$work/one$i.zip" "$(basename "${images[i - 1]}")")
done
for n in $(seq 1 "$count"); do
  ln "$work/one$(((n - 1) % 200 + 1)).zip" "$work/zips/z$(printf '%05d' "$n").zip"
done
# Named from the run's folder, so that 50,000 of them fit in one command line.
zips=()
for n in $(seq 1 "$count"); do zips+=("../zips/z$(printf '%05d' "$n").zip"); done
keys=$'\nY\n\n\n0\n'$(printf 'Y%.0s' $(seq 2 "$count"))N
mkdir -p "$work/run"
status=0
t0=$(now)
(cd "$work/run" && ulimit -n 1024 &&
  /usr/bin/time -f %M -o "$work/peak" "$root/build/bin/vellimore" "${zips[@]}" \
    <<<"$keys" >screen.txt 2>"$work/err.txt") || status=$?
t1=$(now)
# The disks in the catalogue: the number after the backslash of each entry
# of a root (an entry of a subdirectory has the folder's name there).
disks=$(awk -F'\\' '$2 ~ /^ *[0-9]+\r?$/ { print $2 + 0 }' "$work/run/CAT.CAT" 2>/dev/null | sort -un | wc -l)
peak=$(tail -1 "$work/peak" 2>/dev/null || echo 0)
# The peer on a sample of 500 zips, a disk at a time.
sample=500
t2=$(now)
for ((i = 0; i < sample; i++)); do
  rm -rf "$work/peer" && mkdir "$work/peer" && unzip -q "$work/run/${zips[i]}" -d "$work/peer"
  mdir -/ -i "$work/peer"/*.img :: >/dev/null
done
t3=$(now)
if ((status == 0 && disks == count)); then
  echo "all $count disks catalogued"
else
  echo "NOT all catalogued: status $status, $disks of $count disks in the catalogue; its last words:"
  grep -v "deeper than one level" "$work/err.txt" | tail -2
fi
awk -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" -v n="$count" -v s="$sample" -v k="$disks" \
  -v peak="$peak" 'BEGIN {
  printf "vellimore, %d one-disk zips: %.3f s, %.3f ms a disk catalogued\n", n, b - a, k ? (b - a) * 1000 / k : 0
  printf "unzip + mdir -/ a disk:      %.3f ms (%d sampled)\n", (d - c) * 1000 / s, s
  if (k) printf "ratio:                       %.3f (goal: at most 0.05)\n", ((b - a) / k) / ((d - c) / s)
  printf "vellimore peak memory:       %.1f MiB (goal: at most 64 MiB)\n", peak / 1024 }'
