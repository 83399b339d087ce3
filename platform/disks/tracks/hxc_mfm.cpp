// HxC's MFM track images ("HXCMFM"): a 19-byte header (tracks, sides, rpm,
// bit rate, interface, the track list's offset), a list of one entry a
// track side (track, side, size in bytes, offset), and each side's cells,
// every byte from its top bit. With the interface's bit 7 set, entries also
// carry their own rpm and bit rate (15 bytes each).
#include "base/little_endian.h"
#include "base/numbers.h"
#include "disks/tracks/extents.h"
#include "disks/tracks/track_disk.h"
#include "disks/tracks/track_formats.h"
#include "platform/errors.h"

namespace platform {
namespace {

// The largest track side a PC floppy gives: 2.88 MB's 400,000 cells.
constexpr uint32_t kLargestSide = 128 * 1024;

class HxcMfmImage final : public TrackImage {
 public:
  explicit HxcMfmImage(std::unique_ptr<DiskBytes> file) : file_(std::move(file)) {}
  int Load(std::string& why) {
    auto fail = [&](std::string what) {
      why = std::move(what);
      return kDiskMedia;
    };
    uint8_t h[19];
    if (file_->Size() < sizeof h || file_->ReadAt(0, h, sizeof h) != kOk) {
      return fail("its header is cut short");
    }
    int tracks = Le16(h + 7), sides = h[9];
    size_t entry = (h[14] & 0x80) ? 15 : 11;
    uint64_t list = Le32(h + 15);
    if (tracks == 0 || tracks > 255 || sides < 1 || sides > 2) {
      return fail("its header gives " + std::to_string(tracks) + " tracks and " +
                  std::to_string(sides) + " sides");
    }
    std::vector<uint8_t> entries(size_t(tracks) * sides * entry);
    if (list + entries.size() > file_->Size() ||
        file_->ReadAt(list, entries.data(), entries.size()) != kOk) {
      return fail("its track list at byte " + Thousands(list) + " is not in the file");
    }
    heads_ = sides;
    cylinders_ = tracks;
    places_.assign(size_t(tracks) * sides, {0, 0});
    std::vector<Extent> extents = {{0, sizeof h, "header"}, {list, entries.size(), "track list"}};
    for (size_t i = 0; i < entries.size(); i += entry) {
      const uint8_t* e = &entries[i];
      int track = Le16(e), side = e[2];
      uint32_t size = Le32(e + entry - 8), offset = Le32(e + entry - 4);
      if (track >= tracks || side >= sides) continue;
      if (size > kLargestSide || uint64_t{offset} + size > file_->Size()) {
        return fail("its track list puts track " + std::to_string(track) + " side " +
                    std::to_string(side) + " past the end of the file");
      }
      places_[size_t(track) * sides + side] = {offset, size};
      extents.push_back(
          {offset, size, "track " + std::to_string(track) + " side " + std::to_string(side)});
    }
    std::string overlap = Overlapping(extents);
    if (!overlap.empty()) return fail(overlap);
    return kOk;
  }
  int Cylinders() const override { return cylinders_; }
  int Heads() const override { return heads_; }
  int Read(int cylinder, int head, Track& track, std::string& why) override {
    auto [offset, size] = places_[size_t(cylinder) * heads_ + head];
    if (size == 0) return kOk;
    std::vector<uint8_t> bytes(size);
    if (int e = file_->ReadAt(offset, bytes.data(), bytes.size(), &why)) return e;
    track.kind = Track::Kind::kCells;
    track.cells.reserve(bytes.size() * 8);
    for (uint8_t b : bytes) track.cells.PushByte(b);
    return kOk;
  }

 private:
  std::unique_ptr<DiskBytes> file_;
  int cylinders_ = 0, heads_ = 1;
  std::vector<std::pair<uint32_t, uint32_t>> places_;  // offset and size by track side
};

}  // namespace

int OpenHxcMfm(std::unique_ptr<DiskBytes> file, std::unique_ptr<DiskBytes>& disk,
               std::string& why) {
  auto image = std::make_unique<HxcMfmImage>(std::move(file));
  if (int e = image->Load(why)) return e;
  return OpenTrackDisk(std::move(image), disk, why);
}

}  // namespace platform
