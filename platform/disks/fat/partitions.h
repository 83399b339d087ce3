// The MBR partition table of a hard-disk image: its four primary entries
// and the logical drives of an extended partition, in the order of the
// table, each FAT partition a disk of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disks/bytes/disk_bytes.h"
#include "disks/fat/boot_sector.h"

namespace platform {

struct Partition {
  int number = 0;      // 1 to 4 primary, 5 on the logical drives, as DOS counts them
  uint8_t type = 0;    // the partition type byte
  uint64_t start = 0;  // in bytes
  uint64_t size = 0;   // in bytes
  bool fat() const;    // a FAT type
};

// Is `type` the partition type of a FAT volume?
bool IsFatPartitionType(uint8_t type);

// Does the first sector of a disk hold a partition table rather than the
// parameter block of a FAT volume?
bool IsPartitioned(const uint8_t* boot);

// The partitions of the disk whose first sector is `boot`, primary and
// logical, extended ones themselves left out. The chain of an extended
// partition is walked with a bound on its length and on loops: a broken
// chain ends the list there.
std::vector<Partition> ReadPartitions(DiskBytes& bytes, const uint8_t* boot);

// Where the partition lies when it starts at or past the end of a disk of
// `disk_size` bytes ("sectors 40,960 to 81,919 of an image of 32,768
// sectors"); "" where it starts inside the disk.
std::string PastTheDisk(const Partition& part, uint64_t disk_size);

// The bytes of one partition of a disk shared by the volumes on it. A
// partition the disk's end cuts holds what lies before the end; a read past
// it fails as a read of the disk there does.
std::unique_ptr<DiskBytes> PartitionBytes(std::shared_ptr<DiskBytes> disk, const Partition& part);

}  // namespace platform
