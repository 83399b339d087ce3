#!/usr/bin/env bash
# vellimore cataloguing a host folder as its disk, against `find DIR -ls` on
# the same folder: 10,000 files in 100 folders, the root holding the 100
# folders. Then folder disks of 1,000 and 4,000 empty subdirectories, whose
# catalogue runs should take time in proportion to their number. Every
# command runs on processor 1 (taskset -c 1); RUNS (11) interleaved runs of
# each; prints the medians and their ratios.
source "$(dirname "$0")/common.sh"
build_optimised vellimore
work="$root/bench/work/host-folder"
mkdir -p "$work"
# make_folder DIR SUBDIRS FILES_IN_EACH: a folder of SUBDIRS folders of
# FILES_IN_EACH files each, named in lower case as host files usually are.
make_folder() {
  local dir=$1 subdirs=$2 each=$3
  [[ -f "$dir.done" ]] && return
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && seq -f "dir%04g" 1 "$subdirs" | xargs mkdir)
  if ((each > 0)); then
    for d in "$dir"/dir*; do (cd "$d" && seq -f "file%04g.txt" 1 "$each" | xargs touch); done
  fi
  touch "$dir.done"
}
make_folder "$work/files" 100 100
make_folder "$work/subdirs-1000" 1000 0
make_folder "$work/subdirs-4000" 4000 0
keys=$'\n\n\n\n1\nN'
run="$work/run"
# catalogue DIR: the seconds of one headless catalogue run of DIR, checked.
catalogue() {
  local t0 t1
  rm -f "$run/CAT.CAT"
  t0=$(now)
  taskset -c 1 "$root/build/bin/vellimore" "$1" <<<"$keys" >"$run/screen.txt" 2>/dev/null
  t1=$(now)
  [[ $(head -1 "$run/screen.txt") == "END" ]] || { echo "the run on $1 did not end normally" >&2; exit 1; }
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }'
}
# find_ls DIR: the seconds of `find DIR -ls`.
find_ls() {
  local t0 t1
  t0=$(now)
  taskset -c 1 find "$1" -ls >/dev/null
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }'
}
rm -rf "$run" && mkdir -p "$run" && cd "$run"
catalogue "$work/files" >/dev/null  # warm the page cache
find_ls "$work/files" >/dev/null
lines=$(wc -l <CAT.CAT)
ours=() theirs=() small=() large=()
for ((i = 0; i < runs; i++)); do
  ours+=("$(catalogue "$work/files")")
  theirs+=("$(find_ls "$work/files")")
  small+=("$(catalogue "$work/subdirs-1000")")
  large+=("$(catalogue "$work/subdirs-4000")")
done
v=$(median "${ours[@]}") f=$(median "${theirs[@]}")
s=$(median "${small[@]}") l=$(median "${large[@]}")
awk -v v="$v" -v f="$f" -v n="$lines" -v s="$s" -v l="$l" -v r="$runs" 'BEGIN {
  printf "10,000 files in 100 folders: %d catalogue lines (medians of %d runs)\n", n, r
  printf "vellimore:   %.3f s\nfind -ls:    %.3f s\nratio vellimore/find: %.3f\n", v, f, v / f
  printf "catalogue of 1,000 empty subdirectories: %.3f s, of 4,000: %.3f s, ratio %.2f\n", s, l, l / s }'
