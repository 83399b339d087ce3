#!/usr/bin/env bash
# Lists the root and every subdirectory of 200 floppy images with our image
# reader and listing (bench/list_images), and with mtools' `mdir -/` on the
# same images, in one run; prints both times and the ratio.
source "$(dirname "$0")/common.sh"
build_optimised list_images
floppy_images 200
"$root/build/bin/list_images" "${images[@]}" >/dev/null  # warm the page cache
t0=$(now)
ours=$("$root/build/bin/list_images" "${images[@]}")
t1=$(now)
mdir_all
t2=$(now)
# The same work started once per image, as mdir is.
for img in "${images[@]}"; do "$root/build/bin/list_images" "$img" >/dev/null; done
t3=$(now)
echo "images:          ${#images[@]} ($ours)"
awk -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" 'BEGIN {
  printf "our listing, one process:        %.3f s\n", b - a
  printf "our listing, a process an image: %.3f s\n", d - c
  printf "mdir -/, a process an image:     %.3f s\n", c - b
  printf "ratio ours/mdir:                 %.3f (one process), %.3f (a process an image)\n", (b - a) / (c - b), (d - c) / (c - b) }'
