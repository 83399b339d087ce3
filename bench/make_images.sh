#!/usr/bin/env bash
# Makes N floppy images (default 200) in the folder given: 1.44 MB and 720 KB
# disks (1.44 MB alone with ONLY_1440=1) with 20 to 40 files in the root,
# two subdirectories of 8 to 15 files
# and one directory below those. Images are remade only when missing.
set -euo pipefail
# mkfs.fat lives in /usr/sbin, which a normal user's PATH may lack.
export PATH="$PATH:/usr/sbin:/sbin"
out=$1
count=${2:-200}
# mtools stamps with SOURCE_DATE_EPOCH in place of the time of day.
export MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=738936000 TZ=UTC
mkdir -p "$out"
files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
for i in $(seq 1 40); do printf 'file %d\r\n' "$i" >"$files/FILE$i.TXT"; done
for n in $(seq -w 1 "$count"); do
  img="$out/disk$n.img"
  [[ -e "$img" ]] && continue
  size=1440; [[ $((10#$n % 3)) -eq 0 && -z ${ONLY_1440:-} ]] && size=720
  mkfs.fat -C -n "DISK$n" "$img" "$size" >/dev/null
  root=$((20 + 10#$n % 21)); sub=$((8 + 10#$n % 8))
  roots=(); subs=()
  for i in $(seq 1 "$root"); do roots+=("$files/FILE$i.TXT"); done
  for i in $(seq 1 "$sub"); do subs+=("$files/FILE$i.TXT"); done
  mmd -i "$img" ::DOCS ::GAMES ::DOCS/OLD
  mcopy -i "$img" "${roots[@]}" ::/
  mcopy -i "$img" "${subs[@]}" ::DOCS/
  mcopy -i "$img" "${subs[@]}" ::GAMES/
  mcopy -i "$img" "$files/FILE1.TXT" ::DOCS/OLD/
done
