#!/usr/bin/env bash
# One zip of 1,000 floppies of 1.44 MB (FLOPPIES; 1.47 GB unpacked),
# catalogued in one headless run of the optimised vellimore with
# every entry's CRC-32 checked, against unzip of the whole and `mdir -/` of
# each image. The zip, past the 1 GiB that archives unpacked in one pass may
# take, is read lazily. The images and the zip lie in a temporary folder
# (TMPDIR), deleted at the end. Prints the times and the ratio (goal: at
# most 0.05).
source "$(dirname "$0")/common.sh"
build_optimised vellimore
count=${FLOPPIES:-1000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ONLY_1440=1 bash "$root/bench/make_images.sh" "$work/images" "$count"
(cd "$work/images" && zip -q "$work/disks.zip" disk*.img)
images=("$work/images"/disk*.img)
keys=$'\nY\n\n\n0\n'$(printf 'Y%.0s' $(seq 2 "$count"))N
timed_catalogue "$work/raw" "${images[@]}" >/dev/null
rm -rf "$work/images"
timed_catalogue "$work/zip" "$work/disks.zip" >/dev/null  # warm the caches
zip_time=$(timed_catalogue "$work/zip" "$work/disks.zip")
cmp -s "$work/raw/CAT.CAT" "$work/zip/CAT.CAT" || { echo "the zip's catalogue differs"; exit 1; }
peer="$work/peer"
t0=$(now)
mkdir -p "$peer" && unzip -q "$work/disks.zip" -d "$peer"
for img in "$peer"/disk*.img; do mdir -/ -i "$img" :: >/dev/null; done
t1=$(now)
unpacked=$(du -sb "$peer" | cut -f1)
awk -v z="$zip_time" -v a="$t0" -v b="$t1" -v n="$count" -v u="$unpacked" 'BEGIN {
  printf "vellimore, %d images in one zip (%.2f GB unpacked): %.3f s\n", n, u / 1e9, z
  printf "unzip + mdir -/ each:                        %.3f s\n", b - a
  printf "ratio:                                       %.3f (goal: at most 0.05)\n", z / (b - a) }'
