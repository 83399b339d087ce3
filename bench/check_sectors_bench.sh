#!/usr/bin/env bash
# --check-sectors on flux: 20 three-revolution SCPs of 1.44 MB and 720 KB
# floppies (written by the tests' encoder from disks of make_images.sh),
# every sector of each checked by the optimised vellimore in one run
# (`vellimore --check-sectors` on all 20, the dialogue then given no keys),
# against the plain whole-disk decoder: flux_rate's decoding of every
# revolution of every track of each file, through the PLL, the sync search
# and the CRCs at the disk's own rate, as --check-sectors decoded them
# before it stopped at the revolution that makes a track's sectors whole.
# RUNS (11) runs of each, interleaved on one processor. Prints the medians,
# their ratio and the goal (<= 0.5).
source "$(dirname "$0")/common.sh"
build_optimised vellimore make_flux flux_rate
floppy_images 20
work="$root/bench/work/check_sectors"
mkdir -p "$work"
scps=() cells=()
for img in "${images[@]}"; do
  scp="$work/$(basename "$img" .img).scp"
  [[ -e $scp ]] || "$root/build/bin/make_flux" scp "$img" "$scp" 3
  scps+=("$scp")
  if [[ $(stat -c %s "$img") == 737280 ]]; then cells+=(2000); else cells+=(1000); fi
done
pin_here
run="$work/run"
rm -rf "$run" && mkdir -p "$run" && cd "$run"
check() { "$root/build/bin/vellimore" --check-sectors "${scps[@]}" </dev/null 2>&1 >/dev/null | grep -c "every sector can be read" || true; }
decode_all() {
  for i in "${!scps[@]}"; do "$root/build/bin/flux_rate" "${scps[$i]}" "${cells[$i]}" all; done
}
whole=$(check)  # warms the page cache
[[ $whole == "${#scps[@]}" ]] || { echo "--check-sectors found $whole of ${#scps[@]} disks whole"; exit 1; }
ours=() theirs=()
for ((i = 0; i < runs; i++)); do
  t0=$(now)
  check >/dev/null
  t1=$(now)
  decode_all >decoded.txt
  t2=$(now)
  ours+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
  theirs+=("$(awk -v a="$t1" -v b="$t2" 'BEGIN { print b - a }')")
done
good=$(awk '/^good sectors/ { n += $3 } END { print n }' decoded.txt)
v=$(median "${ours[@]}") p=$(median "${theirs[@]}")
echo "SCPs:             ${#scps[@]}, 3 revolutions, $(du -cm "${scps[@]}" | tail -1 | cut -f1) MB"
echo "whole-disk decoder: every revolution of every track, $good good sector copies"
awk -v v="$v" -v p="$p" -v n="$runs" 'BEGIN {
  printf "vellimore --check-sectors: %.3f s (median of %d)\nwhole-disk decoder:        %.3f s (median of %d)\n", v, n, p, n
  printf "ratio: %.3f (goal: <= 0.5)\n", v / p }'
