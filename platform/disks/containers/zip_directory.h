// The plain zip files of collections (stored, deflated or Deflate64 entries,
// no encryption, no ZIP64), read through their central directory, so that
// one entry can be reached at once and unpacked only as far as it is read.
// Anything else in a zip goes to libarchive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disks/bytes/disk_bytes.h"

namespace platform {

struct ZipEntry {
  std::string name;
  uint64_t local_header = 0;  // offset of the entry's local header
  uint64_t compressed = 0;
  uint64_t size = 0;
  uint16_t method = 0;  // 0 stored, 8 deflated, 9 Deflate64; any other is not unpacked here
  bool encrypted = false;
  bool directory = false;
  // Whether its bytes can be unpacked here: stored, deflated or Deflate64,
  // not encrypted.
  bool readable() const { return !encrypted && (method == 0 || method == 8 || method == 9); }
};

// The entries of the zip whose bytes are `file`; false when it is not a
// plain zip.
bool ReadZipDirectory(DiskBytes& file, std::vector<ZipEntry>& entries);

// The bytes of one entry, read from the zip's `file` (which every entry of
// it shares), unpacked as far as they are read and kept in memory, or in
// the run's spill when `spilled` (zeros there take no room); none when its
// local header does not fit.
std::unique_ptr<DiskBytes> OpenZipEntryBytes(std::shared_ptr<DiskBytes> file, const ZipEntry& entry,
                                             bool spilled = false);

// Unpacks the whole entry once, front to back, giving each piece to `take`
// (which gives false to stop): a packed entry keeps none of it on the way.
// False when the entry is damaged, its data ends early or holds more than
// its size, or `take` stopped.
bool UnpackZipEntry(const std::shared_ptr<DiskBytes>& file, const ZipEntry& entry,
                    const std::function<bool(const uint8_t*, size_t)>& take);

}  // namespace platform
