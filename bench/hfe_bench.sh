#!/usr/bin/env bash
# HFE images: 200 720 KB floppies (a root of 20 to 40 files and two
# subdirectories), written by the tests' encoder, catalogued in one
# headless run of the optimised vellimore, against MAME's floptool
# converting each to a raw image and mtools' `mdir -/` listing it; RUNS (11)
# runs of each, interleaved on one processor. Prints the medians and their
# ratio.
source "$(dirname "$0")/common.sh"
build_optimised vellimore make_flux
count=200
work="$root/bench/work/hfe"
mkdir -p "$work"
files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
for i in $(seq 1 40); do printf 'file %d\r\n' "$i" >"$files/FILE$i.TXT"; done
hfes=()
for n in $(seq -w 1 "$count"); do
  img="$work/disk$n.img" hfe="$work/disk$n.hfe"
  if [[ ! -e $hfe ]]; then
    mkfs.fat -C -n "DISK$n" "$img" 720 >/dev/null
    roots=() subs=()
    for i in $(seq 1 $((20 + 10#$n % 21))); do roots+=("$files/FILE$i.TXT"); done
    for i in $(seq 1 $((8 + 10#$n % 8))); do subs+=("$files/FILE$i.TXT"); done
    mmd -i "$img" ::DOCS ::GAMES
    mcopy -i "$img" "${roots[@]}" ::/
    mcopy -i "$img" "${subs[@]}" ::DOCS/
    mcopy -i "$img" "${subs[@]}" ::GAMES/
    "$root/build/bin/make_flux" hfe "$img" "$hfe"
    rm -f "$img"
  fi
  hfes+=("$hfe")
done
taskset -pc "${BENCH_CPU:-$(($(nproc) - 1))}" $$ >/dev/null  # one processor from here on (BENCH_CPU)
args=()
for hfe in "${hfes[@]}"; do args+=(--disk "$hfe"); done
keys=$'\nY\n\n\n0\n'$(printf 'Y%.0s' $(seq 2 "$count"))N
run="$work/run"
rm -rf "$run" && mkdir -p "$run" && cd "$run"
peer() {
  for hfe in "${hfes[@]}"; do
    floptool flopconvert hfe pc "$hfe" peer.img >/dev/null 2>&1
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
  ours+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
  theirs+=("$(awk -v a="$t1" -v b="$t2" 'BEGIN { print b - a }')")
done
v=$(median "${ours[@]}") m=$(median "${theirs[@]}")
echo "HFE images:       $count of 720 KB disks ($(wc -l <CAT.CAT) catalogue lines)"
awk -v v="$v" -v m="$m" -v n="$runs" 'BEGIN {
  printf "vellimore:        %.3f s (median of %d)\nfloptool + mdir -/: %.3f s (median of %d)\nratio vellimore/peer: %.3f\n", v, n, m, n, v / m }'
