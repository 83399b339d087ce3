// Where the bytes of a disk come from: a file or a device, an archive's
// entry, or a sector image decoded (kept in the run's spill). The FAT reader
// reads through this and never knows which it has. Reads outside the bytes,
// and reads of a sector that the image marks as unreadable, fail with 72 and
// say why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace platform {

class DiskBytes {
 public:
  virtual ~DiskBytes() = default;
  virtual uint64_t Size() const = 0;
  // Reads `n` bytes at `offset`: 0, 71 (no medium) or 72. With 72, `why`
  // (where one is given) gets a sentence that names the first sector that
  // failed and what happened to it ("sector 14 (cylinder 0, head 1, sector 6)
  // is not in the file, which ends at byte 4,612").
  virtual int ReadAt(uint64_t offset, void* buffer, size_t n, std::string* why) = 0;
  int ReadAt(uint64_t offset, void* buffer, size_t n) { return ReadAt(offset, buffer, n, nullptr); }
  // The sector that the last read failing with 72 named, once: true and
  // `sector` where there is one not taken yet. A read that failed for
  // another reason than a sector (an archive's entry that cannot be
  // unpacked) names none.
  virtual bool TakeFailedSector(UnreadSector& sector) {
    if (!failed_) return false;
    sector = std::move(*failed_);
    failed_.reset();
    return true;
  }

 protected:
  // Notes the sector that a read fails at, with its sentence in `why`
  // (where given): gives 72.
  int FailAt(UnreadSector sector, std::string* why) {
    if (why) *why = sector.Sentence();
    failed_ = std::move(sector);
    return 72;
  }

 private:
  std::optional<UnreadSector> failed_;
};

// The sector that a read of `n` bytes at `offset` of a source of `size`
// bytes fails at when the source holds no more of its own: the first that
// lies past the end.
UnreadSector PastTheEnd(uint64_t offset, uint64_t size, const char* what);

// Reads `n` bytes at `offset` of a file or device: 0, 71 (no medium) or 72
// (a read error, or the data ends first, with the sector it failed at in
// `failed` where given).
int ReadFully(int fd, uint64_t offset, void* buffer, size_t n, UnreadSector* failed = nullptr);

// The bytes of an open file or device; takes the descriptor over. The first
// `head` bytes are read at once at the first read among them: the start
// check of a disk needs fewer of them than its cataloguing. `size` is the
// file's size where the caller knows it (-1: looked up here).
constexpr uint64_t kHeadToCatalogue = 32 * 1024;
constexpr uint64_t kHeadToCheck = 8 * 1024;
std::unique_ptr<DiskBytes> FileBytes(int fd, uint64_t head = kHeadToCatalogue, int64_t size = -1);

// Bytes shared with others (an archive's entry kept in the spill, which a
// disk reads each time it goes in) as a disk's own.
std::unique_ptr<DiskBytes> SharedBytes(std::shared_ptr<DiskBytes> bytes);

// A linear array of 512-byte sectors in PC order, and the sectors that the
// image marks as missing, unreadable or read with a data error, each with
// its place and why ("fails its data CRC", "is not in the file, which ends
// at byte 4,612").
struct SectorArray {
  static constexpr size_t kSectorSize = 512;
  std::vector<uint8_t> bytes;
  std::map<uint64_t, UnreadSector> damaged;
  // The same for the sectors past the array's end (a file cut short).
  // Empty: "is not in the image, which ends at byte N".
  std::string past_end;
  // The disk's layout where the image gives it, to name a sector's place.
  int heads = 0, per_track = 0, first_number = 1;
  // The size of the disk's own sectors (a PC-98 disk's are 1,024 bytes): the
  // map above and the reads count in 512 bytes, the sentences in these.
  size_t sector_size = kSectorSize;
  // The disk's sector that holds the 512 bytes at `sector` with its place by
  // the layout (none without one) and `reason`.
  UnreadSector Placed(uint64_t sector, std::string reason) const;
  // Marks the sector at `sector`, at its place on the disk, as damaged.
  void MarkDamaged(uint64_t sector, int cylinder, int head, int number, std::string reason) {
    damaged.try_emplace(sector, UnreadSector{sector, cylinder, head, number, std::move(reason)});
  }
  // The same of the disk's sector `sector` of sector_size bytes: each 512
  // bytes of it.
  void MarkDamagedSector(uint64_t sector, int cylinder, int head, int number,
                         const std::string& reason) {
    uint64_t units = sector_size / kSectorSize;
    for (uint64_t u = 0; u < units; ++u) {
      damaged.try_emplace(sector * units + u, UnreadSector{sector, cylinder, head, number, reason});
    }
  }
  bool IsDamaged(uint64_t sector) const { return damaged.count(sector) != 0; }
};

// The sectors as a disk: their bytes go into the run's spill (in memory up
// to its bound, past it in its file; spill.h), the map of the damaged ones
// stays in memory. Where the spill cannot take them, every read fails, saying
// why.
std::unique_ptr<DiskBytes> MemoryBytes(SectorArray sectors);

}  // namespace platform
