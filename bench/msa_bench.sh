#!/usr/bin/env bash
# Atari MSA files: 200 720 KB floppies (a root of 20 to 40 files and two
# subdirectories) packed by Hatari's hmsa, catalogued in one headless run of
# the optimised vellimore, against hmsa unpacking each to a raw image and
# mtools' `mdir -/` listing it; RUNS (11) runs of each, interleaved on one
# processor. Prints the medians, their ratio and its goal.
source "$(dirname "$0")/common.sh"
build_optimised vellimore
count=200
work="$root/bench/work/msa"
mkdir -p "$work"
files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
for i in $(seq 1 40); do printf 'file %d\r\n' "$i" >"$files/FILE$i.TXT"; done
msas=()
for n in $(seq -w 1 "$count"); do
  st="$work/disk$n.st" msa="$work/disk$n.msa"
  if [[ ! -e $msa ]]; then
    mkfs.fat -C -n "DISK$n" "$st" 720 >/dev/null
    roots=() subs=()
    for i in $(seq 1 $((20 + 10#$n % 21))); do roots+=("$files/FILE$i.TXT"); done
    for i in $(seq 1 $((8 + 10#$n % 8))); do subs+=("$files/FILE$i.TXT"); done
    mmd -i "$st" ::DOCS ::GAMES
    mcopy -i "$st" "${roots[@]}" ::/
    mcopy -i "$st" "${subs[@]}" ::DOCS/
    mcopy -i "$st" "${subs[@]}" ::GAMES/
    # hmsa ends with status 1 also when it has written the file.
    (cd "$work" && hmsa "$st" >/dev/null) || [[ -s $msa ]]
    rm -f "$st"
  fi
  msas+=("$msa")
done
taskset -pc "${BENCH_CPU:-$(($(nproc) - 1))}" $$ >/dev/null  # one processor from here on (BENCH_CPU)
args=()
for msa in "${msas[@]}"; do args+=(--disk "$msa"); done
keys=$'\nY\n\n\n0\n'$(printf 'Y%.0s' $(seq 2 "$count"))N
run="$work/run"
rm -rf "$run" && mkdir -p "$run" && cd "$run"
peer() {
  for msa in "${msas[@]}"; do
    cp "$msa" peer.msa
    hmsa peer.msa >/dev/null 2>&1 || true
    mdir -/ -i peer.st :: >/dev/null
    rm -f peer.msa peer.st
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
echo "MSA files:        $count of 720 KB disks ($(wc -l <CAT.CAT) catalogue lines)"
awk -v v="$v" -v m="$m" -v n="$runs" 'BEGIN {
  printf "vellimore:        %.3f s (median of %d)\nhmsa + mdir -/:   %.3f s (median of %d)\nratio vellimore/peer: %.3f (goal: at most 0.1)\n", v, n, m, n, v / m }'
