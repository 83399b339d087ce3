/*
 * Decodes fixed offsets of a sector already in memory; the floppy layout builds on the parameter
 * block's test, and neither looks at the 0x55 0xAA signature, which has its own.
 */
#include "disks/fat/boot_sector.h"

#include "base/little_endian.h"

namespace platform {

bool HasBootSignature(const uint8_t* sector) {
  return sector[510] == 0x55 && sector[511] == 0xAA;
}

bool ReadBootParameters(const uint8_t* b, BootParameters& p) {
  // The fields are stored before the tests, so `p` is overwritten even where the result is false.
  p.bytes_per_sector = Le16(b + 11);
  p.sectors_per_cluster = b[13];
  p.reserved = Le16(b + 14);
  p.fats = b[16];
  p.root_entries = Le16(b + 17);
  p.media = b[21];
  p.total_sectors = Le16(b + 19) != 0 ? Le16(b + 19) : Le32(b + 32);
  p.fat_sectors = Le16(b + 22) != 0 ? Le16(b + 22) : Le32(b + 36);
  p.root_cluster = Le16(b + 22) == 0 ? Le32(b + 44) : 0;
  p.sectors_per_track = Le16(b + 24);
  p.heads = Le16(b + 26);
  uint32_t bps = p.bytes_per_sector, spc = p.sectors_per_cluster;
  if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) return false;
  // A power of two shares no bit with the number below it: 8 & 7 is 0, 6 & 5 is 4.
  if (spc == 0 || spc > 128 || (spc & (spc - 1)) != 0) return false;
  if (p.reserved == 0 || p.fats == 0 || p.fats > 4 || p.fat_sectors == 0) return false;
  if (p.media < 0xF0 && p.media != 0) return false;
  return p.total_sectors != 0;
}

bool ReadFloppyLayout(const std::vector<uint8_t>& boot, FloppyLayout& layout) {
  BootParameters p;
  if (boot.size() < 512 || !ReadBootParameters(boot.data(), p) || p.bytes_per_sector != 512) {
    return false;
  }
  if (p.sectors_per_track < 1 || p.sectors_per_track > 63 || p.heads < 1 || p.heads > 2) {
    return false;
  }
  uint64_t per_cylinder = uint64_t{p.sectors_per_track} * p.heads;
  // Rounds up to count a part-filled last cylinder: at 18 sectors and 2 heads, 2,880 sectors give
  // 80, 2,881 give 81.
  layout = {static_cast<int>(p.sectors_per_track), static_cast<int>(p.heads), p.total_sectors,
            (p.total_sectors + per_cylinder - 1) / per_cylinder};
  return true;
}

MbrEntry ReadMbrEntry(const uint8_t* table, int i) {
  // `i` is not checked here; entry 3 ends at byte 509, just before the signature.
  const uint8_t* e = table + 446 + 16 * i;
  return {e[0], e[4], Le32(e + 8), Le32(e + 12)};
}

}  // namespace platform
