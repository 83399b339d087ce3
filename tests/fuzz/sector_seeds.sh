#!/usr/bin/env bash
# Writes seeds for the fuzz targets of the sector-image readers and the zip
# reader into OUT/imd, OUT/td0, OUT/cqm, OUT/dc42, OUT/skf, OUT/msa, OUT/d88,
# OUT/fdi and OUT/zip:
# images made with dsktrans from small FAT images, DiskCopy 4.2 and SaveDskF
# images written here around them, variants that reach the other paths of
# each reader (Teledisk's two compressed forms, damaged record types,
# SaveDskF's three forms, cut files), and small archives of images: zips
# stored, deflated and Deflate64, tar, 7z and gzip, and archives inside zips.
set -euo pipefail
# mtools stamps with SOURCE_DATE_EPOCH in place of the time of day.
export PATH="$PATH:/usr/sbin:/sbin" MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=738936000 TZ=UTC
out=$(mkdir -p "$1" && cd "$1" && pwd)
mkdir -p "$out/imd" "$out/td0" "$out/cqm" "$out/dc42" "$out/skf" "$out/zip" "$out/msa" \
  "$out/d88" "$out/fdi"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
seq 1 200 >TEXT.TXT
printf 'abababababababababababababab%.0s' $(seq 1 20) >RUNS.DAT
mkfs.fat --invariant -C -g 1/8 small.img 160 >/dev/null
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
7zz a -bd -bso0 -tzip -mm=Deflate64 "$out/zip/seed-deflate64.zip" small.img TEXT.TXT
# The stream archives the zip target hands to libarchive: tar plain and
# compressed (with a folder entry), 7z, and a lone compressed image.
mkdir -p set/sub && cp cut.img set/ && cp TEXT.TXT set/sub/
tar -C set -cf "$out/zip/seed-tar" .
tar -C set -cJf "$out/zip/seed-tar-xz" .
(cd set && 7zz a -bd -bso0 "$out/zip/seed-7z.7z" cut.img sub)
gzip -c cut.img >"$out/zip/seed-gz"
# Archives inside a zip: a stored zip of a zip (three levels), a deflated
# zip, and a tar.xz beside them.
zip -q -0 inner.zip cut.img TEXT.TXT
zip -q middle.zip inner.zip
zip -q "$out/zip/seed-nested.zip" middle.zip
zip -q -n .none "$out/zip/seed-nested-deflated.zip" inner.zip
tar -cJf inner.tar.xz cut.img
zip -q "$out/zip/seed-nested-tar-xz.zip" inner.tar.xz inner.zip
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

# The disk stored double-stepped: each track on cylinder 2c, with a
# cylinder map of c (and, for the second, a head map) or without maps.
def double_stepped(imd, maps):
    p = imd.index(0x1A) + 1
    out = bytearray(imd[:p])
    while p < len(imd):
        mode, cyl, head, n, size = imd[p:p + 5]
        numbers = imd[p + 5:p + 5 + n]
        q = p + 5 + n
        for m in (0x80, 0x40):
            q += n if head & m else 0
        start = q
        for _ in range(n):
            q += 1 + ((128 << size) if imd[q] % 2 else (1 if imd[q] else 0))
        out += bytes([mode, cyl * 2, head | maps, n, size]) + numbers
        if maps & 0x80:
            out += bytes([cyl]) * n
        if maps & 0x40:
            out += bytes([head & 1]) * n
        out += imd[start:q]
        p = q
    return out
for maps, name in ((0x80, "seed-stepped-maps"), (0xC0, "seed-stepped-both-maps"), (0, "seed-stepped")):
    open(f"{out}/imd/{name}", "wb").write(double_stepped(bytes(imd), maps))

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

def compress(data):
    # The table as the decoder keeps it: the oldest leaf made anew at each
    # code after the first, never written where another code follows.
    parent, byte, uses = [0] * 4096, [0] * 4096, [1] * 257 + [0] * 3839
    first = [max(c - 1, 0) for c in range(4096)]
    made = [False] * 4096
    leaves = dict.fromkeys(range(257, 4096))  # ordered: oldest first
    children, codes, i = {}, [], 0
    while i < len(data):
        if codes:
            prev, leaf = codes[-1], next(iter(leaves))
            del leaves[leaf]
            if made[leaf]:
                del children[(parent[leaf], byte[leaf])]
                uses[parent[leaf]] -= 1
                if uses[parent[leaf]] == 0 and parent[leaf] > 256:
                    leaves[parent[leaf]] = None
            if uses[prev] == 0 and prev > 256:
                del leaves[prev]
            uses[prev] += 1
            parent[leaf], byte[leaf], first[leaf], made[leaf] = prev, data[i], first[prev], True
            children[(prev, data[i])] = leaf
            leaves[leaf] = None
        code = data[i] + 1
        i += 1
        while i < len(data) and (code, data[i]) in children:
            if children[(code, data[i])] == next(iter(leaves)):
                break
            code = children[(code, data[i])]
            i += 1
        codes.append(code)
    codes += [0] * (2 - len(codes) % 2)
    return b"".join(bytes([a >> 4, (a & 15) << 4 | b >> 8, b & 255]) for a, b in zip(codes[::2], codes[1::2]))

