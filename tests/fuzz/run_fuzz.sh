#!/usr/bin/env bash
# Fuzzes one reader with libFuzzer for a bounded time: run_fuzz.sh TARGET
# SECONDS, TARGET being fat (the FAT reader; the default), imd, td0, cqm,
# dc42, skf, msa, d88 or fdi (the sector-image readers: ImageDisk, Teledisk,
# CopyQM, DiskCopy 4.2, SaveDskF, Atari MSA, D88, PC-98 FDI), zip (the zip reader), deflate64 (its Deflate64
# inflater alone, seeded with 7-Zip's streams), sevenzip (the reader of 7z
# headers and its LZMA decoder), fields (the reader of sequential input
# files), keys (the decoder of a scripted key stream),
# vhd (the reader of VHD disks),
# hfe, scp, kryoflux, dfi, f86, hxcmfm, dmk or mfi (the track and flux readers;
# mfiwords: the MFI reader on a track's unpacked words)
# or pll (the PLL and the sector decoder), SECONDS 60 by default. The seeds are small
# images made with mkfs.fat, mtools and dsktrans, and the hostile images of
# hostile_images.py. Each input has a limit of 10 seconds and 1 GiB (the
# track and flux readers: inputs of up to 4 MiB, 512 MiB), so that
# slowness and memory growth are findings like crashes. A case found is
# copied into tests/fuzz/regressions/TARGET/, which the suite replays.
set -euo pipefail
# mkfs.fat lives in /usr/sbin, which a normal user's PATH may lack.
export PATH="$PATH:/usr/sbin:/sbin"
root="$(cd "$(dirname "$0")/../.." && pwd)"
target=${1:-fat}
seconds=${2:-60}
case "$target" in
  fat) binary=fat_image_fuzz ;;
  imd | td0 | cqm | dc42 | skf | msa | d88 | fdi | zip | deflate64 | sevenzip | fields | keys | vhd) binary=${target}_fuzz ;;
  hfe | scp | kryoflux | dfi | f86 | hxcmfm | dmk | mfi | mfiwords | pll) binary=${target}_fuzz tracks=1 ;;
  *)
    echo "usage: run_fuzz.sh [fat|imd|td0|cqm|dc42|skf|msa|d88|fdi|zip|deflate64|sevenzip|fields|keys|vhd|hfe|scp|kryoflux|dfi|f86|hxcmfm|dmk|mfi|mfiwords|pll]" \
      "[SECONDS]" >&2
    exit 2
    ;;
esac
bash "$root/scripts/deps.sh" test clang libclang-rt-14-dev python3
build="$root/build-fuzz"
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DFUZZ=ON \
  -DBUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(( $(nproc) < 6 ? $(nproc) : 6 ))" --target "$binary" >/dev/null
[[ -n ${tracks:-} ]] && cmake --build "$build" -j"$(( $(nproc) < 6 ? $(nproc) : 6 ))" --target track_seeds >/dev/null

