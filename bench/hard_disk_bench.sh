#!/usr/bin/env bash
# A zipped 500 MB hard-disk image (an MBR, one FAT16 partition holding a few
# hundred files in folders and some MB of data), catalogued in one headless
# run of the optimised vellimore, against what a user does without it: unzip
# the image and list the partition with mtools' `mdir -/ -i IMAGE@@OFFSET`.
# Both sides run pinned to one processor (CORE, 3 by default), RUNS (11)
# runs of each interleaved; the catalogue must equal the one of the bare
# image. Prints the medians, the ratio (goal: at most 1.0) and vellimore's
# peak memory (GNU time's maximum resident set size; goal: at most 256 MiB).
# Then a zipped 2 GB image of zeros, refused at start: its time (goal: at
# most 20 s) and peak memory.
source "$(dirname "$0")/common.sh"
build_optimised vellimore
core=${CORE:-3}
work="$root/bench/work/hard-disk"
mkdir -p "$work"
offset=$((2048 * 512))

# The 500 MB image: a partition of all of it from sector 2048, and a tree of
# 24 folders of 16 files each (text of a few KiB to some hundred KiB, and a
# few files of data that does not compress), 20-odd MB in all.
make_image() {
  local image="$work/hd.img" tree="$work/tree"
  [[ -f "$work/hd.zip" ]] && return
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
  done
  truncate -s 500M "$image"
  printf 'label: dos\nstart=2048, type=6\n' | sfdisk -q "$image"
  local sectors=$(($(stat -c %s "$image") / 512 - 2048))
  mkfs.fat -F 16 --offset=2048 "$image" $((sectors / 2)) >/dev/null 2>&1
  mcopy -s -i "$image@@$offset" "$tree"/DIR* ::
  (cd "$work" && zip -q hd.zip.part hd.img && mv hd.zip.part hd.zip)
}

# The 2 GB image of zeros, zipped.
make_zeros() {
  [[ -f "$work/zeros.zip" ]] && return
  rm -f "$work/zeros.img" && truncate -s 2G "$work/zeros.img"
  (cd "$work" && zip -q zeros.zip.part zeros.img && mv zeros.zip.part zeros.zip)
  rm -f "$work/zeros.img"
}

# catalogue DIR DISK [STATUS]: one pinned run of vellimore in DIR; prints its
# seconds and its peak memory in KiB. STATUS is the exit status it must
# give (0: it catalogues the disk).
catalogue() {
  local dir=$1 disk=$2 want=${3:-0}
  rm -rf "$dir" && mkdir -p "$dir"
  local t0 t1 status=0
  t0=$(now)
  (cd "$dir" && /usr/bin/time -f %M -o peak.txt taskset -c "$core" \
    "$root/build/bin/vellimore" "$disk" <<<$'\nY\n\n\n0\nN' >screen.txt 2>err.txt) || status=$?
  t1=$(now)
  [[ $status -eq $want ]] ||
    { echo "the run in $dir gave $status, not $want: $(cat "$dir/err.txt")" >&2; exit 1; }
  if [[ $want -eq 0 && $(head -1 "$dir/screen.txt") != "END" ]]; then
    echo "the run in $dir did not end normally: $(cat "$dir/err.txt")" >&2
    exit 1
  fi
  awk -v a="$t0" -v b="$t1" -v m="$(tail -1 "$dir/peak.txt")" 'BEGIN { printf "%.4f %d\n", b - a, m }'
}

# unzip_and_list DIR: the peer, pinned; prints its seconds.
unzip_and_list() {
  local dir=$1
  rm -rf "$dir" && mkdir -p "$dir"
  local t0 t1
  t0=$(now)
  taskset -c "$core" bash -c 'unzip -q "$1" -d "$2" && mdir -/ -i "$2/hd.img@@$3" :: >/dev/null' \
    _ "$work/hd.zip" "$dir" "$offset"
  t1=$(now)
  rm -rf "$dir"
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }'
}

make_image
make_zeros
[[ -f "$work/raw/CAT.CAT" ]] || catalogue "$work/raw" "$work/hd.img" >/dev/null
catalogue "$work/ours" "$work/hd.zip" >/dev/null  # warm the caches
unzip_and_list "$work/peer" >/dev/null
ours=() theirs=() peaks=()
for ((run = 0; run < runs; run++)); do
  read -r t m < <(catalogue "$work/ours" "$work/hd.zip")
  cmp -s "$work/raw/CAT.CAT" "$work/ours/CAT.CAT" ||
    { echo "the catalogue of hd.zip differs from the bare image's" >&2; exit 1; }
  ours+=("$t") peaks+=("$m")
  theirs+=("$(unzip_and_list "$work/peer")")
done
zeros_times=() zeros_peaks=()
for ((run = 0; run < 5; run++)); do
  read -r t m < <(catalogue "$work/zeros" "$work/zeros.zip" 2)
  grep -q "no FAT file system" "$work/zeros/err.txt" ||
    { echo "the zeros were refused otherwise: $(cat "$work/zeros/err.txt")" >&2; exit 1; }
  zeros_times+=("$t") zeros_peaks+=("$m")
done
entries=$(grep -c . "$work/raw/CAT.CAT")
awk -v v="$(median "${ours[@]}")" -v p="$(median "${theirs[@]}")" -v n="$runs" \
  -v peak="$(printf '%s\n' "${peaks[@]}" | sort -n | tail -1)" -v e="$entries" \
  -v zip="$(($(stat -c %s "$work/hd.zip") >> 20))" -v zt="$(median "${zeros_times[@]}")" \
  -v zpeak="$(printf '%s\n' "${zeros_peaks[@]}" | sort -n | tail -1)" \
  -v zzip="$(($(stat -c %s "$work/zeros.zip") >> 10))" 'BEGIN {
  printf "a 500 MB hard-disk image (%d catalogue lines) in a %d MiB zip:\n", e, zip
  printf "  %-34s %.3f s (median of %d)\n", "vellimore:", v, n
  printf "  %-34s %.3f s (median of %d)\n", "unzip + mdir -/ -i IMAGE@@OFFSET:", p, n
  printf "  %-34s %.3f (goal: at most 1.0)\n", "ratio:", v / p
  printf "  %-34s %.1f MiB (the largest of %d; goal: at most 256 MiB)\n", "vellimore peak memory:",
    peak / 1024, n
  printf "a 2 GB image of zeros in a %d KiB zip, refused at start:\n", zzip
  printf "  %-34s %.3f s (median of 5; goal: at most 20 s)\n", "vellimore:", zt
  printf "  %-34s %.1f MiB (the largest of 5; goal: at most 256 MiB)\n", "vellimore peak memory:",
    zpeak / 1024 }'
