#!/usr/bin/env bash
# Lists the root and every subdirectory of 200 floppy images with our image
# reader and listing (bench/list_images), and with mtools' `mdir -/` on the
# same images, in one run; prints both times and the ratio.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target list_images >/dev/null
images="$root/bench/work/images"
bash "$root/bench/make_images.sh" "$images" 200
list=("$images"/disk*.img)
now() { date +%s.%N; }
"$root/build/bin/list_images" "${list[@]}" >/dev/null  # warm the page cache
t0=$(now)
ours=$("$root/build/bin/list_images" "${list[@]}")
t1=$(now)
export MTOOLS_SKIP_CHECK=1
for img in "${list[@]}"; do mdir -/ -i "$img" :: >/dev/null; done
t2=$(now)
# The same work started once per image, as mdir is.
for img in "${list[@]}"; do "$root/build/bin/list_images" "$img" >/dev/null; done
t3=$(now)
echo "images:          ${#list[@]} ($ours)"
awk -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" 'BEGIN {
  printf "our listing, one process:        %.3f s\n", b - a
  printf "our listing, a process an image: %.3f s\n", d - c
  printf "mdir -/, a process an image:     %.3f s\n", c - b
  printf "ratio ours/mdir:                 %.3f (one process), %.3f (a process an image)\n", (b - a) / (c - b), (d - c) / (c - b) }'
