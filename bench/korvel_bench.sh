#!/usr/bin/env bash
# Converts a catalogue of 1,000,000 lines with the optimised korvel, headless,
# against the write floor (bench/write_floor: the same number of one-line
# writes and nothing else), RUNS (11) runs of each interleaved on one
# processor, and once with an awk one-liner; checks that the outputs are
# identical and prints the medians, the ratios and korvel's peak memory.
source "$(dirname "$0")/common.sh"
command -v /usr/bin/time >/dev/null || { sudo=(); [[ $(id -u) -ne 0 ]] && sudo=(sudo);
  "${sudo[@]}" apt-get install -y -qq time </dev/null; }
build_optimised korvel write_floor

work="$root/bench/work/korvel"
rm -rf "$work" && mkdir -p "$work" && cd "$work"
lines=${LINES_IN_CATALOGUE:-1000000}
# Half root entry lines (name field, "\", disk number: 18 characters), half
# subdirectory entry lines (name field, "\" and the 8-character subdirectory
# field, disk number: 26 characters), as the cataloguer writes them.
awk -v n="$lines" 'BEGIN {
  for (i = 1; i <= n; i++) {
    d = sprintf("%5d", int(i / 100) % 100000)
    name = sprintf("F%06d .%03d", i % 1000000, i % 1000)
    if (i % 2 == 0) printf "%s\\DIR%05d%s\r\n", name, i % 100000, d
    else printf "%s\\%s\r\n", name, d
  }
}' >CAT.CAT
pin_here

t0=$(now)
/usr/bin/time -f "%M" -o korvel.mem "$root/build/bin/korvel" <<<$'cat.cat\nkorvel.out' >screen.txt
t1=$(now)
awk -F, 'BEGIN { RS = "\r\n"; fill[0] = ""; for (k = 1; k <= 16; k++) fill[k] = fill[k - 1] "-" }
{
  for (i = 1; i <= NF; i++) {
    f = $i; sub(/^ +/, "", f); n = length(f)
    if (n >= 17) printf "%s%s%s  %s\r\n", substr(f, 1, 12), fill[33 - n], substr(f, 13, n - 17), substr(f, n - 4)
  }
}' CAT.CAT >awk.out
t2=$(now)

# One write per line and nothing else: what the one-write-per-line promise
# costs on this file system by itself. Interleaved with korvel, on one
# processor.
ks=() fs=()
for ((run = 0; run < runs; run++)); do
  t3=$(now)
  "$root/build/bin/korvel" <<<$'cat.cat\nkorvel.out' >/dev/null
  t4=$(now)
  "$root/build/bin/write_floor" floor.out "$lines"
  t5=$(now)
  ks+=("$(awk -v a="$t3" -v b="$t4" 'BEGIN { print b - a }')")
  fs+=("$(awk -v a="$t4" -v b="$t5" 'BEGIN { print b - a }')")
done
korvel_median=$(median "${ks[@]}") floor_median=$(median "${fs[@]}")
pairs=()
for ((run = 0; run < runs; run++)); do
  pairs+=("$(awk -v k="${ks[run]}" -v f="${fs[run]}" 'BEGIN { print k / f }')")
done
pair_median=$(median "${pairs[@]}")

cmp -s KORVEL.OUT awk.out || { echo "outputs differ"; exit 1; }
awk_s=$(awk -v a="$t2" -v b="$t1" 'BEGIN{print a-b}')
korvel_s=$(awk -v a="$t1" -v b="$t0" 'BEGIN{print a-b}')
echo "catalogue lines:   $lines ($(wc -l <KORVEL.OUT) written, outputs identical)"
printf 'korvel headless:   %.3f s\n' "$korvel_s"
printf 'awk one-liner:     %.3f s\n' "$awk_s"
awk -v k="$korvel_median" -v f="$floor_median" -v n="$runs" 'BEGIN {
  printf "korvel, median of %d:      %.3f s\nwrite floor, median of %d: %.3f s (one write per line, nothing else)\n", n, k, n, f
  printf "ratio korvel/floor:       %.3f (goal: at most 1.05)\n", k / f }'
printf 'median of the pairs\x27 ratios: %.3f\n' "$pair_median"
awk -v k="$korvel_s" -v a="$awk_s" 'BEGIN { printf "ratio korvel/awk:  %.2f\n", k / a }'
echo "korvel peak memory: $(($(cat korvel.mem) / 1024)) MiB ($(cat korvel.mem) KiB)"
