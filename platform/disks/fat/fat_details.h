// The details walk of a FAT volume: the boot sector's facts, every sector of
// the disk in order, and every entry at every depth as it is stored, with
// its long name, times, chain and data. It reads the disk's bytes on its
// own, apart from the volume's DOS reading.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disks/bytes/disk_bytes.h"
#include "disks/fat/boot_sector.h"
#include "platform/volume_details.h"

namespace platform {

// What the volume knows of its layout.
struct FatLayout {
  DiskBytes* bytes = nullptr;
  uint64_t base = 0;  // of the volume on the disk, in bytes
  const BootParameters* g = nullptr;
  int fat_bits = 12;
  uint32_t clusters = 0;  // the data clusters, numbered from 2
  uint32_t cluster_bytes = 0;
  uint64_t root_offset = 0, root_bytes = 0, data_offset = 0;  // from `base`
  uint32_t root_cluster = 0;                                  // FAT32; 0 else
  uint32_t chain_limit = 0;                                   // no chain is longer
  const uint8_t* fat = nullptr;  // none: it could not be read, for `fat_why`
  std::string fat_why;
  uint64_t free_bytes = 0;
};

void WalkFatDetails(const FatLayout& layout, const DetailsRequest& request, DetailsVisitor& visitor,
                    VolumeFacts& facts, std::vector<UnreadSector>& unreadable);

// The text of a FAT date and time as stored ("1994-03-07T12:30:02"); empty
// for a date of 0. The date alone where `time` is none.
std::string FatDateTime(uint16_t date, int time, int extra_seconds = 0);

// The long name of the VFAT entries in `slots` (in their order on the disk,
// each 32 bytes) in UTF-8, where they make one whole name whose checksum is
// that of the short entry's 11 name bytes `short_name`; empty otherwise.
std::string VfatLongName(const std::vector<const uint8_t*>& slots, const uint8_t* short_name);

}  // namespace platform