def savedskf(disk, variant):
    stored = len(disk) // 512
    while stored and not any(disk[(stored - 1) * 512:stored * 512]):
        stored -= 1
    sectors = disk[:stored * 512]
    spt, heads, total = disk[0x18], disk[0x1A], struct.unpack_from("<H", disk, 0x13)[0]
    head = bytearray(struct.pack("<HH", 0x58AA + (variant - 0x58) * 0x100, disk[0x15]))
    head += struct.pack("<HBB", 512, disk[0x0D] - 1, 0) + disk[0x0E:0x13] + bytes(7)
    head += struct.pack("<IHHHIHH", 0, total // spt // heads, heads, spt, 0, stored, 40)
    head += b"\0\0seeded\0"
    if variant == 0x58:
        head = head.ljust(0x200, b"\0")
    struct.pack_into("<H", head, 38, len(head))
    words = sum(sectors[i] | sectors[i + 1] << 8 for i in range(0, len(sectors), 2))
    struct.pack_into("<I", head, 20, words & 0xFFFFFFFF)
    return bytes(head) + (compress(sectors) if variant == 0x5A else sectors)
# Atari MSA of the 160 KB disk, its tracks packed as Hatari packs them, and
# a file cut in a packed track; D88 (two disks one after another, the
# second's sectors out of order and one of a bad CRC) and PC-98 FDI of the
# disk of 64 sectors.
def msa(disk, spt, sides):
    tracks = len(disk) // (spt * 512)
    out = bytearray(struct.pack(">HHHHH", 0x0E0F, spt, sides - 1, 0, tracks // sides - 1))
    for t in range(tracks):
        track = disk[t * spt * 512:(t + 1) * spt * 512]
        packed, i = bytearray(), 0
        while i < len(track):
            run = 1
            while i + run < len(track) and track[i + run] == track[i]:
                run += 1
            if run >= 4 or track[i] == 0xE5:
                packed += struct.pack(">BBH", 0xE5, track[i], run)
                i += run
            else:
                packed.append(track[i])
                i += 1
        record = packed if len(packed) < len(track) else track
        out += struct.pack(">H", len(record)) + record
    return bytes(out)
def d88(disk, heads, spt, shuffled=False, bad=None):
    head = bytearray(0x2B0)
    head[0:4] = b"SEED"
    body = bytearray()
    for t in range(len(disk) // (spt * 512)):
        struct.pack_into("<I", head, 0x20 + 4 * t, 0x2B0 + len(body))
        for k in range(spt):
            s = (k * 3 + 1) % spt if shuffled else k
            i = t * spt + s
            body += struct.pack("<BBBBHBBB5xH", t // heads, t % heads, s + 1, 2, spt, 0, 0,
                                0xB0 if i == bad else 0, 512) + disk[i * 512:(i + 1) * 512]
    struct.pack_into("<I", head, 0x1C, 0x2B0 + len(body))
    return bytes(head + body)
def fdi(disk, heads, spt):
    return struct.pack("<8I", 0, 0x30, 4096, len(disk), 512, spt, heads,
                       len(disk) // (512 * spt * heads)).ljust(4096, b"\0") + disk
small = open("small.img", "rb").read()
image = msa(small, 8, 1)
open(f"{out}/msa/seed-160k", "wb").write(image)
open(f"{out}/msa/seed-cut", "wb").write(image[:len(image) // 2])
half = tiny[:len(tiny) // 2]
open(f"{out}/d88/seed-two-disks", "wb").write(d88(half, 2, 8) + d88(half, 2, 8, True, 5))
open(f"{out}/d88/seed-cut", "wb").write(d88(tiny, 2, 8)[:20000])
open(f"{out}/fdi/seed-64-sectors", "wb").write(fdi(tiny, 2, 8))
open(f"{out}/fdi/seed-cut", "wb").write(fdi(tiny, 2, 8)[:9000])
for variant in (0x58, 0x59, 0x5A):
    image = savedskf(small, variant)
    open(f"{out}/skf/seed-{variant:x}", "wb").write(image)
    open(f"{out}/skf/seed-{variant:x}-cut", "wb").write(image[:len(image) * 2 // 3])
PY
