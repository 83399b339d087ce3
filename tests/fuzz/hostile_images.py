#!/usr/bin/env python3
"""Writes small hostile FAT images into the folder given: chains that loop,
run into another directory, or belong to a volume far larger than the image.
They seed the fuzz corpus; the suite replays them with the fuzzer's cases."""
import struct
import sys


def volume(bps, spc, fat_sectors, root_entries, total, fat32=False):
    boot = bytearray(bps)
    boot[0] = 0xEB
    struct.pack_into("<HBHBHHBH", boot, 11, bps, spc, 1, 1, root_entries, 0, 0xF8,
                     0 if fat32 else fat_sectors)
    struct.pack_into("<I", boot, 32, total)
    if fat32:
        struct.pack_into("<II", boot, 36, fat_sectors, 0)
        struct.pack_into("<I", boot, 44, 2)
    boot[510:512] = b"\x55\xaa"
    return {"bps": bps, "spc": spc, "fat32": fat32, "boot": boot,
            "fat": bytearray(fat_sectors * bps), "root": bytearray(root_entries * 32),
            "clusters": {}}


def set_fat(v, cluster, value):
    if v["fat32"]:
        struct.pack_into("<I", v["fat"], 4 * cluster, value & 0x0FFFFFFF)
    else:
        struct.pack_into("<H", v["fat"], 2 * cluster, value)


def entry(name11, attributes, cluster, size=0):
    e = bytearray(32)
    e[0:11] = name11.encode("latin-1")
    e[11] = attributes
    struct.pack_into("<H", e, 20, cluster >> 16)
    struct.pack_into("<HI", e, 26, cluster & 0xFFFF, size)
    return e


def cluster_bytes(v):
    return v["bps"] * v["spc"]


def deleted(v, cluster, entries=()):
    data = bytearray(b"\xe5" * cluster_bytes(v))
    for i, e in enumerate(entries):
        data[32 * i:32 * i + 32] = e
    v["clusters"][cluster] = data


def image(v):
    out = v["boot"] + v["fat"] + v["root"]
    last = max(v["clusters"], default=1)
    for c in range(2, last + 1):
        out += v["clusters"].get(c, bytearray(cluster_bytes(v)))
    return bytes(out)


def main(folder):
    # A FAT16 claiming 5,000 clusters of 4 KiB, with a directory that loops.
    v = volume(512, 8, 20, 512, 1 + 20 + 32 + 5000 * 8)
    set_fat(v, 0, 0xFFF8), set_fat(v, 1, 0xFFFF), set_fat(v, 2, 2)
    v["root"][0:32] = entry("LOOP       ", 0x10, 2)
    v["root"][32:64] = entry("FILE    TXT", 0x00, 3, 1 << 20)
    set_fat(v, 3, 3)
    deleted(v, 2), deleted(v, 3)
    open(f"{folder}/slow-loop-fat16", "wb").write(image(v))

    # Two directories whose chains meet.
    v = volume(512, 1, 20, 512, 1 + 20 + 32 + 5000)
    set_fat(v, 0, 0xFFF8), set_fat(v, 1, 0xFFFF), set_fat(v, 2, 3), set_fat(v, 3, 0xFFFF)
    v["root"][0:32] = entry("A          ", 0x10, 2)
    v["root"][32:64] = entry("B          ", 0x10, 3)
    deleted(v, 2), deleted(v, 3, [entry("INNER   TXT", 0, 0)])
    open(f"{folder}/slow-crossed-fat16", "wb").write(image(v))

    # A FAT32 that claims 16 million clusters, with a root that loops.
    v = volume(512, 1, 64, 0, 1 + 64 + 16_000_000, fat32=True)
    set_fat(v, 0, 0x0FFFFFF8), set_fat(v, 1, 0x0FFFFFFF), set_fat(v, 2, 2)
    deleted(v, 2, [entry("A       TXT", 0, 0)])
    open(f"{folder}/slow-loop-fat32", "wb").write(image(v))

    # Two subdirectories whose chains start at one cluster, and one that
    # names the root's: cross-linked directories.
    v = volume(512, 1, 20, 512, 1 + 20 + 32 + 5000)
    set_fat(v, 0, 0xFFF8), set_fat(v, 1, 0xFFFF), set_fat(v, 2, 0xFFFF)
    v["root"][0:32] = entry("A          ", 0x10, 2)
    v["root"][32:64] = entry("B          ", 0x10, 2)
    v["root"][64:96] = entry("ROOT       ", 0x10, 0)
    deleted(v, 2, [entry(".          ", 0x10, 2), entry("..         ", 0x10, 0),
                   entry("INNER   TXT", 0, 0)])
    open(f"{folder}/shared-chain-fat16", "wb").write(image(v))

    # A hard disk whose extended partition's chain of tables loops.
    disk = bytearray(64 * 512)
    def table(at, slot, kind, start, sectors):
        p = at * 512 + 446 + 16 * slot
        disk[p + 4] = kind
        disk[p + 8:p + 12] = start.to_bytes(4, "little")
        disk[p + 12:p + 16] = sectors.to_bytes(4, "little")
        disk[at * 512 + 510:at * 512 + 512] = b"\x55\xaa"
    table(0, 0, 0x05, 8, 56)
    table(8, 0, 0x01, 1, 8)
    table(8, 1, 0x05, 0, 56)  # the next table is this one
    open(f"{folder}/looping-extended-chain", "wb").write(bytes(disk))


if __name__ == "__main__":
    main(sys.argv[1])
