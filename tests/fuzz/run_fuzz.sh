#!/usr/bin/env bash
# Fuzzes the disk image reader with libFuzzer for a bounded time (seconds,
# default 60), starting from small images made by mkfs.fat and mtools and the
# hostile images of hostile_images.py. Each input has a limit of 10 seconds
# and 1 GiB, so that slowness and memory growth are findings like crashes.
# A case found is copied into tests/fuzz/regressions/, which the test suite
# replays on every run.
set -euo pipefail
# mkfs.fat lives in /usr/sbin, which a normal user's PATH may lack.
export PATH="$PATH:/usr/sbin:/sbin"
root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds=${1:-60}
bash "$root/scripts/deps.sh" clang libclang-rt-14-dev python3
build="$root/build-fuzz"
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DFUZZ=ON \
  -DBUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target fat_image_fuzz >/dev/null

corpus="$build/corpus"
mkdir -p "$corpus"
export MTOOLS_SKIP_CHECK=1
if [[ -z "$(ls -A "$corpus")" ]]; then
  # Seeds: a FAT12 floppy cut to its first clusters, and the start of a
  # FAT16 volume, both with a subdirectory and a file.
  echo hello >"$build/hello.txt"
  rm -f "$build/seed12.img" "$build/seed16.img"
  mkfs.fat -C -F 12 "$build/seed12.img" 160 >/dev/null
  mkfs.fat -C -F 16 -s 1 "$build/seed16.img" 4200 >/dev/null
  for bits in 12 16; do
    img="$build/seed$bits.img"
    mmd -i "$img" ::DIR
    mcopy -i "$img" "$build/hello.txt" ::DIR/HELLO.TXT
    mcopy -i "$img" "$build/hello.txt" ::ROOT.TXT
    head -c 65536 "$img" >"$corpus/seed$bits"
  done
  python3 "$root/tests/fuzz/hostile_images.py" "$corpus"
fi
mkdir -p "$root/tests/fuzz/regressions"
cd "$build"
status=0
./bin/fat_image_fuzz "$corpus" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
  -rss_limit_mb=1024 -artifact_prefix="$build/" || status=$?
for crash in "$build"/crash-* "$build"/timeout-* "$build"/oom-* "$build"/slow-unit-*; do
  [[ -e "$crash" ]] || continue
  cp "$crash" "$root/tests/fuzz/regressions/"
  echo "kept $(basename "$crash") in tests/fuzz/regressions/"
done
exit "$status"
