#!/usr/bin/env bash
# Floppy images in one .tar.xz and in one .7z, catalogued in one headless run
# of the optimised vellimore, against what a user does without it: unpack the
# archive (tar -xJf, 7zz x) and list every image with mtools' `mdir -/`. Both
# sides run pinned to one processor (CORE, 3 by default), RUNS (11) runs of
# each interleaved, at 200 floppies and at about 1 GiB unpacked (870 of them,
# LARGE_RUNS runs, 5 by default; SETS=200 or SETS=1g for one of them). Each catalogue must equal the one of the
# raw images. Prints the medians, the ratios (goals: at most 0.9 for .tar.xz,
# 1.0 for .7z) and vellimore's peak memory (GNU time's maximum resident set
# size; goal: at most 80 MiB).
source "$(dirname "$0")/common.sh"
build_optimised vellimore
core=${CORE:-3}
large_runs=${LARGE_RUNS:-5}
(( large_runs >= 5 )) || large_runs=5
work="$root/bench/work/stream"
mkdir -p "$work"

# make_set NAME COUNT: COUNT images in their own folder, their catalogue as
# the raw images give it, and the two archives of them.
make_set() {
  local name=$1 count=$2 set="$work/$1"
  bash "$root/bench/make_images.sh" "$set/images" "$count"
  [[ -f "$set/disks.tar.xz" ]] ||
    (cd "$set/images" && tar -cf - disk*.img | xz -T0 >"$set/disks.tar.xz.part" &&
      mv "$set/disks.tar.xz.part" "$set/disks.tar.xz")
  [[ -f "$set/disks.7z" ]] ||
    (cd "$set/images" && 7zz a -bd -bso0 "$set/disks.part.7z" disk*.img &&
      mv "$set/disks.part.7z" "$set/disks.7z")
  local raw=("$set/images"/disk*.img)
  [[ -f "$set/raw/CAT.CAT" ]] || catalogue "$set/raw" "$count" "${raw[@]}" >/dev/null
}

# catalogue DIR COUNT DISK...: one pinned run of vellimore in DIR, COUNT disks;
# prints its seconds and its peak memory in KiB.
catalogue() {
  local dir=$1 count=$2
  shift 2
  local keys=$'\nY\n\n\n0\n'$(printf 'Y%.0s' $(seq 2 "$count"))N
  rm -rf "$dir" && mkdir -p "$dir"
  local t0 t1
  t0=$(now)
  (cd "$dir" && /usr/bin/time -f %M -o peak.txt taskset -c "$core" \
    "$root/build/bin/vellimore" "$@" <<<"$keys" >screen.txt 2>err.txt)
  t1=$(now)
  [[ $(head -1 "$dir/screen.txt") == "END" ]] ||
    { echo "the run in $dir did not end normally: $(cat "$dir/err.txt")" >&2; exit 1; }
  awk -v a="$t0" -v b="$t1" -v m="$(cat "$dir/peak.txt")" 'BEGIN { printf "%.4f %d\n", b - a, m }'
}

# unpack_and_list ARCHIVE DIR: the peer, pinned; prints its seconds.
unpack_and_list() {
  local archive=$1 dir=$2
  rm -rf "$dir" && mkdir -p "$dir"
  local t0 t1
  t0=$(now)
  taskset -c "$core" bash -c '
    case "$1" in
      *.tar.xz) tar -xJf "$1" -C "$2" ;;
      *.7z) 7zz x -bd -bso0 -o"$2" "$1" ;;
    esac
    for img in "$2"/disk*.img; do mdir -/ -i "$img" :: >/dev/null; done' _ "$archive" "$dir"
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }'
}

# measure NAME COUNT RUNS: both archives of the set against their peers.
measure() {
  local name=$1 count=$2 n=$3 set="$work/$1"
  make_set "$name" "$count"
  local kind
  for kind in tar.xz 7z; do
    local archive="$set/disks.$kind" ours=() theirs=() peaks=()
    catalogue "$set/ours" "$count" "$archive" >/dev/null  # warm the caches
    unpack_and_list "$archive" "$set/peer" >/dev/null
    for ((run = 0; run < n; run++)); do
      read -r t m < <(catalogue "$set/ours" "$count" "$archive")
      cmp -s "$set/raw/CAT.CAT" "$set/ours/CAT.CAT" ||
        { echo "the catalogue of $archive differs from the raw images'" >&2; exit 1; }
      ours+=("$t") peaks+=("$m")
      theirs+=("$(unpack_and_list "$archive" "$set/peer")")
    done
    local goal=0.9 tool="tar -xJf"
    [[ $kind == 7z ]] && goal=1.0 tool="7zz x"
    awk -v v="$(median "${ours[@]}")" -v p="$(median "${theirs[@]}")" -v n="$n" \
      -v peak="$(printf '%s\n' "${peaks[@]}" | sort -n | tail -1)" -v c="$count" \
      -v k="$kind" -v t="$tool" -v g="$goal" \
      -v mib="$(( $(du -cb "$set/images"/disk*.img | tail -1 | cut -f1) >> 20 ))" 'BEGIN {
      printf "%d floppies (%d MiB) in one .%s:\n", c, mib, k
      printf "  %-26s %.3f s (median of %d)\n", "vellimore:", v, n
      printf "  %-26s %.3f s (median of %d)\n", t " + mdir -/ each:", p, n
      printf "  %-26s %.3f (goal: at most %.1f)\n", "ratio:", v / p, g
      printf "  %-26s %.1f MiB (the largest of %d; goal: at most 80 MiB)\n", "vellimore peak memory:",
        peak / 1024, n }'
  done
}

# SETS picks the sets measured: "200 1g" by default.
for set in ${SETS:-200 1g}; do
  case $set in
    200) measure floppies-200 200 "$runs" ;;
    1g) measure floppies-1g 870 "$large_runs" ;;
  esac
done
