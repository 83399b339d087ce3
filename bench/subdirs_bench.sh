#!/usr/bin/env bash
# vellimore on two disks of about 60,000 catalogue lines each, against
# mtools' `mdir -/` on the same images: one whose root holds 10,000 entries,
# 1,000 of them subdirectories of 50 files each, and one whose root holds
# 10,000 entries, 10 of them subdirectories of 5,000 files each. The time
# should follow the number of entries, whatever their shape. Prints the
# medians of RUNS (11) runs on one processor and the ratios.
source "$(dirname "$0")/common.sh"
build_optimised vellimore
work="$root/bench/work/subdirs"
mkdir -p "$work"
# make_disk IMAGE SUBDIRS FILES_IN_EACH: a FAT16 image of 10,000 root entries.
make_disk() {
  local img=$1 subdirs=$2 each=$3
  [[ -f "$img.done" ]] && return
  local files="$work/files-$each"
  rm -rf "$files" && mkdir -p "$files/root" "$files/sub"
  (cd "$files/root" && seq -f "R%05g.TXT" 1 $((10000 - subdirs)) | xargs touch)
  (cd "$files/sub" && seq -f "S%05g.DAT" 1 "$each" | xargs touch)
  rm -f "$img"
  mkfs.fat -C -F 16 -r 10240 "$img" 262144 >/dev/null
  mcopy -i "$img" "$files/root"/* ::/
  local dirs=()
  for d in $(seq -f "D%04g" 1 "$subdirs"); do dirs+=("::$d"); done
  mmd -i "$img" "${dirs[@]}"
  for d in "${dirs[@]}"; do mcopy -i "$img" "$files/sub"/* "$d/"; done
  touch "$img.done"
}
make_disk "$work/many.img" 1000 50
make_disk "$work/few.img" 10 5000
pin_here
keys=$'\n\n\n\n1\nN'
measure() {  # IMAGE: "<vellimore seconds> <mdir seconds> <lines>"
  local run="$work/run" t0 t1 t2
  rm -rf "$run" && mkdir -p "$run"
  # measure runs in a subshell of its own: both programs are started from it
  # alike, with no further subshell around either.
  cd "$run"
  "$root/build/bin/vellimore" "$1" <<<"$keys" >/dev/null 2>&1  # warm
  rm -f CAT.CAT
  t0=$(now)
  "$root/build/bin/vellimore" "$1" <<<"$keys" >screen.txt 2>/dev/null
  t1=$(now)
  mdir -/ -i "$1" :: >/dev/null
  t2=$(now)
  [[ $(head -1 screen.txt) == "END" ]] || { echo "the run on $1 did not end normally" >&2; exit 1; }
  awk -v a="$t0" -v b="$t1" -v c="$t2" -v n="$(wc -l <CAT.CAT)" \
    'BEGIN { printf "%.3f %.3f %d", b - a, c - b, n }'
}
# RUNS of each, interleaved; the medians.
mv=() mm=() fv=() fm=()
for ((run = 0; run < runs; run++)); do
  read -r v m many_n <<<"$(measure "$work/many.img")"
  mv+=("$v") mm+=("$m")
  read -r v m few_n <<<"$(measure "$work/few.img")"
  fv+=("$v") fm+=("$m")
done
many_v=$(median "${mv[@]}") many_m=$(median "${mm[@]}")
few_v=$(median "${fv[@]}") few_m=$(median "${fm[@]}")
awk -v mv="$many_v" -v mm="$many_m" -v mn="$many_n" -v fv="$few_v" -v fm="$few_m" -v fn="$few_n" 'BEGIN {
  printf "1,000 subdirectories: %d lines, vellimore %.3f s, mdir -/ %.3f s, ratio %.3f\n", mn, mv, mm, mv / mm
  printf "10 subdirectories:    %d lines, vellimore %.3f s, mdir -/ %.3f s, ratio %.3f\n", fn, fv, fm, fv / fm
  printf "time a line, 1,000 against 10 subdirectories: %.2f\n", (mv / mn) / (fv / fn) }'
