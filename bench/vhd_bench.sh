#!/usr/bin/env bash
# A 500 MB dynamic VHD (an MBR, one FAT16 partition holding a few hundred
# files in folders), written by qemu-img from the raw image and catalogued
# in one headless run of the optimised vellimore, against what a user does
# without it: convert it to a raw image with qemu-img and list the
# partition with mtools' `mdir -/ -i IMAGE@@OFFSET`. Two disks: one 60 %
# full (300 MB more of data that does not compress, as an old PC's disk in
# use holds), the case measured against the goal, and one 4 % full (20 MB),
# where the peer has little to write and a process's start (about 3 ms of
# vellimore's 5) weighs most. Both sides run pinned to one processor (CORE,
# 3 by default), RUNS (11) runs of each interleaved; the catalogue must
# equal the one of the raw image. Prints the medians, the ratio (goal: at
# most 0.1) and vellimore's peak memory (GNU time's maximum resident set
# size; goal: at most 64 MiB).
source "$(dirname "$0")/common.sh"
build_optimised vellimore
core=${CORE:-3}
work="$root/bench/work/vhd"
mkdir -p "$work"
offset=$((2048 * 512))

# make_image NAME MIB: the raw image NAME.img and its VHD NAME.vhd: a
# partition of all of it from sector 2048, and a tree of 24 folders of 16
# files each (text of a few KiB to some hundred KiB, and a file of data that
# does not compress in each), 20-odd MB in all, with MIB more in 24 files of
# data.
make_image() {
  local image="$work/$1.img" tree="$work/tree-$1" more=$(($2 * 1024 / 24))
  [[ -f "$work/$1.vhd" ]] && return
  rm -rf "$tree" "$image" && mkdir -p "$tree"
  local d f
  for d in $(seq -w 1 24); do
    mkdir -p "$tree/DIR$d"
    for f in $(seq -w 1 16); do
      local kib=$(((10#$d * 37 + 10#$f * 53) % 120 + 2))
      # (yes ends on the pipe's close: not a failure)
      { yes "folder $d file $f: a line of a document kept on the disk" || true; } |
        head -c $((kib * 1024)) >"$tree/DIR$d/FILE$f.TXT"
    done
    head -c $((300 * 1024)) /dev/urandom >"$tree/DIR$d/DATA.BIN"
    ((more == 0)) || head -c $((more * 1024)) /dev/urandom >"$tree/DIR$d/MORE.BIN"
  done
  truncate -s 500M "$image"
  printf 'label: dos\nstart=2048, type=6\n' | sfdisk -q "$image"
  local sectors=$(($(stat -c %s "$image") / 512 - 2048))
  mkfs.fat -F 16 --offset=2048 "$image" $((sectors / 2)) >/dev/null 2>&1
  mcopy -s -i "$image@@$offset" "$tree"/DIR* ::
  rm -rf "$tree"
  qemu-img convert -f raw -O vpc -o subformat=dynamic "$image" "$work/$1.vhd.part"
  mv "$work/$1.vhd.part" "$work/$1.vhd"
}

# catalogue DIR DISK: one pinned run of vellimore in DIR; prints its seconds
# and its peak memory in KiB.
catalogue() {
  local dir=$1 disk=$2
  rm -rf "$dir" && mkdir -p "$dir"
  local t0 t1 status=0
  t0=$(now)
  (cd "$dir" && /usr/bin/time -f %M -o peak.txt taskset -c "$core" \
    "$root/build/bin/vellimore" "$disk" <<<$'\nY\n\n\n0\nN' >screen.txt 2>err.txt) || status=$?
  t1=$(now)
  if [[ $status -ne 0 || $(head -1 "$dir/screen.txt") != "END" ]]; then
    echo "the run in $dir did not end normally ($status): $(cat "$dir/err.txt")" >&2
    exit 1
  fi
  awk -v a="$t0" -v b="$t1" -v m="$(tail -1 "$dir/peak.txt")" 'BEGIN { printf "%.4f %d\n", b - a, m }'
}

# convert_and_list DIR NAME: the peer on NAME.vhd, pinned; prints its seconds.
convert_and_list() {
  local dir=$1
  rm -rf "$dir" && mkdir -p "$dir"
  local t0 t1
  t0=$(now)
  taskset -c "$core" bash -c 'qemu-img convert -f vpc -O raw "$1" "$2/hd.img" &&
    mdir -/ -i "$2/hd.img@@$3" :: >/dev/null' _ "$work/$2.vhd" "$dir" "$offset"
  t1=$(now)
  rm -rf "$dir"
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }'
}

# measure NAME WHAT: the runs of both sides on NAME.vhd, and their figures.
measure() {
  local name=$1 what=$2
  [[ -f "$work/raw-$name/CAT.CAT" ]] || catalogue "$work/raw-$name" "$work/$name.img" >/dev/null
  catalogue "$work/ours" "$work/$name.vhd" >/dev/null  # warm the caches
  convert_and_list "$work/peer" "$name" >/dev/null
  local ours=() theirs=() peaks=() t m run
  for ((run = 0; run < runs; run++)); do
    read -r t m < <(catalogue "$work/ours" "$work/$name.vhd")
    cmp -s "$work/raw-$name/CAT.CAT" "$work/ours/CAT.CAT" ||
      { echo "the catalogue of $name.vhd differs from the raw image's" >&2; exit 1; }
    ours+=("$t") peaks+=("$m")
    theirs+=("$(convert_and_list "$work/peer" "$name")")
  done
  awk -v v="$(median "${ours[@]}")" -v p="$(median "${theirs[@]}")" -v n="$runs" \
    -v peak="$(printf '%s\n' "${peaks[@]}" | sort -n | tail -1)" \
    -v e="$(grep -c . "$work/raw-$name/CAT.CAT")" -v what="$what" \
    -v size="$(($(stat -c %s "$work/$name.vhd") >> 20))" 'BEGIN {
    printf "a 500 MB disk %s (%d catalogue lines) in a dynamic VHD of %d MiB:\n", what, e, size
    printf "  %-45s %.3f s (median of %d)\n", "vellimore:", v, n
    printf "  %-45s %.3f s (median of %d)\n", "qemu-img convert + mdir -/ -i IMAGE@@OFFSET:", p, n
    printf "  %-45s %.3f (goal: at most 0.1)\n", "ratio:", v / p
    printf "  %-45s %.1f MiB (the largest of %d; goal: at most 64 MiB)\n", "vellimore peak memory:",
      peak / 1024, n }'
}

make_image full 300
make_image light 0
measure full "60 % full"
measure light "4 % full"
