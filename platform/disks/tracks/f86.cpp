// 86Box's 86F track images, version 2.12: "86BF", the version, the disk's
// flags, and a table of track offsets (cylinder × 2 + head for two sides).
// A track holds its flags (rate, encoding, rpm), with disk flag bit 7 a
// count of bit cells (bit 12: the whole track's), the cell where the index
// is, the cells (each byte from its top bit), and with disk flag bit 0 a
// surface map as long, whose 1 cells are weak or holes.
#include <algorithm>

#include "base/little_endian.h"
#include "base/numbers.h"
#include "disks/tracks/extents.h"
#include "disks/tracks/track_disk.h"
#include "disks/tracks/track_formats.h"
#include "platform/errors.h"

namespace platform {
namespace {

enum DiskFlag : uint16_t {
  kSurface = 1 << 0,
  kTwoSides = 1 << 3,
  kCellCount = 1 << 7,
  kSwapped = 1 << 11,
  kTotalCount = 1 << 12,
};

// The cells of a revolution at a track's rate (kbit/s) and rpm, as 86Box
// counts them: 100,000 at 250 kbit/s and 300 rpm.
uint64_t NominalCells(uint16_t track_flags) {
  static constexpr int kRates[8] = {500, 300, 250, 1000, 0, 2000, 0, 0};
  int rate = kRates[track_flags & 7];
  int rpm = ((track_flags >> 5) & 7) == 1 ? 360 : 300;
  return uint64_t(100000) * rate / 250 * 300 / rpm / 16 * 16;
}

class F86Image final : public TrackImage {
 public:
  explicit F86Image(std::unique_ptr<DiskBytes> file) : file_(std::move(file)) {}
  int Load(std::string& why) {
    uint8_t h[8];
    if (file_->Size() < sizeof h || file_->ReadAt(0, h, sizeof h) != kOk) {
      why = "its header is cut short";
      return kDiskMedia;
    }
    if (h[5] != 2) {
      why = "it is of version " + std::to_string(h[5]) + "." + std::to_string(h[4]) + ", not 2.12";
      return kDiskMedia;
    }
    flags_ = Le16(h + 6);
    heads_ = (flags_ & kTwoSides) ? 2 : 1;
    size_t entries = heads_ == 2 ? 512 : 256;
    std::vector<uint8_t> table(entries * 4);
    if (8 + table.size() > file_->Size() || file_->ReadAt(8, table.data(), table.size()) != kOk) {
      why = "its track table is cut short";
      return kDiskMedia;
    }
    for (size_t i = 0; i < entries; ++i) offsets_.push_back(Le32(&table[i * 4]));
    while (!offsets_.empty() && offsets_.back() == 0) offsets_.pop_back();
    places_.resize(offsets_.size());
    std::vector<Extent> extents = {{0, 8 + table.size(), "header"}};
    for (size_t i = 0; i < offsets_.size(); ++i) {
      if (offsets_[i] == 0) continue;
      if (int e = Place(i, places_[i], why)) return e;
      const TrackPlace& p = places_[i];
      extents.push_back({offsets_[i], p.data - offsets_[i] + p.bytes * (p.surface ? 2 : 1),
                         "track " + std::to_string(i)});
    }
    why = Overlapping(extents);
    return why.empty() ? kOk : kDiskMedia;
  }
  int Cylinders() const override {
    return static_cast<int>((offsets_.size() + heads_ - 1) / heads_);
  }
  int Heads() const override { return heads_; }
  int Read(int cylinder, int head, Track& track, std::string& why) override;

 private:
  // Where a track's cells lie: their offset, count and bytes, and whether a
  // surface map follows them.
  struct TrackPlace {
    uint64_t data = 0, cells = 0, bytes = 0;
    bool surface = false;
  };
  int Place(size_t entry, TrackPlace& place, std::string& why);

  std::unique_ptr<DiskBytes> file_;
  uint16_t flags_ = 0;
  int heads_ = 1;
  std::vector<uint32_t> offsets_;
  std::vector<TrackPlace> places_;
};

int F86Image::Place(size_t entry, TrackPlace& place, std::string& why) {
  uint64_t at = offsets_[entry];
  uint8_t h[10];
  size_t header = (flags_ & kCellCount) ? 10 : 6;
  if (at + header > file_->Size() || file_->ReadAt(at, h, header) != kOk) {
    why = "its track at byte " + Thousands(at) + " is not in the file";
    return kDiskMedia;
  }
  uint16_t track_flags = Le16(h);
  uint64_t cells = NominalCells(track_flags);
  if (flags_ & kCellCount) {
    uint32_t count = Le32(h + 2);
    cells = (flags_ & kTotalCount) ? count : cells + static_cast<int32_t>(count);
  }
  uint64_t bytes = (cells + 15) / 16 * 2;
  constexpr uint64_t kMostCells = 4'000'000;  // ten times a 2.88 MB track's
  if (cells == 0 || cells > kMostCells || at + header + bytes > file_->Size()) {
    why = "its track at byte " + Thousands(at) + " runs past the end of the file";
    return kDiskMedia;
  }
  place = {at + header, cells, bytes};
  place.surface = (flags_ & kSurface) && place.data + 2 * bytes <= file_->Size();
  return kOk;
}

int F86Image::Read(int cylinder, int head, Track& track, std::string& why) {
  size_t entry = size_t(cylinder) * heads_ + head;
  if (entry >= places_.size() || places_[entry].cells == 0) return kOk;
  const TrackPlace& place = places_[entry];
  std::vector<uint8_t> data(static_cast<size_t>(place.bytes)), surface;
  if (int e = file_->ReadAt(place.data, data.data(), data.size(), &why)) return e;
  if (place.surface) {
    surface.resize(data.size());
    if (int e = file_->ReadAt(place.data + place.bytes, surface.data(), surface.size(), &why)) {
      return e;
    }
  }
  if (flags_ & kSwapped) {
    for (size_t i = 0; i + 1 < data.size(); i += 2) std::swap(data[i], data[i + 1]);
    for (size_t i = 0; i + 1 < surface.size(); i += 2) std::swap(surface[i], surface[i + 1]);
  }
  track.kind = Track::Kind::kCells;
  size_t cells = static_cast<size_t>(place.cells);
  track.cells.reserve(cells);
  for (size_t i = 0; i < data.size() && i * 8 < cells; ++i) {
    // A weak or missing cell reads as anything: here as a pattern that no
    // CRC survives.
    uint8_t b = surface.empty() ? data[i] : static_cast<uint8_t>(data[i] ^ (surface[i] & 0xA5));
    int n = static_cast<int>(std::min<size_t>(8, cells - i * 8));
    track.cells.Push(b >> (8 - n), n);
  }
  return kOk;
}

}  // namespace

int Open86F(std::unique_ptr<DiskBytes> file, std::unique_ptr<DiskBytes>& disk, std::string& why) {
  auto image = std::make_unique<F86Image>(std::move(file));
  if (int e = image->Load(why)) return e;
  return OpenTrackDisk(std::move(image), disk, why);
}

}  // namespace platform
