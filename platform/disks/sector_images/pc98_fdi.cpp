// PC-98 FDI (.fdi, as the Anex86 emulator writes it): a header of eight
// little-endian words (a zero, the drive type, the header's size, the data's
// size, the bytes a sector, sectors a track, heads and cylinders), padded to
// its size (4,096 bytes as a rule), then the sectors in cylinder, head and
// sector order. The header's sizes must agree with its geometry; a file cut
// short loses the sectors from the cut on.
#include <algorithm>

#include "base/little_endian.h"
#include "base/numbers.h"
#include "disks/sector_images/sector_images.h"
#include "platform/errors.h"

namespace platform {
namespace {

constexpr size_t kFields = 32;

struct FdiHeader {
  uint64_t header = 0, data = 0, sector = 0, per_track = 0, heads = 0, cylinders = 0;
};

bool ReadFdiHeader(const uint8_t* h, size_t n, FdiHeader& f) {
  if (n < kFields || Le32(h) != 0) return false;
  f = {Le32(h + 8), Le32(h + 12), Le32(h + 16), Le32(h + 20), Le32(h + 24), Le32(h + 28)};
  bool power = f.sector >= 128 && f.sector <= 8192 && (f.sector & (f.sector - 1)) == 0;
  return power && f.per_track >= 1 && f.per_track <= 64 && f.heads >= 1 && f.heads <= 2 &&
         f.cylinders >= 1 && f.cylinders <= 90 && f.header >= kFields && f.header <= (1u << 20) &&
         f.data == f.sector * f.per_track * f.heads * f.cylinders;
}

}  // namespace

bool IsPc98FdiHeader(const uint8_t* head, size_t n) {
  FdiHeader f;
  return ReadFdiHeader(head, n, f);
}

int DecodePc98Fdi(const std::vector<uint8_t>& file, SectorArray& out, std::string& why) {
  FdiHeader f;
  if (!ReadFdiHeader(file.data(), file.size(), f)) {
    why = "its header's sizes do not agree with the geometry it gives";
    return kDiskMedia;
  }
  if (f.data > kLargestDecodedImage) {
    why = "it holds more sectors than any floppy";
    return kDiskMedia;
  }
  if (f.sector < SectorArray::kSectorSize) {
    why = "its sectors are " + Thousands(f.sector) + " bytes, fewer than the 512 of a FAT disk";
    return kDiskMedia;
  }
  out = {};
  out.sector_size = static_cast<size_t>(f.sector);
  out.heads = static_cast<int>(f.heads);
  out.per_track = static_cast<int>(f.per_track);
  out.bytes.assign(static_cast<size_t>(f.data), 0);
  const uint64_t size = file.size();
  uint64_t held = size > f.header ? std::min(size - f.header, f.data) : 0;
  std::copy_n(file.begin() + static_cast<long>(std::min(size, f.header)), held, out.bytes.begin());
  why.clear();
  if (held < f.data) {
    // The sectors from the one the file's end cuts on are not in it.
    out.past_end = "is not in the file, which ends at byte " + Thousands(size);
    uint64_t total = f.data / f.sector;
    for (uint64_t s = held / f.sector; s < total; ++s) {
      uint64_t track = s / f.per_track;
      out.MarkDamagedSector(s, static_cast<int>(track / f.heads), static_cast<int>(track % f.heads),
                            static_cast<int>(s % f.per_track) + 1, out.past_end);
    }
  } else if (size > f.header + f.data) {
    why = "it holds " + Thousands(size - f.header - f.data) + " bytes past its last sector";
  }
  return kOk;
}

}  // namespace platform
