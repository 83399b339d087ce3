#!/usr/bin/env bash
# Flux images: a 2-revolution SCP of a 1.44 MB floppy (written by the tests'
# encoder from a disk of make_images.sh), decoded whole by the plain decoder
# of flux_rate (every track's first revolution through the PLL, the sync
# search and the CRCs: the yardstick, with its rate in transitions a
# second), and catalogued by the optimised vellimore, which decodes only
# the tracks the catalogue reads; RUNS (11) runs of each, interleaved on one
# processor. Prints the medians, their ratio, the decoding rate and
# vellimore's peak memory.
source "$(dirname "$0")/common.sh"
build_optimised vellimore make_flux flux_rate
floppy_images 1
work="$root/bench/work/flux"
mkdir -p "$work"
scp="$work/disk.scp"
[[ -e $scp ]] || "$root/build/bin/make_flux" scp "${images[0]}" "$scp" 2
taskset -pc "${BENCH_CPU:-$(($(nproc) - 1))}" $$ >/dev/null  # one processor from here on (BENCH_CPU)
keys=$'\nY\n\n\n0\nN'
run="$work/run"
rm -rf "$run" && mkdir -p "$run" && cd "$run"
"$root/build/bin/vellimore" "$scp" <<<"$keys" >/dev/null 2>&1  # warm the page cache
ours=() theirs=() rates=()
for ((i = 0; i < runs; i++)); do
  rm -f CAT.CAT
  t0=$(now)
  "$root/build/bin/vellimore" "$scp" <<<"$keys" >screen.txt 2>/dev/null
  t1=$(now)
  "$root/build/bin/flux_rate" "$scp" >rate.txt
  t2=$(now)
  [[ $(head -1 screen.txt) == "END" ]] || { echo "the run did not end normally"; exit 1; }
  ours+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
  theirs+=("$(awk -v a="$t1" -v b="$t2" 'BEGIN { print b - a }')")
  rates+=("$(awk '/million transitions/ { print $(NF - 4) }' rate.txt)")
done
peak=$(/usr/bin/time -f %M "$root/build/bin/vellimore" "$scp" <<<"$keys" 2>&1 >/dev/null | tail -1)
v=$(median "${ours[@]}") p=$(median "${theirs[@]}") r=$(median "${rates[@]}")
echo "SCP:              $(du -m "$scp" | cut -f1) MB, 2 revolutions ($(wc -l <CAT.CAT) catalogue lines)"
grep -E "^(transitions|good sectors)" rate.txt
awk -v v="$v" -v p="$p" -v n="$runs" -v r="$r" -v m="$peak" 'BEGIN {
  printf "vellimore:        %.3f s (median of %d)\nwhole-disk decoder: %.3f s (median of %d)\n", v, n, p, n
  printf "ratio vellimore/decoder: %.3f\n", v / p
  printf "decoding rate:    %.1f million transitions a second (PLL and sector decoder, one core)\n", r
  printf "vellimore peak memory: %.1f MiB\n", m / 1024 }'
