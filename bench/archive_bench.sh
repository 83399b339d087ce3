#!/usr/bin/env bash
# 200 floppy images in one zip, catalogued in one headless run of the
# optimised vellimore, against what a user does without it: unpack the zip
# with unzip and list every image with mtools' `mdir -/`. Then 200 ImageDisk
# images, catalogued in one run, against converting each to a raw image with
# dsktrans and listing it with `mdir -/`. Each catalogue must equal the one
# of the raw images; every zip entry's CRC-32 is checked. Prints the times and
# the two ratios (goal: at most 0.2).
source "$(dirname "$0")/common.sh"
build_optimised vellimore
floppy_images 200
work="$root/bench/work/archive"
mkdir -p "$work/imd"
[[ -f "$work/disks.zip" ]] || (cd "$root/bench/work/images" && zip -q "$work/disks.zip" "${images[@]##*/}")
for img in "${images[@]}"; do
  imd="$work/imd/$(basename "$img" .img).imd"
  [[ -f "$imd" ]] || dsktrans -itype raw -otype imd "$img" "$imd" >/dev/null 2>&1
done
imds=("$work/imd"/disk*.imd)
keys=$'\nY\n\n\n0\n'$(printf 'Y%.0s' $(seq 2 "${#images[@]}"))N
timed_catalogue "$work/raw" "${images[@]}" >/dev/null
timed_catalogue "$work/zip" "$work/disks.zip" >/dev/null  # warm the caches
zip_time=$(timed_catalogue "$work/zip" "$work/disks.zip")
imd_time=$(timed_catalogue "$work/from-imd" "${imds[@]}")
cmp -s "$work/raw/CAT.CAT" "$work/zip/CAT.CAT" || { echo "the zip's catalogue differs"; exit 1; }
cmp -s "$work/raw/CAT.CAT" "$work/from-imd/CAT.CAT" || { echo "the IMD catalogue differs"; exit 1; }

peer="$work/peer"
t0=$(now)
rm -rf "$peer" && mkdir -p "$peer" && unzip -q "$work/disks.zip" -d "$peer"
for img in "$peer"/disk*.img; do mdir -/ -i "$img" :: >/dev/null; done
t1=$(now)
for imd in "${imds[@]}"; do
  dsktrans -itype imd -otype raw "$imd" "$peer/one.img" >/dev/null 2>&1
  mdir -/ -i "$peer/one.img" :: >/dev/null
done
t2=$(now)
echo "catalogue lines:            $(wc -l <"$work/raw/CAT.CAT") (the same for every form)"
awk -v z="$zip_time" -v i="$imd_time" -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN {
  printf "vellimore, 200 images in one zip: %.3f s\n", z
  printf "unzip + mdir -/ each:             %.3f s\n", b - a
  printf "ratio zip:                        %.3f (goal: at most 0.2)\n", z / (b - a)
  printf "vellimore, 200 IMD images:        %.3f s\n", i
  printf "dsktrans + mdir -/ each:          %.3f s\n", c - b
  printf "ratio IMD:                        %.3f (goal: at most 0.2)\n", i / (c - b) }'
