#!/usr/bin/env bash
# MAME floppy images (MFI): 200 720 KB floppies (a root of 20 to 40 files
# and two subdirectories), written by MAME's floptool from raw images,
# catalogued in one headless run of the optimised vellimore, against
# floptool converting each back to a raw image and mtools' `mdir -/` listing
# it; RUNS (11) runs of each, interleaved on one processor (BENCH_CPU, the
# last by default). The catalogue must equal the one of the raw images.
# Prints the medians and their ratio (goal: at most 0.1).
source "$(dirname "$0")/common.sh"
build_optimised vellimore
count=200
work="$root/bench/work/mfi"
mkdir -p "$work"
files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
for i in $(seq 1 40); do printf 'file %d\r\n' "$i" >"$files/FILE$i.TXT"; done
mfis=() raws=()
for n in $(seq -w 1 "$count"); do
  img="$work/disk$n.img" mfi="$work/disk$n.mfi"
  if [[ ! -e $mfi ]]; then
    rm -f "$img"
    mkfs.fat -C -n "DISK$n" "$img" 720 >/dev/null
    roots=() subs=()
    for i in $(seq 1 $((20 + 10#$n % 21))); do roots+=("$files/FILE$i.TXT"); done
    for i in $(seq 1 $((8 + 10#$n % 8))); do subs+=("$files/FILE$i.TXT"); done
    mmd -i "$img" ::DOCS ::GAMES
    mcopy -i "$img" "${roots[@]}" ::/
    mcopy -i "$img" "${subs[@]}" ::DOCS/
    mcopy -i "$img" "${subs[@]}" ::GAMES/
    floptool flopconvert pc mfi "$img" "$mfi.part" >/dev/null && mv "$mfi.part" "$mfi"
  fi
  mfis+=("$mfi") raws+=("$img")
done
taskset -pc "${BENCH_CPU:-$(($(nproc) - 1))}" $$ >/dev/null  # one processor from here on (BENCH_CPU)
keys=$'\nY\n\n\n0\n'$(printf 'Y%.0s' $(seq 2 "$count"))N
args=() raw_args=()
for mfi in "${mfis[@]}"; do args+=(--disk "$mfi"); done
for img in "${raws[@]}"; do raw_args+=(--disk "$img"); done
run="$work/run"
rm -rf "$run" && mkdir -p "$run/raw" && cd "$run"
(cd raw && "$root/build/bin/vellimore" "${raw_args[@]}" <<<"$keys" >screen.txt 2>/dev/null)
peer() {
  for mfi in "${mfis[@]}"; do
    floptool flopconvert mfi pc "$mfi" peer.img >/dev/null 2>&1
    mdir -/ -i peer.img :: >/dev/null
    rm -f peer.img
  done
}
"$root/build/bin/vellimore" "${args[@]}" <<<"$keys" >/dev/null 2>&1  # warm the page cache
ours=() theirs=()
for ((i = 0; i < runs; i++)); do
  rm -f CAT.CAT
  t0=$(now)
  "$root/build/bin/vellimore" "${args[@]}" <<<"$keys" >screen.txt 2>/dev/null
  t1=$(now)
  peer
  t2=$(now)
  [[ $(head -1 screen.txt) == "END" ]] || { echo "the run did not end normally"; exit 1; }
  cmp -s CAT.CAT raw/CAT.CAT || { echo "the catalogue differs from the raw images'"; exit 1; }
  ours+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
  theirs+=("$(awk -v a="$t1" -v b="$t2" 'BEGIN { print b - a }')")
done
v=$(median "${ours[@]}") m=$(median "${theirs[@]}")
echo "MFI images:       $count of 720 KB disks ($(wc -l <CAT.CAT) catalogue lines)"
awk -v v="$v" -v m="$m" -v n="$runs" 'BEGIN {
  printf "vellimore:          %.3f s (median of %d)\nfloptool + mdir -/: %.3f s (median of %d)\n", v, n, m, n
  printf "ratio vellimore/peer: %.3f (goal: at most 0.1)\n", v / m }'
