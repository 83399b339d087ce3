// DMK track images: a 16-byte header (tracks, track length, flags: 0x10 one
// side, 0x40 single density only, 0x80 density ignored), then each track of
// that length: a table of 64 pointers to the ID marks (bit 15 an MFM ID,
// the low 14 bits the mark's offset from the track's start), then the
// track's decoded bytes. The marks are known from the pointers alone; FM
// bytes are kept twice unless single density only. No PLL is needed: each
// ID is checked by its CRC and its data found after it.
#include <algorithm>

#include "base/little_endian.h"
#include "base/numbers.h"
#include "disks/tracks/crc16.h"
#include "disks/tracks/track_disk.h"
#include "disks/tracks/track_formats.h"
#include "platform/errors.h"

namespace platform {
namespace {

constexpr size_t kPointers = 64;
// The data mark lies this many bytes after the ID's mark, as written.
constexpr size_t kDataFrom = 8, kDataTo = 64;

// A track's bytes read with a stride (2 for FM kept twice).
struct TrackBytes {
  const std::vector<uint8_t>& bytes;
  size_t stride;
  bool Has(size_t at, size_t n) const { return at + (n ? n - 1 : 0) * stride < bytes.size(); }
  uint8_t At(size_t at, size_t i) const { return bytes[at + i * stride]; }
  // The CRC from `start` over `n` bytes from `at`, the CRC's own bytes included.
  uint16_t Crc(uint16_t crc, size_t at, size_t n) const {
    for (size_t i = 0; i < n; ++i) {
      uint8_t b = At(at, i);
      crc = Crc16(crc, &b, 1);
    }
    return crc;
  }
};

// The data field after the ID whose mark is at `id`: the copy's data, its
// CRC checked. MFM finds the three A1 syncs and a data mark; FM a data mark
// after a zero.
void FindData(const TrackBytes& t, size_t id, bool mfm, SectorCopy& copy) {
  size_t n = SectorBytes(copy.size_code);
  for (size_t k = kDataFrom; k <= kDataTo; ++k) {
    size_t mark = id + k * t.stride;
    if (!t.Has(mark, 1)) return;
    uint8_t m = t.At(mark, 0);
    if (m < 0xF8 || m > 0xFB) continue;
    bool synced = mfm ? k >= 3 && t.At(id, k - 1) == 0xA1 && t.At(id, k - 2) == 0xA1 &&
                            t.At(id, k - 3) == 0xA1
                      : t.At(id, k - 1) == 0x00;
    if (!synced) continue;
    if (!t.Has(mark, n + 3)) return;
    copy.has_data = true;
    copy.deleted = m == 0xF8;
    copy.data.resize(n);
    for (size_t i = 0; i < n; ++i) copy.data[i] = t.At(mark, 1 + i);
    copy.good = t.Crc(mfm ? kCrcAfterMfmSyncs : kCrcStart, mark, n + 3) == 0;
    return;
  }
}

class DmkImage final : public TrackImage {
 public:
  explicit DmkImage(std::unique_ptr<DiskBytes> file) : file_(std::move(file)) {}
  int Load(std::string& why) {
    uint8_t h[16];
    if (file_->Size() < sizeof h || file_->ReadAt(0, h, sizeof h) != kOk) {
      why = "its header is cut short";
      return kDiskMedia;
    }
    cylinders_ = h[1];
    length_ = Le16(h + 2);
    heads_ = (h[4] & 0x10) ? 1 : 2;
    single_density_ = (h[4] & 0xC0) != 0;
    if (length_ <= kPointers * 2 || 16 + uint64_t(cylinders_) * heads_ * length_ > file_->Size()) {
      why = "its header gives " + std::to_string(cylinders_) + " tracks of " + Thousands(length_) +
            " bytes, more than the file holds";
      return kDiskMedia;
    }
    return kOk;
  }
  int Cylinders() const override { return cylinders_; }
  int Heads() const override { return heads_; }
  int Read(int cylinder, int head, Track& track, std::string& why) override {
    std::vector<uint8_t> bytes(length_);
    uint64_t at = 16 + (uint64_t(cylinder) * heads_ + head) * length_;
    if (int e = file_->ReadAt(at, bytes.data(), bytes.size(), &why)) return e;
    track.kind = Track::Kind::kSectors;
    size_t previous = 0;
    for (size_t p = 0; p < kPointers; ++p) {
      uint16_t pointer = Le16(&bytes[p * 2]);
      size_t offset = pointer & 0x3FFF;
      // The list ends at 0; some writers fill the rest with rubbish that
      // does not ascend.
      if (pointer == 0 || offset <= previous || offset < kPointers * 2) break;
      previous = offset;
      bool mfm = (pointer & 0x8000) != 0;
      TrackBytes t{bytes, mfm || single_density_ ? 1u : 2u};
      if (!t.Has(offset, 7) || t.At(offset, 0) != 0xFE) continue;
      if (t.Crc(mfm ? kCrcAfterMfmSyncs : kCrcStart, offset, 7) != 0) continue;
      SectorCopy copy;
      copy.cylinder = t.At(offset, 1);
      copy.head = t.At(offset, 2);
      copy.number = t.At(offset, 3);
      copy.size_code = t.At(offset, 4);
      copy.at = offset;
      FindData(t, offset, mfm, copy);
      track.copies.push_back(std::move(copy));
    }
    return kOk;
  }

 private:
  std::unique_ptr<DiskBytes> file_;
  int cylinders_ = 0, heads_ = 2;
  size_t length_ = 0;
  bool single_density_ = false;
};

}  // namespace

int OpenDmk(std::unique_ptr<DiskBytes> file, std::unique_ptr<DiskBytes>& disk, std::string& why) {
  auto image = std::make_unique<DmkImage>(std::move(file));
  if (int e = image->Load(why)) return e;
  return OpenTrackDisk(std::move(image), disk, why);
}

}  // namespace platform
