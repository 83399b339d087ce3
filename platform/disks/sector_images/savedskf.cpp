// IBM SaveDskF: a little-endian header (the disk's geometry, its parameter
// block, a checksum, a comment), then the disk's sectors in cylinder, head,
// sector order up to the highest one in use: stored as they are (AA58, the
// data at byte 512; AA59, the data where the header says) or compressed
// (AA5A). The sectors after the last one stored are zeros.
#include <algorithm>

#include "base/little_endian.h"
#include "base/numbers.h"
#include "disks/sector_images/sector_images.h"
#include "platform/errors.h"

namespace platform {
namespace {

constexpr size_t kFields = 40;  // the header's fields, which end with the data's offset
constexpr size_t kOldData = 0x200;

struct Header {
  uint32_t sector_size, cylinders, heads, per_track, stored, sum;
  size_t data;  // where the sectors (or their compressed stream) begin
  bool compressed;
};

Header ReadHeader(const std::vector<uint8_t>& f) {
  Header h{};
  h.sector_size = Le16(&f[4]);
  h.sum = Le32(&f[20]);
  h.cylinders = Le16(&f[24]), h.heads = Le16(&f[26]), h.per_track = Le16(&f[28]);
  h.stored = Le16(&f[34]);
  h.data = f[1] == 0x58 || Le16(&f[38]) == 0 ? kOldData : Le16(&f[38]);
  h.compressed = f[1] == 0x5A;
  return h;
}

// The sources disagree on the checksum: a 32-bit sum of the little-endian
// words of the sectors stored (an odd last byte is a low byte), or of all the
// file's bytes (here those of its checksum field left out). Either will do.
bool ChecksumMatches(const std::vector<uint8_t>& file, const std::vector<uint8_t>& sectors,
                     const Header& h) {
  uint32_t words = 0, bytes = 0;
  size_t n = std::min<size_t>(sectors.size(), size_t{h.stored} * h.sector_size);
  for (size_t i = 0; i < n; i += 2) words += sectors[i] | (i + 1 < n ? sectors[i + 1] << 8 : 0);
  for (size_t i = 0; i < file.size(); ++i) bytes += i >= 20 && i < 24 ? 0 : file[i];
  return h.sum == words || h.sum == bytes;
}

}  // namespace

bool IsSaveDskFHeader(const uint8_t* head, size_t n) {
  return n >= 2 && head[0] == 0xAA && head[1] >= 0x58 && head[1] <= 0x5A;
}

int DecodeSaveDskF(const std::vector<uint8_t>& file, SectorArray& out, std::string& why) {
  auto fail = [&](const std::string& what) {
    why = what;
    return kDiskMedia;
  };
  if (!IsSaveDskFHeader(file.data(), file.size())) {
    return fail("its first bytes are not a SaveDskF signature");
  }
  if (file.size() < kFields) {
    return fail("its header is cut short: the file ends at byte " + Thousands(file.size()));
  }
  const Header h = ReadHeader(file);
  if (h.sector_size != SectorArray::kSectorSize) {
    return fail("its header gives sectors of " + Thousands(h.sector_size) +
                " bytes, not the 512 of a PC disk");
  }
  if (h.cylinders < 1 || h.cylinders > 255 || h.heads < 1 || h.heads > 2 || h.per_track < 1 ||
      h.per_track > 255) {
    return fail("its header gives a disk of " + std::to_string(h.cylinders) + " x " +
                std::to_string(h.heads) + " x " + std::to_string(h.per_track) +
                " (cylinders, heads, sectors a track)");
  }
  const uint64_t sectors = uint64_t{h.cylinders} * h.heads * h.per_track;
  if (sectors * h.sector_size > kLargestDecodedImage) {
    return fail("its header gives a disk larger than any floppy");
  }
  if (h.stored > sectors) {
    return fail("its header gives " + Thousands(h.stored) + " sectors stored, more than the " +
                Thousands(sectors) + " of its disk");
  }
  if (h.data < kFields) {
    return fail("its header places the sector data at byte " + Thousands(h.data) +
                ", inside the header");
  }
  const auto image = static_cast<size_t>(sectors * h.sector_size);
  std::string lacking;  // why the sectors stored past the data are not there
  out.bytes.clear();
  if (h.compressed) {
    lacking = UnpackSaveDskF(file, h.data, image, out.bytes);
  } else {
    const size_t from = std::min(h.data, file.size());
    const size_t n = std::min(file.size() - from, image);
    out.bytes.assign(file.begin() + static_cast<long>(from),
                     file.begin() + static_cast<long>(from + n));
    lacking = "is not in the file, which ends at byte " + Thousands(file.size());
  }
  if (!ChecksumMatches(file, out.bytes, h)) {
    why =
        "its checksum does not match: some sector holds other bytes than were saved, which "
        "one is not known";
  }
  const size_t whole = out.bytes.size() / h.sector_size;
  out.bytes.resize(image, 0);
  for (size_t s = whole; s < h.stored; ++s) {
    const size_t track = s / h.per_track;
    out.MarkDamaged(s, static_cast<int>(track / h.heads), static_cast<int>(track % h.heads),
                    static_cast<int>(s % h.per_track + 1), lacking);
  }
  return kOk;
}

}  // namespace platform
