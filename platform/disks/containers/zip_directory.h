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
  uint32_t crc = 0;     // the CRC-32 of its bytes unpacked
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
// local header does not fit. No byte is given before the whole entry has
// been checked against its CRC-32 and its sizes, at the first read: a
// stored entry is read through once for its CRC, a packed one unpacked
// once (what it keeps of that in memory is what was asked, and what is
// asked later is unpacked again from the start; in the spill it is kept
// whole). Every read of a damaged entry fails with 72, saying why.
// `checked`: the entry of this file was checked whole before, by the start
// check of this run (the file unchanged since, as its opener makes sure): it
// is unpacked only as far as it is read.
std::unique_ptr<DiskBytes> OpenZipEntryBytes(std::shared_ptr<DiskBytes> file, const ZipEntry& entry,
                                             bool spilled = false, bool checked = false);

// The first `n` bytes of the entry, unpacked without the check: enough to
// tell what it holds and which limits it meets before it is unpacked
// whole, never to be trusted. "" or why not, as ZipEntryDamage.
std::string PeekZipEntry(const std::shared_ptr<DiskBytes>& file, const ZipEntry& entry,
                         uint8_t* head, size_t n);

// Why the entry whose bytes OpenZipEntryBytes gave cannot be trusted, the
// end of a sentence about it ("its CRC-32 is 605f11fd, where the archive
// says 0d3119ee"), once a read has checked it: "" while it holds, and for
// other bytes.
std::string ZipEntryDamage(const DiskBytes& bytes);

// Unpacks the whole entry once, front to back, giving each piece to `take`
// (which gives false to stop): a packed entry keeps none of it on the way.
// Gives "" or why it cannot serve: the entry is damaged (its data ends
// early, holds more than its size or fails its CRC-32, in words as
// ZipEntryDamage gives them), or `take` stopped ("stopped").
std::string UnpackZipEntry(const std::shared_ptr<DiskBytes>& file, const ZipEntry& entry,
                           const std::function<bool(const uint8_t*, size_t)>& take);

}  // namespace platform
