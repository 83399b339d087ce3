// HxC's HFE images, version 1 ("HXCPICFE") and 3 ("HXCHFEV3"): a 512-byte
// header, a track list of one entry a cylinder (its 512-byte block and its
// length in bytes, both sides together), and each cylinder's cells in
// blocks of 512 bytes, 256 of side 0 then 256 of side 1. Each byte holds 8
// cells, the first in its lowest bit. Version 3 puts opcodes among them, a
// byte whose top four cells are all 1: F0 nothing, F1 the index, F2 a new
// cell rate (one byte follows), F3 the next byte's first n cells skipped
// (n in the byte between), F4 one byte of weak cells.
#include <array>
#include <cstring>

#include "base/little_endian.h"
#include "base/numbers.h"
#include "disks/tracks/extents.h"
#include "disks/tracks/track_disk.h"
#include "disks/tracks/track_formats.h"
#include "platform/errors.h"

namespace platform {
namespace {

constexpr std::array<uint8_t, 256> kReversed = [] {
  std::array<uint8_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned r = 0;
    for (int i = 0; i < 8; ++i) r |= ((b >> i) & 1) << (7 - i);
    table[b] = static_cast<uint8_t>(r);
  }
  return table;
}();

struct TrackPlace {
  uint64_t offset = 0;  // in the file
  uint32_t length = 0;  // both sides
};

class HfeImage final : public TrackImage {
 public:
  explicit HfeImage(std::unique_ptr<DiskBytes> file) : file_(std::move(file)) {}
  int Load(std::string& why);
  int Cylinders() const override { return static_cast<int>(places_.size()); }
  int Heads() const override { return heads_; }
  int Read(int cylinder, int head, Track& track, std::string& why) override;

 private:
  void PushCells(const uint8_t* side, size_t n, CellStream& cells) const;

  std::unique_ptr<DiskBytes> file_;
  bool v3_ = false;
  int heads_ = 1;
  std::vector<TrackPlace> places_;
};

int HfeImage::Load(std::string& why) {
  auto fail = [&](std::string what) {
    why = std::move(what);
    return kDiskMedia;
  };
  uint8_t h[512];
  if (file_->Size() < sizeof h || file_->ReadAt(0, h, sizeof h) != kOk) {
    return fail("its header is cut short");
  }
  v3_ = std::memcmp(h, "HXCHFEV3", 8) == 0;
  if (h[8] > 1) return fail("its header gives format revision " + std::to_string(h[8]));
  int cylinders = h[9];
  heads_ = h[10];
  if (cylinders == 0 || heads_ < 1 || heads_ > 2) {
    return fail("its header gives " + std::to_string(cylinders) + " tracks and " +
                std::to_string(heads_) + " sides");
  }
  uint64_t list = uint64_t{Le16(h + 18)} * 512;
  std::vector<uint8_t> entries(size_t(cylinders) * 4);
  if (list + entries.size() > file_->Size() ||
      file_->ReadAt(list, entries.data(), entries.size()) != kOk) {
    return fail("its track list at byte " + Thousands(list) + " is not in the file");
  }
  for (int c = 0; c < cylinders; ++c) {
    TrackPlace place{uint64_t{Le16(&entries[c * 4])} * 512, Le16(&entries[c * 4 + 2])};
    if (place.offset + place.length > file_->Size()) {
      return fail("its track list puts track " + std::to_string(c) + " at bytes " +
                  Thousands(place.offset) + " to " + Thousands(place.offset + place.length) +
                  ", past the end of the file at byte " + Thousands(file_->Size()));
    }
    places_.push_back(place);
  }
  std::vector<Extent> extents = {{0, 512, "header"}, {list, entries.size(), "track list"}};
  for (size_t c = 0; c < places_.size(); ++c) {
    extents.push_back({places_[c].offset, places_[c].length, "track " + std::to_string(c)});
  }
  std::string overlap = Overlapping(extents);
  if (!overlap.empty()) return fail(overlap);
  return kOk;
}

void HfeImage::PushCells(const uint8_t* side, size_t n, CellStream& cells) const {
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = kReversed[side[i]];
    if (!v3_ || (b & 0xF0) != 0xF0) {
      cells.PushByte(b);
      continue;
    }
    switch (b) {
      case 0xF2:  // a new cell rate: the sectors are found without it
        ++i;
        break;
      case 0xF3:  // the first n cells of the byte after the next are dropped
        if (i + 2 < n) {
          int skip = kReversed[side[i + 1]] & 7;
          cells.Push(kReversed[side[i + 2]], 8 - skip);
        }
        i += 2;
        break;
      case 0xF4:  // weak cells: any value reads as damage
        cells.PushByte(static_cast<uint8_t>(0x5A ^ i));
        break;
      default:  // F0 nothing, F1 the index, and opcodes not known
        break;
    }
  }
}

int HfeImage::Read(int cylinder, int head, Track& track, std::string& why) {
  const TrackPlace& place = places_[cylinder];
  if (place.length == 0) return kOk;
  std::vector<uint8_t> bytes(place.length);
  if (int e = file_->ReadAt(place.offset, bytes.data(), bytes.size(), &why)) return e;
  // This side's halves of the 512-byte blocks, one after another.
  size_t side_bytes = place.length / 2;
  std::vector<uint8_t> side(side_bytes);
  for (size_t i = 0; i < side_bytes; ++i) {
    size_t at = i / 256 * 512 + size_t(head) * 256 + i % 256;
    side[i] = at < bytes.size() ? bytes[at] : 0;
  }
  track.kind = Track::Kind::kCells;
  track.cells.reserve(side_bytes * 8);
  PushCells(side.data(), side.size(), track.cells);
  return kOk;
}

}  // namespace

int OpenHfe(std::unique_ptr<DiskBytes> file, std::unique_ptr<DiskBytes>& disk, std::string& why) {
  auto image = std::make_unique<HfeImage>(std::move(file));
  if (int e = image->Load(why)) return e;
  return OpenTrackDisk(std::move(image), disk, why);
}

}  // namespace platform
