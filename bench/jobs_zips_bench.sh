#!/usr/bin/env bash
# -j 8 against -j 1: COUNT (10,000) one-disk zips, each a deflated floppy
# made by make_images.sh (200 images, each zip given under COUNT / 200 names
# by hard links), every entry's CRC-32 checked, catalogued in one headless
# run of the optimised vellimore for each number of jobs; RUNS (3) runs of
# each, interleaved. The runs must write and say the same. Prints the
# median seconds of each, their ratio and its goal (at least 4 times
# faster), and the machine's load before and after (the cores are shared: a
# busy machine lowers the ratio). MODES ("dialogue batch") says which runs
# are timed: the dialogue answered by keys, and --batch.
source "$(dirname "$0")/common.sh"
build_optimised vellimore
count=${COUNT:-10000}
runs=${RUNS:-3}
floppy_images 200
work=$(mktemp -d "$root/bench/work/jobs_zips.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/zips"
for i in $(seq 1 200); do
  (cd "$root/bench/work/images" && zip -q "$work/one$i.zip" "$(basename "${images[i - 1]}")")
done
names=()
for n in $(seq 1 "$count"); do
  name="z$(printf '%05d' "$n").zip"
  ln "$work/one$(((n - 1) % 200 + 1)).zip" "$work/zips/$name"
  names+=("../zips/$name")
done
keys=$'\nY\n\n\n0\n'$(printf 'Y%.0s' $(seq 2 "$count"))N
for mode in ${MODES:-dialogue batch}; do
echo "$mode:"
echo "load before: $(uptime)"
one=() eight=()
for ((r = 0; r < runs; r++)); do
  for jobs in 1 8; do
    dir="$work/j$jobs"
    rm -rf "$dir" && mkdir -p "$dir"
    t0=$(now)
    if [[ $mode == batch ]]; then
      (cd "$dir" && "$root/build/bin/vellimore" -j "$jobs" --batch "${names[@]}" </dev/null \
        >screen.txt 2>err.txt)
    else
      (cd "$dir" && "$root/build/bin/vellimore" -j "$jobs" "${names[@]}" <<<"$keys" \
        >screen.txt 2>err.txt)
    fi || { echo "-j $jobs ended with status $?"; tail -3 "$dir/err.txt"; exit 1; }
    t1=$(now)
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
    if ((jobs == 1)); then one+=("$t"); else eight+=("$t"); fi
  done
  cmp -s "$work/j1/CAT.CAT" "$work/j8/CAT.CAT" && cmp -s "$work/j1/err.txt" "$work/j8/err.txt" &&
    cmp -s "$work/j1/screen.txt" "$work/j8/screen.txt" || { echo "-j 1 and -j 8 differ"; exit 1; }
done
echo "load after:  $(uptime)"
disks=$(grep -c "^vellimore: disk [0-9]*:" "$work/j1/err.txt" || true)
a=$(median "${one[@]}") b=$(median "${eight[@]}")
echo "one-disk zips: $count, $disks catalogued, the same with -j 8"
awk -v a="$a" -v b="$b" -v n="$count" -v r="$runs" 'BEGIN {
  printf "vellimore -j 1: %.3f s (%.3f ms a disk, median of %d)\n", a, a * 1000 / n, r
  printf "vellimore -j 8: %.3f s (%.3f ms a disk, median of %d)\n", b, b * 1000 / n, r
  printf "-j 8 against -j 1: %.2f times faster (goal: at least 4)\n", a / b }'
done
