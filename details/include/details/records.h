// What the details catalogue holds: a record for each disk and for each of
// its entries at every depth, as the cataloguer hands them over when a disk
// is done, and the writers (one a form) that store them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace details {

// The digests asked for, as lower-case hexadecimal; a digest not asked for
// (or of data that could not be read whole) is none.
struct Digests {
  std::optional<std::string> md5, sha1, sha256, crc32;
};

// A sector of the disk that was read and could not be read.
struct SectorFault {
  uint64_t index = 0;                         // counted from 0
  int cylinder = -1, head = -1, sector = -1;  // -1 where not known
  std::string reason;                         // "fails its data CRC"
};

// One disk of the run.
struct DiskRecord {
  long number = 0;                  // its disk number in CAT.CAT
  std::string image;                // the path as given
  std::vector<std::string> within;  // its entries through archives, outer to inner
  int partition = 0;                // 0 for none
  std::vector<std::string> forms;   // outer to inner: "zip", "ImageDisk"
  uint64_t image_size = 0;          // of the file given
  bool host_folder = false;         // a folder given as the disk
  Digests sectors;                  // of the decoded sectors, in order
  // The volume as its boot sector and root give it; empty or none where the
  // disk has none (a host folder, an early floppy without a parameter block).
  std::string root_label, boot_label, oem_name, fat_type;  // "FAT12", "FAT16", "FAT32"
  std::optional<uint32_t> serial;
  unsigned bytes_per_sector = 0, sectors_per_track = 0, heads = 0, bytes_per_cluster = 0;
  uint64_t sectors_count = 0;
  uint64_t free_bytes = 0;
  long catalogue_entries = 0;  // its lines in CAT.CAT
  long all_entries = 0;        // its entries at every depth, deleted ones left out
  bool blank = false;          // no entry in its root
  bool left_out = false;       // a batch run left it out whole
  std::string left_out_reason;
  std::vector<SectorFault> unreadable;
  // Why its root directory could not be read whole; empty when it was (the
  // entries read before the failure are kept).
  std::string root_unreadable;
};

enum class EntryKind { kFile, kDirectory, kVolumeLabel };

// One entry of a disk at any depth.
struct EntryRecord {
  long disk = 0;
  std::string path;        // from the root, as short names: "DOCS\\OLD\\README.TXT"
  std::string long_path;   // the same with the long names where there are any
  std::string short_name;  // as stored, in UTF-8 ("README.TXT")
  std::string long_name;   // the VFAT name; empty for none
  std::string host_name;   // a folder disk's own name of it; empty otherwise
  EntryKind kind = EntryKind::kFile;
  uint8_t attributes = 0;
  uint64_t size = 0;
  // ISO 8601 as stored, without a zone ("1994-03-07T12:30:02"); empty where
  // the FAT holds none. The accessed time is a date ("1994-03-07").
  std::string modified, created, accessed;
  uint32_t first_cluster = 0;
  uint64_t clusters = 0;
  bool chain_matches = true;
  std::string chain_problem;  // why not: "its chain ends after 3 clusters"
  bool deleted = false;
  Digests digests;         // none for directories and deleted entries
  std::string unreadable;  // why its data or directory could not be read; empty when read
  std::vector<uint64_t> unreadable_sectors;  // the disk's unreadable sectors inside it
};

// A run as a whole.
struct RunRecord {
  std::string program;  // "vellimore 1.2.0"
  std::string started;  // ISO 8601, UTC
  std::vector<std::string> arguments;
  std::vector<std::string> hashes;  // "md5", "sha1", ...
};

// One form of the details catalogue. Disk() is called once a disk is done,
// with all its entries; a form that can keeps each disk whole (a run killed
// between disks leaves whole disks only). Errors are DOS error numbers.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual int Begin(const RunRecord& run) = 0;
  virtual int Disk(const DiskRecord& disk, const std::vector<EntryRecord>& entries) = 0;
  virtual int End() = 0;
  // Why the last call failed, in words for the user; empty where it cannot say.
  virtual std::string Why() const { return ""; }
};

}  // namespace details
