// The first sector of a FAT volume and of a partitioned disk: the one test of
// whether a sector holds a FAT parameter block, the layout it gives a
// floppy, and the one reader of the 16-byte entries of a partition table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// Does the sector end with the signature 0x55 0xAA that boot sectors and
// partition tables carry?
bool HasBootSignature(const uint8_t* sector);

// The BIOS parameter block of a boot sector, its fields as they are.
struct BootParameters {
  uint32_t bytes_per_sector = 0;
  uint32_t sectors_per_cluster = 0;
  uint32_t reserved = 0;
  uint32_t fats = 0;
  uint32_t root_entries = 0;
  uint8_t media = 0;
  uint64_t total_sectors = 0;  // the 16-bit count, or the 32-bit one where it is 0
  uint32_t fat_sectors = 0;    // the same
  uint32_t root_cluster = 0;   // FAT32 (where the 16-bit FAT size is 0), else 0
  uint32_t sectors_per_track = 0, heads = 0;
};

// Reads the parameter block of the 512 bytes at `boot` into `p`, and says
// whether it is a FAT volume's: sectors of 512 to 4,096 bytes (a power of
// two), clusters of 1 to 128 sectors (a power of two), a reserved sector,
// 1 to 4 FATs of at least a sector, a total of sectors, and a media byte of
// 0xF0 and up (or 0, as some formatters leave it).
bool ReadBootParameters(const uint8_t* boot, BootParameters& p);

// The layout that a FAT boot sector gives, where its fields fit a floppy:
// 512-byte sectors, 1 to 63 sectors a track, 1 or 2 heads, a total of
// sectors and the cylinders it needs. False where they do not.
struct FloppyLayout {
  int per_track = 0, heads = 0;
  uint64_t total = 0, cylinders = 0;
};
bool ReadFloppyLayout(const std::vector<uint8_t>& boot, FloppyLayout& layout);

// Entry `i` (0 to 3) of the partition table of the sector `table`: its
// status byte (0x80 for the active partition, 0 else), its type, its first
// sector (counted from what the table's kind counts from) and its sectors.
struct MbrEntry {
  uint8_t status = 0, type = 0;
  uint32_t first = 0, sectors = 0;
};
MbrEntry ReadMbrEntry(const uint8_t* table, int i);

}  // namespace platform
