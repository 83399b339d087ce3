#!/usr/bin/env bash
# Catalogues a folder disk of 20,000 long names with accented letters, Greek
# letters and a character the code page lacks (each converted to code page
# 437 for its short name) against a folder of the same 20,000 names in plain
# ASCII, each in one headless run of the optimised vellimore, the median of
# RUNS interleaved runs. Prints the times and the ratio.
source "$(dirname "$0")/common.sh"
build_optimised vellimore
work="$root/bench/work/code-page-names"
# make_folder DIR FORMAT: 20,000 empty files named by the printf FORMAT.
make_folder() {
  [[ -f "$1/.made" ]] && return
  rm -rf "$1" && mkdir -p "$1"
  (cd "$1" && seq 1 20000 | awk -v f="$2" '{ printf f "\n", $1 }' | xargs -d '\n' touch && touch .made)
}
make_folder "$work/ascii" "Cafe creme ou the a la menthe %d, Omega e.text"
make_folder "$work/accented" "Café crème où thé à la menthe %d, Ωmega €.text"
run="$work/run"
catalogue() {  # DISK: seconds of one run, which must end normally
  rm -rf "$run" && mkdir -p "$run"
  local t0 t1
  t0=$(now)
  (cd "$run" && printf '\n\n\n\n1\nN' | "$root/build/bin/vellimore" --disk "$1" >screen.txt 2>err.txt)
  t1=$(now)
  [[ $(head -1 "$run/screen.txt") == "END" ]] || { echo "the run on $1 did not end normally" >&2; exit 1; }
  [[ $(wc -l <"$run/CAT.CAT") -eq 20000 ]] || { echo "$1: not 20000 catalogue lines" >&2; exit 1; }
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}
pin_here
catalogue "$work/accented" >/dev/null  # warm the caches
ascii=() accented=()
for ((i = 0; i < runs; ++i)); do
  ascii+=("$(catalogue "$work/ascii")")
  accented+=("$(catalogue "$work/accented")")
done
a=$(median "${ascii[@]}") c=$(median "${accented[@]}")
# The short names hold the code page's É (144).
grep -q -a $'\x90' "$run/CAT.CAT" || { echo "no code page 437 letter in the catalogue" >&2; exit 1; }
echo "20,000 ASCII names:    $a s"
echo "20,000 accented names: $c s"
awk -v a="$a" -v c="$c" 'BEGIN { printf "ratio accented/ASCII: %.2f\n", c / a }'
