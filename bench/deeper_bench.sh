#!/usr/bin/env bash
# vellimore on a disk whose tree goes deeper than one level, against
# mtools' `mdir -/`, which lists every level as vellimore now counts the
# deeper ones for its summary: a FAT16 image whose root holds 20
# subdirectories, each of 20 subdirectories of 100 files (40,000 entries
# below one level, 420 catalogue lines), and the same disk with the deeper
# files left out. Prints the medians of RUNS (11) runs on one processor.
source "$(dirname "$0")/common.sh"
build_optimised vellimore
work="$root/bench/work/deeper"
mkdir -p "$work"
# make_disk IMAGE FILES_IN_EACH: the tree, with FILES_IN_EACH files in each
# directory two levels down.
make_disk() {
  local img=$1 each=$2
  [[ -f "$img.done" ]] && return
  local files="$work/files-$each"
  rm -rf "$files" && mkdir -p "$files"
  if ((each > 0)); then (cd "$files" && seq -f "F%05g.DAT" 1 "$each" | xargs touch); fi
  rm -f "$img"
  mkfs.fat -C -F 16 "$img" 131072 >/dev/null
  local top=() mid=()
  for a in $(seq -f "A%02g" 1 20); do
    top+=("::$a")
    for b in $(seq -f "B%02g" 1 20); do mid+=("::$a/$b"); done
  done
  mmd -i "$img" "${top[@]}"
  mmd -i "$img" "${mid[@]}"
  if ((each > 0)); then for d in "${mid[@]}"; do mcopy -i "$img" "$files"/* "$d/"; done; fi
  touch "$img.done"
}
make_disk "$work/deep.img" 100
make_disk "$work/shallow.img" 0
pin_here
keys=$'\n\n\n\n1\nN'
measure() {  # IMAGE: "<vellimore seconds> <mdir seconds>"
  local run="$work/run" t0 t1 t2
  rm -rf "$run" && mkdir -p "$run"
  cd "$run"
  t0=$(now)
  "$root/build/bin/vellimore" "$1" <<<"$keys" >screen.txt 2>err.txt
  t1=$(now)
  mdir -/ -i "$1" :: >/dev/null
  t2=$(now)
  [[ $(head -1 screen.txt) == "END" ]] || { echo "the run on $1 did not end normally" >&2; exit 1; }
  awk -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN { printf "%.3f %.3f", b - a, c - b }'
}
dv=() dm=() sv=() sm=()
for ((run = 0; run < runs; run++)); do
  read -r v m <<<"$(measure "$work/deep.img")"
  dv+=("$v") dm+=("$m")
  read -r v m <<<"$(measure "$work/shallow.img")"
  sv+=("$v") sm+=("$m")
done
grep -F "deeper than one level" "$work/run/err.txt" >/dev/null && {
  echo "the shallow disk has entries deeper than one level" >&2
  exit 1
}
measure "$work/deep.img" >/dev/null
deeper=$(sed -n 's/^vellimore: \([0-9]*\) entries deeper.*/\1/p' "$work/run/err.txt")
[[ $deeper == 40000 ]] || { echo "counted $deeper entries deeper, not 40000" >&2; exit 1; }
awk -v dv="$(median "${dv[@]}")" -v dm="$(median "${dm[@]}")" -v sv="$(median "${sv[@]}")" \
  -v sm="$(median "${sm[@]}")" 'BEGIN {
  printf "40,000 entries deeper: vellimore %.3f s, mdir -/ %.3f s, ratio %.3f\n", dv, dm, dv / dm
  printf "none deeper:           vellimore %.3f s, mdir -/ %.3f s, ratio %.3f\n", sv, sm, sv / sm }'
