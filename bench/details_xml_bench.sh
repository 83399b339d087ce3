#!/usr/bin/env bash
# The details catalogue in DFXML against fiwalk: 200 floppy images of 1.44
# MB (make_images.sh) in one headless run of the optimised vellimore with
# `--details x.xml --hash md5,sha1`, and `fiwalk -X` (which digests with MD5
# and SHA-1 too) on each image, one process an image; RUNS (11) runs of
# each, interleaved, both on one processor. Prints the medians, their ratio
# and its goal.
#   JOBS=8 runs vellimore with `-j 8` on as many processors (fiwalk stays
#   on one): details_xml_jobs_bench.sh.
source "$(dirname "$0")/common.sh"
build_optimised vellimore
jobs=${JOBS:-}
goal=0.25
if [[ -n $jobs ]]; then
  goal=0.05
  if ! "$root/build/bin/vellimore" -j "$jobs" -V >/dev/null 2>&1; then
    echo "vellimore has no -j option in this build: the run with $jobs jobs waits for it"
    exit 0
  fi
fi
command -v fiwalk >/dev/null || { echo "fiwalk (sleuthkit) is not installed"; exit 1; }
images_dir="$root/bench/work/details-images"
ONLY_1440=1 bash "$root/bench/make_images.sh" "$images_dir" 200
images=()
for n in $(seq -w 1 200); do images+=("$images_dir/disk$n.img"); done
keys=$'\nY\n\n\n0\n'$(printf 'Y%.0s' $(seq 2 "${#images[@]}"))N
options=(--details x.xml --hash md5,sha1)
[[ -n $jobs ]] && options=(-j "$jobs" "${options[@]}")
run="$root/bench/work/details-xml-run"
rm -rf "$run" && mkdir -p "$run" && cd "$run"
one_core=$(($(nproc) - 1))
cores=$one_core
if [[ -n $jobs ]]; then
  (( $(nproc) >= jobs )) || { echo "$jobs jobs need $jobs processors; this machine has $(nproc)"; exit 1; }
  cores="$(($(nproc) - jobs))-$one_core"
fi
ours_once() {
  rm -f CAT.CAT x.xml
  taskset -c "$cores" "$root/build/bin/vellimore" "${options[@]}" "${images[@]}" <<<"$keys" \
    >screen.txt 2>err.txt
  [[ $(head -1 screen.txt) == "END" ]] || { echo "the run did not end normally:"; head -3 err.txt; exit 1; }
}
fiwalk_all() {
  for img in "${images[@]}"; do
    rm -f fiwalk.xml
    taskset -c "$one_core" fiwalk -X fiwalk.xml "$img" 2>/dev/null
  done
}
ours_once  # warms the page cache, and is checked
volumes=$(grep -c '<volume' x.xml)
[[ $volumes -eq ${#images[@]} ]] || { echo "x.xml has $volumes volumes for ${#images[@]} images"; exit 1; }
fileobjects=$(grep -c '<fileobject>' x.xml)
ours=() theirs=()
for ((i = 0; i < runs; i++)); do
  t0=$(now)
  ours_once
  t1=$(now)
  fiwalk_all
  t2=$(now)
  ours+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
  theirs+=("$(awk -v a="$t1" -v b="$t2" 'BEGIN { print b - a }')")
done
v=$(median "${ours[@]}") f=$(median "${theirs[@]}")
echo "images:           ${#images[@]} of 1.44 MB ($fileobjects entries in x.xml)"
awk -v v="$v" -v f="$f" -v n="$runs" -v g="$goal" -v j="${jobs:-1}" 'BEGIN {
  printf "vellimore --details x.xml (md5, sha1), %d job(s): %.3f s (median of %d)\n", j, v, n
  printf "fiwalk -X on each image, one core:            %.3f s (median of %d)\n", f, n
  printf "ratio vellimore/fiwalk: %.3f (goal: <= %s)\n", v / f, g }'
