// What a volume gives beyond what DOS shows of it: every entry at every
// depth as it is stored (deleted ones too), each file's data, the disk's
// decoded sectors in order, the boot sector's facts, and which of the
// disk's unreadable sectors lie inside each file or directory. It reads
// apart from the volume's own reading: nothing it meets changes what the
// volume's DOS operations give, their failures and the sectors they name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/disks.h"
#include "platform/files.h"

namespace platform {

// The volume as its boot sector and root give it.
struct VolumeFacts {
  std::string oem_name, boot_label, root_label;
  std::string fat_type;  // "FAT12", "FAT16", "FAT32"; empty for a host folder
  std::optional<uint32_t> serial;
  unsigned bytes_per_sector = 0, sectors_per_track = 0, heads = 0, bytes_per_cluster = 0;
  uint64_t sectors = 0;  // of the volume, as its parameter block counts them
  uint64_t free_bytes = 0;
  // Why the root directory could not be read whole; empty when it was.
  std::string root_unreadable;
};

// One entry at any depth, as it is stored.
struct EntryFacts {
  std::string path;        // from the root as short names, "\\" between the levels
  std::string long_path;   // the same with the long (or host) names where there are any
  std::string short_name;  // as stored, in UTF-8 ("README.TXT"; "_EL.TXT" deleted)
  std::string long_name;   // the VFAT name whose checksum fits; empty for none
  std::string host_name;   // a folder disk's own name; empty otherwise
  int depth = 1;           // 1 in the root
  uint8_t attributes = 0;
  bool directory = false, volume_label = false, deleted = false;
  uint64_t size = 0;
  // ISO 8601 as stored, without a zone; empty where none is stored. The
  // accessed time is a date.
  std::string modified, created, accessed;
  uint32_t first_cluster = 0;
  uint64_t clusters = 0;
  bool chain_matches = true;
  std::string chain_problem;  // why not
  // Why its data (a file) or its entries (a directory) could not be read
  // whole; empty when they were. The walk goes on after it.
  std::string unreadable;
  std::vector<uint64_t> unreadable_sectors;  // the disk's, inside it
};

// What a walk reads: the disk's every sector (for their digest and every
// unreadable one), and each file's data.
struct DetailsRequest {
  bool sectors = false;
  bool data = false;
};

// Gets what the walk reads, in order.
class DetailsVisitor {
 public:
  virtual ~DetailsVisitor() = default;
  // The disk's decoded sectors, from the first, piece by piece; after a
  // sector that cannot be read, SectorsBroken() instead.
  virtual void Sectors(const uint8_t* data, size_t n) = 0;
  virtual void SectorsBroken() = 0;
  // A file's data, piece by piece, after DataStart(); its Entry() follows
  // (whose `unreadable` says whether the data was whole).
  virtual void DataStart() = 0;
  virtual void Data(const uint8_t* data, size_t n) = 0;
  // Each entry, a directory before the entries inside it.
  virtual void Entry(const EntryFacts& entry) = 0;
};

// Directories are read to this depth (the root's entries are at depth 1):
// a directory at it is recorded, its entries are not read.
constexpr int kDeepestDetails = 32;

// The disk as given, for its record: where it lies and the forms it passes
// through, outer to inner ("zip", "ImageDisk"), and the size of the file.
struct DiskPlace {
  std::vector<std::string> within;
  int partition = 0;
  std::vector<std::string> forms;
  uint64_t image_size = 0;
};
DiskPlace DescribeDiskPlace(const DiskRef& disk);

}  // namespace platform
