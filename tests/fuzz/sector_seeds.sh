#!/usr/bin/env bash
# Writes seeds for the fuzz targets of the sector-image readers and the zip
# reader into OUT/imd, OUT/td0, OUT/cqm, OUT/dc42 and OUT/zip: images made
# with dsktrans from small FAT images, DiskCopy 4.2 images written here
# around them, variants that reach the other paths of each reader
# (Teledisk's two compressed forms, damaged record types, a Macintosh disk,
# cut files), and small zips of images, stored and deflated.
set -euo pipefail
export PATH="$PATH:/usr/sbin:/sbin" MTOOLS_SKIP_CHECK=1
out=$(mkdir -p "$1" && cd "$1" && pwd)
mkdir -p "$out/imd" "$out/td0" "$out/cqm" "$out/dc42" "$out/zip"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
seq 1 200 >TEXT.TXT
printf 'abababababababababababababab%.0s' $(seq 1 20) >RUNS.DAT
mkfs.fat -C -g 1/8 small.img 160 >/dev/null
mmd -i small.img ::SUB
mcopy -i small.img TEXT.TXT RUNS.DAT ::/
mcopy -i small.img TEXT.TXT ::SUB/
for type in imd:imd tele:td0 copyqm:cqm; do
  dsktrans -itype raw -otype "${type%%:*}" small.img "seed.${type##*:}" >/dev/null 2>&1
  cp "seed.${type##*:}" "$out/${type##*:}/seed-160k"
  head -c 2000 "seed.${type##*:}" >"$out/${type##*:}/seed-cut"
done
head -c 20000 small.img >cut.img
zip -q -0 "$out/zip/seed-stored" cut.img TEXT.TXT
zip -q -9 "$out/zip/seed-deflated" small.img seed.imd
# A DiskCopy 4.2 file must fit the fuzzer's 64 KiB whole: a disk of 64 sectors.
mformat -C -i tiny.img -t 4 -h 2 -s 8 -r 1 :: >/dev/null
mcopy -i tiny.img TEXT.TXT ::/
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
def crc16(b):
    c = 0
    for x in b:
        c ^= x << 8
        for _ in range(8):
            c = ((c << 1) ^ 0xA097) & 0xFFFF if c & 0x8000 else (c << 1) & 0xFFFF
    return c
td = bytearray(open(f"{out}/td0/seed-160k", "rb").read())
for version, name in ((21, "seed-lzh"), (11, "seed-lzw")):
    v = bytearray(td)
    v[0:2] = b"td"
    v[4] = version
    struct.pack_into("<H", v, 10, crc16(v[:10]))
    open(f"{out}/td0/{name}", "wb").write(v)
imd = bytearray(open(f"{out}/imd/seed-160k", "rb").read())
p = imd.index(0x1A) + 1
# The first track's first records: unavailable, data error, deleted mark.
n = imd[p + 3]
q = p + 5 + n
for t in (0x05, 0x07):
    imd[q] = t
    q += 1 + (512 if imd[q] % 2 else 1)
open(f"{out}/imd/seed-damaged", "wb").write(imd)

def diskcopy(data, encoding):
    total = 0
    for i in range(0, len(data), 2):
        total = (total + (data[i] << 8 | data[i + 1])) & 0xFFFFFFFF
        total = (total >> 1 | total << 31) & 0xFFFFFFFF
    name = b"-not a Macintosh disk"
    head = bytes([len(name) + 1]) + name.ljust(63, b"\0")
    return head + struct.pack(">IIIIBBH", len(data), 0, total, 0, encoding, 2, 0x100) + data
tiny = open("tiny.img", "rb").read()
open(f"{out}/dc42/seed-64-sectors", "wb").write(diskcopy(tiny, 2))
open(f"{out}/dc42/seed-gcr", "wb").write(diskcopy(tiny[:4096], 1))
PY
