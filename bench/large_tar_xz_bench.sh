#!/usr/bin/env bash
# A 4 GB .tar.xz of 2,780 floppies of 1.44 MB (FLOPPIES), catalogued in one
# headless run of the optimised vellimore, against `tar -xJf` and `mdir -/`
# of each image, both sides pinned to one processor (CORE, 3 by default).
# The floppies are one image of 20 to 40 files made by make_images.sh,
# copied with a volume label and one file of 4 KiB of random bytes of its
# own put on each copy: mostly repeated data, as a collection's floppies
# are, which xz packs about 300 times (within the 16,384 times an archive
# may unpack), and every disk differs. The archive is
# 2,780 x 1,474,560 = 4.1 GB unpacked. Everything lies in a temporary folder
# (TMPDIR, which also takes vellimore's spill: about 4 GB), deleted at the
# end. Prints the times, the ratio (goal: at most 0.4) and vellimore's peak
# memory (GNU time's maximum resident set size; goal: at most 100 MiB).
source "$(dirname "$0")/common.sh"
build_optimised vellimore
count=${FLOPPIES:-2780}
core=${CORE:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$root/bench/make_images.sh" "$work/one" 1
mkdir -p "$work/images"
for n in $(seq -w 1 "$count"); do
  img="$work/images/disk$n.img"
  cp "$work/one/disk1.img" "$img"
  head -c 4096 /dev/urandom >"$work/own.dat"
  mcopy -i "$img" "$work/own.dat" ::OWN.DAT
  mlabel -i "$img" "::DISK$n"
done
(cd "$work/images" && tar -cf - disk*.img | xz -T6 >"$work/disks.tar.xz")
images=("$work/images"/disk*.img)
keys=$'\nY\n\n\n0\n'$(printf 'Y%.0s' $(seq 2 "$count"))N
timed_catalogue "$work/raw" "${images[@]}" >/dev/null
unpacked=$(du -sb --apparent-size "$work/images" | cut -f1)
rm -rf "$work/images"
packed=$(stat -c %s "$work/disks.tar.xz")
pin() { taskset -c "$core" "$@"; }
t0=$(now)
(cd "$work" && rm -rf zip && mkdir zip && cd zip &&
  pin /usr/bin/time -f %M -o "$work/peak" "$root/build/bin/vellimore" "$work/disks.tar.xz" \
    <<<"$keys" >screen.txt 2>/dev/null)
t1=$(now)
[[ $(head -1 "$work/zip/screen.txt") == "END" ]] || { echo "the run did not end normally"; exit 1; }
cmp -s "$work/raw/CAT.CAT" "$work/zip/CAT.CAT" || { echo "the archive's catalogue differs"; exit 1; }
t2=$(now)
mkdir -p "$work/peer" && (cd "$work/peer" && pin tar -xJf "$work/disks.tar.xz")
for img in "$work/peer"/disk*.img; do pin mdir -/ -i "$img" :: >/dev/null; done
t3=$(now)
awk -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" -v n="$count" -v u="$unpacked" -v p="$packed" \
  -v peak="$(cat "$work/peak")" 'BEGIN {
  printf "vellimore, %d floppies in one .tar.xz (%.2f GB unpacked, %.1f MB packed): %.3f s\n", n, u / 1e9, p / 1e6, b - a
  printf "tar -xJf + mdir -/ each:  %.3f s\n", d - c
  printf "ratio:                    %.3f (goal: at most 0.4)\n", (b - a) / (d - c)
  printf "vellimore peak memory:    %.1f MiB (goal: at most 100 MiB)\n", peak / 1024 }'
