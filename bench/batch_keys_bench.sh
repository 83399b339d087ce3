#!/usr/bin/env bash
# A batch run of 200 floppy images against the headless dialogue given the
# same answers as keys, both of the optimised vellimore; RUNS (11) runs of
# each, interleaved on one processor; prints the medians, their ratio and its
# goal. The two catalogues are compared byte for byte first.
source "$(dirname "$0")/common.sh"
build_optimised vellimore
floppy_images 200
pin_here
# Title, automatic numbering on, labels off, no label names, seed 0; then
# "Y" for every disk but the last.
keys=$'\nY\n\n\n0\n'$(printf 'Y%.0s' $(seq 2 "${#images[@]}"))N
run="$root/bench/work/batch-keys-run"
rm -rf "$run" && mkdir -p "$run/keys" "$run/batch"
keyed() { (cd "$run/keys" && rm -f CAT.CAT && "$root/build/bin/vellimore" "${images[@]}" <<<"$keys" >screen.txt 2>/dev/null); }
batch() { (cd "$run/batch" && rm -f CAT.CAT && "$root/build/bin/vellimore" --batch "${images[@]}" 2>/dev/null); }
keyed && batch  # warm the page cache
[[ $(head -1 "$run/keys/screen.txt") == "END" ]] || { echo "the keyed run did not end normally"; exit 1; }
cmp -s "$run/keys/CAT.CAT" "$run/batch/CAT.CAT" || { echo "the catalogues differ"; exit 1; }
ours=() theirs=()
for ((i = 0; i < runs; i++)); do
  t0=$(now); batch; t1=$(now); keyed; t2=$(now)
  ours+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
  theirs+=("$(awk -v a="$t1" -v b="$t2" 'BEGIN { print b - a }')")
done
b=$(median "${ours[@]}") k=$(median "${theirs[@]}")
echo "images:           ${#images[@]} ($(wc -l <"$run/batch/CAT.CAT") catalogue lines, the same in both)"
awk -v b="$b" -v k="$k" -v n="$runs" 'BEGIN {
  printf "--batch:          %.3f s (median of %d)\nkeys, headless:   %.3f s (median of %d)\nratio batch/keys: %.3f (goal: <= 1.05)\n", b, n, k, n, b / k }'
