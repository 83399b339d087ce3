#!/usr/bin/env bash
# 200 floppy images in 20 zips of 10 inside one zip, as collections hold
# them, catalogued in one headless run of the optimised vellimore, against
# what a user does without it: unzip the outer zip, unzip each inner zip, and
# list every image with mtools' `mdir -/`. RUNS (11) runs of each,
# interleaved, pinned to one processor. The catalogue must equal the one of
# the raw images. Prints the medians and the ratio (goal: at most 0.2).
source "$(dirname "$0")/common.sh"
build_optimised vellimore
floppy_images 200
work="$root/bench/work/nested"
mkdir -p "$work/sets"
# set1.zip holds disk001 to disk010, ... set20.zip disk191 to disk200: their
# natural order is the images' order.
if [[ ! -f "$work/outer.zip" ]]; then
  rm -f "$work/sets"/set*.zip
  for set in $(seq 1 20); do
    members=()
    for n in $(seq $(((set - 1) * 10 + 1)) $((set * 10))); do members+=("$(printf 'disk%03d.img' "$n")"); done
    (cd "$root/bench/work/images" && zip -q "$work/sets/set$set.zip" "${members[@]}")
  done
  (cd "$work/sets" && zip -q "$work/outer.zip.part" set*.zip && mv "$work/outer.zip.part" "$work/outer.zip")
fi
keys=$'\nY\n\n\n0\n'$(printf 'Y%.0s' $(seq 2 "${#images[@]}"))N
peer() { # prints the seconds of unzip of all and `mdir -/` of each image
  local peer="$work/peer" t0 t1
  t0=$(now)
  rm -rf "$peer" && mkdir -p "$peer" && unzip -q "$work/outer.zip" -d "$peer"
  for inner in "$peer"/set*.zip; do unzip -q "$inner" -d "$peer/$(basename "$inner" .zip)"; done
  for img in "$peer"/set*/disk*.img; do mdir -/ -i "$img" :: >/dev/null; done
  t1=$(now)
  [[ $(ls "$peer"/set*/disk*.img | wc -l) -eq 200 ]] || { echo "the peer did not unpack 200 images" >&2; exit 1; }
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}
timed_catalogue "$work/raw" "${images[@]}" >/dev/null
timed_catalogue "$work/nested" "$work/outer.zip" >/dev/null # warms the caches
cmp -s "$work/raw/CAT.CAT" "$work/nested/CAT.CAT" || { echo "the nested zip's catalogue differs"; exit 1; }
pin_here
ours=() theirs=()
for _ in $(seq 1 "$runs"); do
  ours+=("$(timed_catalogue "$work/nested" "$work/outer.zip")")
  theirs+=("$(peer)")
done
cmp -s "$work/raw/CAT.CAT" "$work/nested/CAT.CAT" || { echo "the nested zip's catalogue differs"; exit 1; }
ours_median=$(median "${ours[@]}")
theirs_median=$(median "${theirs[@]}")
echo "catalogue lines:                      $(wc -l <"$work/raw/CAT.CAT") (the same as the raw images')"
awk -v o="$ours_median" -v t="$theirs_median" -v n="$runs" 'BEGIN {
  printf "vellimore, 200 images in 20 zips in a zip: %.3f s (median of %d)\n", o, n
  printf "unzip of all + mdir -/ each:               %.3f s (median of %d)\n", t, n
  printf "ratio:                                     %.3f (goal: at most 0.2)\n", o / t }'
