#include "disks/fat/partitions.h"

#include <algorithm>
#include <memory>
#include <set>

#include "base/numbers.h"
#include "disks/fat/boot_sector.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace platform {
namespace {

constexpr uint64_t kSector = 512;

bool IsExtended(uint8_t type) {
  return type == 0x05 || type == 0x0F || type == 0x85;
}

// An entry of a table sector in bytes; `base` is what its start counts from.
struct Entry {
  uint8_t type;
  uint64_t start, size;
};
Entry EntryOf(const uint8_t* table, int i, uint64_t base) {
  MbrEntry e = ReadMbrEntry(table, i);
  return {e.type, base + uint64_t{e.first} * kSector, uint64_t{e.sectors} * kSector};
}

class PartitionDiskBytes final : public DiskBytes {
 public:
  PartitionDiskBytes(std::shared_ptr<DiskBytes> disk, uint64_t start, uint64_t size, bool cut)
      : disk_(std::move(disk)), start_(start), size_(size), cut_(cut) {}
  uint64_t Size() const override { return size_; }
  int ReadAt(uint64_t offset, void* buffer, size_t n, std::string* why) override {
    // Past a cut partition's end, the disk says why (its file ends there).
    if (!cut_ && (offset > size_ || n > size_ - offset)) {
      return FailAt(PastTheEnd(start_ + offset, start_ + size_, "its partition"), why);
    }
    return disk_->ReadAt(start_ + offset, buffer, n, why);
  }
  // A sector of the disk that the partition lies on, by its number there.
  bool TakeFailedSector(UnreadSector& sector) override {
    return DiskBytes::TakeFailedSector(sector) || disk_->TakeFailedSector(sector);
  }

 private:
  std::shared_ptr<DiskBytes> disk_;
  uint64_t start_, size_;
  bool cut_;
};

}  // namespace

bool IsFatPartitionType(uint8_t type) {
  static constexpr uint8_t kFatTypes[] = {0x01, 0x04, 0x06, 0x0B, 0x0C, 0x0E,
                                          0x11, 0x14, 0x16, 0x1B, 0x1C, 0x1E};
  return std::find(std::begin(kFatTypes), std::end(kFatTypes), type) != std::end(kFatTypes);
}

bool Partition::fat() const {
  return IsFatPartitionType(type);
}

bool IsPartitioned(const uint8_t* boot) {
  // A FAT boot sector carries the same signature: its parameter block tells.
  BootParameters parameters;
  return HasBootSignature(boot) && !ReadBootParameters(boot, parameters);
}

std::vector<Partition> ReadPartitions(DiskBytes& bytes, const uint8_t* boot) {
  std::vector<Partition> found;
  uint64_t extended = 0, extended_size = 0;
  for (int i = 0; i < 4; ++i) {
    Entry e = EntryOf(boot, i, 0);
    if (e.type == 0 || e.size == 0) continue;
    if (IsExtended(e.type)) {
      if (extended == 0) extended = e.start, extended_size = e.size;
      continue;
    }
    found.push_back({i + 1, e.type, e.start, e.size});
  }
  // The logical drives: each table of the chain holds one drive (its start
  // counted from that table) and the next table (counted from the extended
  // partition's start). They are numbered from 5 in the order of the chain,
  // as Linux numbers them: a table without a drive takes no number.
  constexpr int kMostTables = 128;
  std::set<uint64_t> seen;
  uint64_t table = extended;
  int number = 5;
  for (int walked = 0; table != 0 && walked < kMostTables; ++walked) {
    uint8_t sector[kSector];
    if (!seen.insert(table).second || table >= extended + extended_size ||
        bytes.ReadAt(table, sector, sizeof sector) != kOk || !HasBootSignature(sector)) {
      break;
    }
    Entry drive = EntryOf(sector, 0, table);
    if (drive.type != 0 && drive.size != 0 && !IsExtended(drive.type)) {
      found.push_back({number++, drive.type, drive.start, drive.size});
    }
    Entry next = EntryOf(sector, 1, extended);
    // A next table met before (an empty entry names the first) ends the
    // walk at the top of the loop.
    table = IsExtended(next.type) ? next.start : 0;
  }
  return found;
}

std::string PastTheDisk(const Partition& part, uint64_t disk_size) {
  if (part.start < disk_size) return "";
  return "sectors " + Thousands(part.start / kSector) + " to " +
         Thousands((part.start + part.size) / kSector - 1) + " of an image of " +
         Thousands(disk_size / kSector) + " sectors";
}

std::unique_ptr<DiskBytes> PartitionBytes(std::shared_ptr<DiskBytes> disk, const Partition& part) {
  uint64_t size = disk->Size();
  uint64_t start = std::min(part.start, size);
  bool cut = part.size > size - start;
  return std::make_unique<PartitionDiskBytes>(std::move(disk), start,
                                              cut ? size - start : part.size, cut);
}

}  // namespace platform
