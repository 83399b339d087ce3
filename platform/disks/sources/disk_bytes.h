// Where the bytes of a disk come from: a file or a device, or a sector image
// decoded into memory. The FAT reader reads through this and never knows
// which it has. Reads outside the bytes, and reads of a sector that the
// image marks as unreadable, fail with 72.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

class DiskBytes {
 public:
  virtual ~DiskBytes() = default;
  virtual uint64_t Size() const = 0;
  // Reads `n` bytes at `offset`: 0, 71 (no medium) or 72.
  virtual int ReadAt(uint64_t offset, void* buffer, size_t n) = 0;
};

// Reads `n` bytes at `offset` of a file or device: 0, 71 (no medium) or 72
// (a read error, or the data ends first).
int ReadFully(int fd, uint64_t offset, void* buffer, size_t n);

// The bytes of an open file or device; takes the descriptor over. The first
// `head` bytes are read at once at the first read among them: the start
// check of a disk needs fewer of them than its cataloguing. `size` is the
// file's size where the caller knows it (-1: looked up here).
constexpr uint64_t kHeadToCatalogue = 32 * 1024;
constexpr uint64_t kHeadToCheck = 8 * 1024;
std::unique_ptr<DiskBytes> FileBytes(int fd, uint64_t head = kHeadToCatalogue, int64_t size = -1);

// A linear array of 512-byte sectors in PC order, and the sectors that the
// image marks as missing, unreadable or read with a data error.
struct SectorArray {
  static constexpr size_t kSectorSize = 512;
  std::vector<uint8_t> bytes;
  std::vector<bool> bad;  // one per sector
};
std::unique_ptr<DiskBytes> MemoryBytes(SectorArray sectors);

}  // namespace platform
