# Shared by the benchmarks; source it. Sets `root`, installs what the build
# lacks, and gives the helpers below.
set -euo pipefail
# mkfs.fat lives in /usr/sbin, which a normal user's PATH may lack.
export PATH="$PATH:/usr/sbin:/sbin"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/deps.sh" test
# mtools stamps the images with SOURCE_DATE_EPOCH in place of the time of
# day (1993-06-01 12:00 UTC), so that they are the same in every run.
export MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=738936000 TZ=UTC

now() { date +%s.%N; }

# build_optimised TARGET...: the Release build in build/, as it is measured.
build_optimised() {
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build" -j"$(( $(nproc) < 6 ? $(nproc) : 6 ))" --target "$@" >/dev/null
}

# floppy_images N: makes N floppy images once and lists them in `images`.
floppy_images() {
  bash "$root/bench/make_images.sh" "$root/bench/work/images" "$1"
  # Exactly those N: another benchmark's fewer images (disk1.img) may lie
  # beside them.
  images=()
  for n in $(seq -w 1 "$1"); do images+=("$root/bench/work/images/disk$n.img"); done
}

# mdir_all: mtools' `mdir -/` of every image in `images`, one process each.
mdir_all() {
  for img in "${images[@]}"; do mdir -/ -i "$img" :: >/dev/null; done
}

# timed_catalogue DIR DISK...: one headless run of the optimised vellimore in
# DIR, fed the keys in `keys`; prints its seconds, and stops the benchmark
# when the run does not end normally.
timed_catalogue() {
  local dir=$1
  shift
  rm -rf "$dir" && mkdir -p "$dir"
  local t0 t1
  t0=$(now)
  (cd "$dir" && "$root/build/bin/vellimore" "$@" <<<"$keys" >screen.txt 2>/dev/null)
  t1=$(now)
  [[ $(head -1 "$dir/screen.txt") == "END" ]] || { echo "the run in $dir did not end normally" >&2; exit 1; }
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}

# median NUMBER...: the median of the numbers given.
median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

# Interleaved runs for the medians: RUNS of each command (at least 5).
runs=${RUNS:-11}
(( runs >= 5 )) || runs=5

# pin_here: from here on the script and every command it starts run on one
# processor (the last), so that the pairs compared share a cache and are not
# moved between processors mid-run. Called once the builds are done.
pin_here() {
  if command -v taskset >/dev/null; then taskset -pc "$(($(nproc) - 1))" $$ >/dev/null; fi
}
