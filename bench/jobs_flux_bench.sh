#!/usr/bin/env bash
# -j 8 against -j 1: COUNT (1,000) three-revolution SCP captures of 1.44 MB
# and 720 KB floppies (20 written by the tests' encoder from disks of
# make_images.sh, each given under COUNT / 20 names by hard links), every
# sector of each checked by --check-sectors and every disk catalogued, in
# one headless run of the optimised vellimore for each number of jobs. The
# two runs must write and say the same. Prints the seconds of each, their
# ratio and its goal (at least 6 times faster), and the machine's load
# before and after (the cores are shared: a busy machine lowers the ratio).
source "$(dirname "$0")/common.sh"
build_optimised vellimore make_flux
count=${COUNT:-1000}
floppy_images 20
flux="$root/bench/work/check_sectors"
mkdir -p "$flux"
scps=()
for img in "${images[@]}"; do
  scp="$flux/$(basename "$img" .img).scp"
  [[ -e $scp ]] || "$root/build/bin/make_flux" scp "$img" "$scp" 3
  scps+=("$scp")
done
work=$(mktemp -d "$root/bench/work/jobs_flux.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/disks"
names=()
for n in $(seq 1 "$count"); do
  name="d$(printf '%05d' "$n").scp"
  ln "${scps[(n - 1) % 20]}" "$work/disks/$name"
  names+=("../disks/$name")
done
keys=$'\nY\n\n\n0\n'$(printf 'Y%.0s' $(seq 2 "$count"))N
echo "load before: $(uptime)"
seconds=()
for jobs in 1 8; do
  dir="$work/j$jobs"
  mkdir -p "$dir"
  t0=$(now)
  (cd "$dir" && "$root/build/bin/vellimore" -j "$jobs" --check-sectors "${names[@]}" \
    <<<"$keys" >screen.txt 2>err.txt) || { echo "-j $jobs ended with status $?"; tail -3 "$dir/err.txt"; exit 1; }
  t1=$(now)
  seconds+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
done
echo "load after:  $(uptime)"
whole=$(grep -c "every sector can be read" "$work/j1/err.txt" || true)
cmp -s "$work/j1/CAT.CAT" "$work/j8/CAT.CAT" && cmp -s "$work/j1/err.txt" "$work/j8/err.txt" &&
  cmp -s "$work/j1/screen.txt" "$work/j8/screen.txt" || { echo "-j 1 and -j 8 differ"; exit 1; }
echo "SCPs: $count, 3 revolutions; $whole found whole by --check-sectors, the same with -j 8"
awk -v a="${seconds[0]}" -v b="${seconds[1]}" -v n="$count" 'BEGIN {
  printf "vellimore -j 1 --check-sectors: %.3f s (%.1f ms a disk)\n", a, a * 1000 / n
  printf "vellimore -j 8 --check-sectors: %.3f s (%.1f ms a disk)\n", b, b * 1000 / n
  printf "-j 8 against -j 1: %.2f times faster (goal: at least 6)\n", a / b }'
