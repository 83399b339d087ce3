#include "disks/bytes/same_disk.h"

#include <algorithm>
#include <cstring>

#include "platform/errors.h"

namespace platform {
namespace {

constexpr uint64_t kSector = SectorArray::kSectorSize;

class SameDisk final : public DiskBytes {
 public:
  explicit SameDisk(std::vector<Dump> dumps) : dumps_(std::move(dumps)) {}
  uint64_t Size() const override { return dumps_.front().bytes->Size(); }

  int ReadAt(uint64_t offset, void* buffer, size_t n, std::string* why) override {
    auto* out = static_cast<uint8_t*>(buffer);
    // At once where every dump reads the whole span and they agree.
    if (int e = ReadSpan(offset, out, n); e != kDiskMedia) return e;
    uint64_t end = offset + n;
    for (uint64_t at = offset; at < end;) {
      uint64_t sector = at / kSector;
      uint64_t upto = std::min(end, (sector + 1) * kSector);
      if (int e =
              ReadSector(sector, at, out + (at - offset), static_cast<size_t>(upto - at), why)) {
        return e;
      }
      at = upto;
    }
    return kOk;
  }

 private:
  // Every dump's bytes of the span: 0 where they all read them and agree,
  // 71 where one has no medium, 72 (nothing noted) otherwise.
  int ReadSpan(uint64_t offset, uint8_t* out, size_t n) {
    int e = dumps_[0].bytes->ReadAt(offset, out, n, nullptr);
    if (e != kOk) return Settled(0, e);
    other_.resize(n);
    for (size_t i = 1; i < dumps_.size(); ++i) {
      e = dumps_[i].bytes->ReadAt(offset, other_.data(), n, nullptr);
      if (e != kOk) return Settled(i, e);
      if (std::memcmp(out, other_.data(), n) != 0) return kDiskMedia;
    }
    return kOk;
  }

  // A failed read of dump `i` forgotten, as the sector's own read says it
  // again: 71 stays.
  int Settled(size_t i, int e) {
    UnreadSector dropped;
    dumps_[i].bytes->TakeFailedSector(dropped);
    return e == kDriveNotReady ? e : kDiskMedia;
  }

  // The bytes [at, at + n) of `sector` from the first dump that holds it
  // whole, checked against each other dump that holds it whole.
  int ReadSector(uint64_t sector, uint64_t at, uint8_t* out, size_t n, std::string* why) {
    // The whole sector is compared, as far as the disk holds it.
    uint64_t start = sector * kSector;
    size_t whole = static_cast<size_t>(std::min(kSector, std::max(Size(), start) - start));
    if (at + n > start + whole) whole = n, start = at;  // past the end: each dump says why
    std::vector<std::string> reasons;
    UnreadSector placed{sector, -1, -1, -1, ""};
    std::string first;  // the dump that gave the sector
    for (Dump& dump : dumps_) {
      std::vector<uint8_t>& got = first.empty() ? kept_ : other_;
      got.resize(whole);
      std::string said;
      int e = dump.bytes->ReadAt(start, got.data(), whole, &said);
      if (e == kDriveNotReady) return e;
      if (e != kOk) {
        UnreadSector failed;
        if (dump.bytes->TakeFailedSector(failed)) {
          if (!placed.placed() && failed.placed()) {
            placed.cylinder = failed.cylinder, placed.head = failed.head;
            placed.number = failed.number;
          }
          said = failed.reason;
        }
        if (said.empty()) said = "cannot be read";
        reasons.push_back("in '" + dump.name + "' it " + said);
        continue;
      }
      if (first.empty()) {
        first = dump.name;
      } else if (got != kept_) {
        placed.reason = "is whole in '" + first + "' and in '" + dump.name +
                        "', but the two dumps differ in it";
        return FailAt(std::move(placed), why);
      }
    }
    if (first.empty()) {
      placed.reason = "cannot be read from any dump: ";
      for (size_t i = 0; i < reasons.size(); ++i) placed.reason += (i ? "; " : "") + reasons[i];
      return FailAt(std::move(placed), why);
    }
    std::memcpy(out, kept_.data() + (at - start), n);
    return kOk;
  }

  std::vector<Dump> dumps_;
  std::vector<uint8_t> kept_, other_;
};

}  // namespace

std::unique_ptr<DiskBytes> SameDiskBytes(std::vector<Dump> dumps) {
  return std::make_unique<SameDisk>(std::move(dumps));
}

}  // namespace platform