corpus="$build/corpus-$target"
mkdir -p "$corpus"
# mtools stamps the seeds with SOURCE_DATE_EPOCH in place of the time of
# day (1993-06-01 12:00 UTC), and mkfs.fat --invariant fixes its own.
export MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=738936000 TZ=UTC
if [[ -z "$(ls -A "$corpus")" ]]; then
  if [[ $target == fat ]]; then
    # A FAT12 floppy cut to its first clusters, and the start of a FAT16
    # volume, both with a subdirectory and a file.
    echo hello >"$build/hello.txt"
    rm -f "$build/seed12.img" "$build/seed16.img"
    mkfs.fat --invariant -C -F 12 "$build/seed12.img" 160 >/dev/null
    mkfs.fat --invariant -C -F 16 -s 1 "$build/seed16.img" 4200 >/dev/null
    for bits in 12 16; do
      img="$build/seed$bits.img"
      mmd -i "$img" ::DIR
      mcopy -i "$img" "$build/hello.txt" ::DIR/HELLO.TXT
      mcopy -i "$img" "$build/hello.txt" ::ROOT.TXT
      head -c 65536 "$img" >"$corpus/seed$bits"
    done
    python3 "$root/tests/fuzz/hostile_images.py" "$corpus"
  elif [[ -n ${tracks:-} ]]; then
    # The first cylinder of a 160 KB floppy in the target's container.
    echo hello >"$build/hello.txt"
    rm -f "$build/seed160.img"
    mkfs.fat --invariant -C -g 1/8 -f 2 -r 64 -s 1 "$build/seed160.img" 160 >/dev/null
    mcopy -i "$build/seed160.img" "$build/hello.txt" ::HELLO.TXT
    if [[ $target == mfiwords ]]; then
      cp "$root/tests/fuzz/regressions/mfiwords"/* "$corpus/"
    elif [[ $target == mfi ]]; then
      # MAME's floptool writes the image (the encoder writes no MFI), cut
      # here to its first track.
      floptool flopconvert pc mfi "$build/seed160.img" "$build/seed160.mfi" >/dev/null
      python3 "$root/tests/fuzz/first_mfi_track.py" "$build/seed160.mfi" "$corpus/seed.mfi"
      cp "$root/tests/fuzz/regressions/mfi"/* "$corpus/"
    else
      "$build/bin/track_seeds" "$build/seed160.img" "$build/track-seeds"
      cp "$build/track-seeds/$target"/* "$corpus/"
    fi
    cp "$root/tests/fuzz/regressions/$target"/* "$corpus/" 2>/dev/null || true
  elif [[ $target == vhd ]]; then
    # A FAT volume of 64 KiB as qemu-img writes it, fixed and dynamic, the
    # dynamic one cut after its one block (its copy of the footer at its
    # start serves).
    echo hello >"$build/hello.txt"
    rm -f "$build/seed64.img"
    mkfs.fat --invariant -C "$build/seed64.img" 64 >/dev/null
    mmd -i "$build/seed64.img" ::DIR
    mcopy -i "$build/seed64.img" "$build/hello.txt" ::DIR/HELLO.TXT
    qemu-img convert -f raw -O vpc -o subformat=fixed "$build/seed64.img" "$corpus/seed-fixed"
    qemu-img convert -f raw -O vpc -o subformat=dynamic "$build/seed64.img" "$build/seed64.vhd"
    head -c 80000 "$build/seed64.vhd" >"$corpus/seed-dynamic"
    cp "$root/tests/fuzz/regressions/vhd"/* "$corpus/"
  elif [[ $target == keys || $target == sevenzip ]]; then
    cp "$root/tests/fuzz/regressions/$target"/* "$corpus/"
  elif [[ $target == deflate64 ]]; then
    bash "$root/tests/fuzz/deflate64_seeds.sh" "$corpus"
    cp "$root/tests/fuzz/regressions/deflate64"/* "$corpus/"
  elif [[ $target == fields ]]; then
    # The kept cases, and catalogue lines past the end of the first 64 KiB
    # block that the reader fills.
    cp "$root/tests/fuzz/regressions/fields"/* "$corpus/"
    awk 'BEGIN { for (i = 1; i <= 2800; i++) printf "F%06d .%03d\\%5d\r\n", i, i % 1000, i % 7 }' \
      >"$corpus/seed-blocks"
  else
    bash "$root/tests/fuzz/sector_seeds.sh" "$build/seeds"
    cp "$build/seeds/$target"/* "$corpus/"
  fi
fi
kept="$root/tests/fuzz/regressions/$target"
mkdir -p "$kept"
cd "$build"
status=0
# A file of fields may cross the reader's first block.
max_len=65536
[[ $target == fields ]] && max_len=140000
# A VHD seed holds a footer, a header, a table and a volume of 64 KiB.
[[ $target == vhd ]] && max_len=131072
# The track and flux readers take inputs of up to 4 MiB (a seed of flux
# holds a whole track), under 512 MiB: whatever a file says, a track costs
# no more than a drive's capture of it.
rss_limit_mb=1024
if [[ -n ${tracks:-} ]]; then
  max_len=$((4 << 20))
  rss_limit_mb=512
fi
"./bin/$binary" "$corpus" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
  -rss_limit_mb="$rss_limit_mb" -malloc_limit_mb="$rss_limit_mb" \
  -artifact_prefix="$build/$target-" || status=$?
for found in "$build/$target"-crash-* "$build/$target"-timeout-* "$build/$target"-oom-* \
  "$build/$target"-slow-unit-*; do
  [[ -e "$found" ]] || continue
  cp "$found" "$kept/"
  echo "kept $(basename "$found") in tests/fuzz/regressions/$target/"
done
exit "$status"
