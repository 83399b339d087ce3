#!/usr/bin/env bash
# D88 files: 200 PC-98 2HD floppies (77 cylinders, 2 heads, 8 sectors of
# 1,024 bytes; a root of 20 to 40 files and two subdirectories) written by a
# small writer here, catalogued in one headless run of the optimised
# vellimore, against MAME's floptool converting each to a raw image and
# mtools' `mdir -/` listing it; RUNS (11) runs of each, interleaved on one
# processor. Prints the medians, their ratio and its goal.
source "$(dirname "$0")/common.sh"
bash "$root/scripts/deps.sh" test python3
build_optimised vellimore
count=200
work="$root/bench/work/d88"
mkdir -p "$work"
files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
for i in $(seq 1 40); do printf 'file %d\r\n' "$i" >"$files/FILE$i.TXT"; done
# d88 RAW OUT: the raw 2HD image as a D88 disk, one track an entry of its
# table of 164.
d88() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
raw = open(sys.argv[1], "rb").read()
head = bytearray(0x2B0)
head[0x1B] = 0x20
body = bytearray()
for t in range(len(raw) // 8192):
    struct.pack_into("<I", head, 0x20 + 4 * t, 0x2B0 + len(body))
    for s in range(8):
        i = t * 8 + s
        body += struct.pack("<BBBBH8xH", t // 2, t % 2, s + 1, 3, 8, 1024)
        body += raw[i * 1024:(i + 1) * 1024]
struct.pack_into("<I", head, 0x1C, 0x2B0 + len(body))
open(sys.argv[2], "wb").write(head + body)
PY
}
d88s=()
for n in $(seq -w 1 "$count"); do
  img="$work/disk$n.hdm" d88="$work/disk$n.d88"
  if [[ ! -e $d88 ]]; then
    mkfs.fat -C -S 1024 -g 2/8 -F 12 -r 192 -s 1 -M 0xFE -n "DISK$n" "$img" 1232 >/dev/null
    roots=() subs=()
    for i in $(seq 1 $((20 + 10#$n % 21))); do roots+=("$files/FILE$i.TXT"); done
    for i in $(seq 1 $((8 + 10#$n % 8))); do subs+=("$files/FILE$i.TXT"); done
    mmd -i "$img" ::DOCS ::GAMES
    mcopy -i "$img" "${roots[@]}" ::/
    mcopy -i "$img" "${subs[@]}" ::DOCS/
    mcopy -i "$img" "${subs[@]}" ::GAMES/
    d88 "$img" "$d88"
    rm -f "$img"
  fi
  d88s+=("$d88")
done
taskset -pc "${BENCH_CPU:-$(($(nproc) - 1))}" $$ >/dev/null  # one processor from here on (BENCH_CPU)
args=()
for d88 in "${d88s[@]}"; do args+=(--disk "$d88"); done
keys=$'\nY\n\n\n0\n'$(printf 'Y%.0s' $(seq 2 "$count"))N
run="$work/run"
rm -rf "$run" && mkdir -p "$run" && cd "$run"
peer() {
  for d88 in "${d88s[@]}"; do
    floptool flopconvert d88 pc98 "$d88" peer.img >/dev/null 2>&1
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
echo "D88 files:        $count of PC-98 2HD disks ($(wc -l <CAT.CAT) catalogue lines)"
awk -v v="$v" -v m="$m" -v n="$runs" 'BEGIN {
  printf "vellimore:        %.3f s (median of %d)\nfloptool + mdir -/: %.3f s (median of %d)\nratio vellimore/peer: %.3f (goal: at most 0.1)\n", v, n, m, n, v / m }'
