// SuperCard Pro flux images: a 16-byte header (revolutions a track, first
// and last track, flags, flux word width, heads, tick resolution), a table
// of up to 168 track offsets (track = cylinder × 2 + head), and at each a
// track header "TRK" with the index time, flux count and data offset of
// each revolution. Flux words are big-endian ticks since the transition
// before; a zero word adds 65,536 to the next. A track's flux is read when
// the track is, and no more of it than a drive gives (flux_bounds.h); a
// revolution becomes flux only when the decoder reaches it.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "base/little_endian.h"
#include "base/numbers.h"
#include "disks/tracks/extents.h"
#include "disks/tracks/flux_bounds.h"
#include "disks/tracks/track_disk.h"
#include "disks/tracks/track_formats.h"
#include "platform/errors.h"

namespace platform {
namespace {

constexpr size_t kTableEntries = 168;
constexpr size_t kTable = 0x10;

// One revolution's flux in the file.
struct RevolutionPlace {
  uint32_t index_ticks = 0, count = 0;
  uint64_t offset = 0;
};

class ScpImage final : public TrackImage {
 public:
  explicit ScpImage(std::unique_ptr<DiskBytes> file) : file_(std::move(file)) {}
  int Load(std::string& why);
  int Cylinders() const override { return static_cast<int>(tracks_.size()); }
  int Heads() const override { return heads_; }
  int Read(int cylinder, int head, Track& track, std::string& why) override;

 private:
  int LoadTrack(size_t number, uint32_t tdh, std::vector<RevolutionPlace>& revolutions,
                std::vector<Extent>& extents, std::string& why);

  std::unique_ptr<DiskBytes> file_;
  int revolutions_ = 1;
  int heads_ = 2;
  bool consecutive_ = false;  // one side, its tracks on consecutive entries
  double tick_ns_ = 25;
  // By cylinder and head, each revolution of the track.
  std::vector<std::array<std::vector<RevolutionPlace>, 2>> tracks_;
};

// The track header at `tdh` and where its revolutions lie.
int ScpImage::LoadTrack(size_t number, uint32_t tdh, std::vector<RevolutionPlace>& revolutions,
                        std::vector<Extent>& extents, std::string& why) {
  std::vector<uint8_t> header(4 + 12 * size_t(revolutions_));
  std::string what = "track " + std::to_string(number);
  if (uint64_t{tdh} + header.size() > file_->Size() ||
      file_->ReadAt(tdh, header.data(), header.size(), &why) != kOk) {
    why = "its table puts " + what + " at byte " + Thousands(tdh) +
          ", past the end of the file at byte " + Thousands(file_->Size());
    return kDiskMedia;
  }
  if (std::memcmp(header.data(), "TRK", 3) != 0) {
    why = "its header of " + what + " at byte " + Thousands(tdh) + " does not begin with TRK";
    return kDiskMedia;
  }
  if (header[3] != number) {
    why = "its header of " + what + " at byte " + Thousands(tdh) +
          " gives the wrong track number in its field after TRK: " + std::to_string(header[3]);
    return kDiskMedia;
  }
  extents.push_back({tdh, header.size(), "header of " + what});
  for (int r = 0; r < revolutions_; ++r) {
    const uint8_t* entry = &header[4 + 12 * size_t(r)];
    RevolutionPlace place{Le32(entry), Le32(entry + 4), uint64_t{tdh} + Le32(entry + 8)};
    uint64_t bytes = uint64_t{place.count} * 2;
    if (place.count == 0) continue;  // an empty slot some writers leave
    if (place.offset > file_->Size() || bytes > file_->Size() - place.offset) {
      why = "its flux of " + what + " at byte " + Thousands(place.offset) +
            " runs past the end of the file";
      return kDiskMedia;
    }
    extents.push_back({place.offset, bytes, "flux of " + what});
    revolutions.push_back(place);
  }
  return kOk;
}

int ScpImage::Load(std::string& why) {
  auto fail = [&](std::string what) {
    why = std::move(what);
    return kDiskMedia;
  };
  uint64_t size = file_->Size();
  uint8_t h[kTable + kTableEntries * 4] = {};
  size_t n = static_cast<size_t>(std::min<uint64_t>(size, sizeof h));
  if (n < kTable + 4 || file_->ReadAt(0, h, n) != kOk) return fail("its header is cut short");
  revolutions_ = h[5];
  if (revolutions_ == 0) return fail("its header gives no revolution a track");
  if (h[9] != 0 && h[9] != 16) {
    return fail("its flux words are " + std::to_string(h[9]) + " bits wide, not 16");
  }
  tick_ns_ = 25.0 * (1 + h[11]);
  // The table ends where the first track begins (some writers keep it short).
  size_t entries = (n - kTable) / 4;
  for (size_t t = 0; t < entries; ++t) {
    uint32_t offset = Le32(h + kTable + t * 4);
    if (offset >= kTable && offset < kTable + entries * 4) entries = (offset - kTable) / 4;
  }
  std::vector<uint32_t> table(entries);
  bool even = false, odd = false;
  for (size_t t = 0; t < entries; ++t) {
    table[t] = Le32(h + kTable + t * 4);
    (t % 2 ? odd : even) |= table[t] != 0;
  }
  // One side only: on every other entry (cylinder × 2 + head), or on
  // consecutive ones.
  bool consecutive = h[10] != 0 && even && odd;
  consecutive_ = consecutive;
  heads_ = consecutive || (h[10] != 0 && !odd) ? 1 : 2;
  std::vector<Extent> extents = {{0, kTable + entries * 4, "header"}};
  for (size_t t = 0; t < entries; ++t) {
    if (table[t] == 0) continue;
    size_t cylinder = consecutive ? t : t / 2;
    int head = consecutive || heads_ == 1 ? 0 : static_cast<int>(t % 2);
    if (tracks_.size() <= cylinder) tracks_.resize(cylinder + 1);
    if (int e = LoadTrack(t, table[t], tracks_[cylinder][head], extents, why)) return e;
  }
  if (tracks_.empty()) return fail("its track table holds no track");
  std::string overlap = Overlapping(extents);
  if (!overlap.empty()) return fail(overlap);
  return kOk;
}

int ScpImage::Read(int cylinder, int head, Track& track, std::string& why) {
  const std::vector<RevolutionPlace>& revolutions = tracks_[cylinder][head];
  if (revolutions.empty()) return kOk;
  // The header's counts are checked against what a drive gives before a
  // byte of flux is held.
  std::string what = "its track " + std::to_string(consecutive_ ? cylinder : cylinder * 2 + head);
  if (revolutions.size() > kMostRevolutions) {
    why = what + " " + TooManyRevolutions(revolutions.size());
    return kDiskMedia;
  }
  uint64_t words_in_track = 0;
  for (size_t r = 0; r < revolutions.size(); ++r) {
    words_in_track += revolutions[r].count;
    if (revolutions[r].count > kMostTransitionsPerRevolution) {
      why = what + " gives revolution " + std::to_string(r + 1) + " " +
            Thousands(revolutions[r].count) + " flux words, more than the " +
            Thousands(kMostTransitionsPerRevolution) + " a drive gives in a revolution";
      return kDiskMedia;
    }
  }
  track.kind = Track::Kind::kFlux;
  track.tick_ns = tick_ns_;
  track.flux.reserve(static_cast<size_t>(words_in_track));
  // The words of every revolution are read now; each becomes flux when the
  // decoder reaches it, which it may never do once the first gives every
  // sector.
  struct Words {
    std::vector<uint8_t> bytes;
    std::vector<std::pair<size_t, RevolutionPlace>> revolutions;  // where in `bytes`
    size_t next = 0;
  };
  auto words = std::make_shared<Words>();
  words->bytes.resize(static_cast<size_t>(words_in_track) * 2);
  size_t at = 0;
  for (const RevolutionPlace& place : revolutions) {
    size_t n = size_t{place.count} * 2;
    if (int e = file_->ReadAt(place.offset, words->bytes.data() + at, n, &why)) return e;
    words->revolutions.push_back({at, place});
    at += n;
  }
  track.read_next = [words](Track& into) {
    auto [from, place] = words->revolutions[words->next++];
    Revolution revolution{into.flux.size(), 0, double(place.index_ticks)};
    const uint8_t* w = words->bytes.data() + from;
    uint32_t carry = 0;
    for (size_t i = 0; i < size_t{place.count} * 2; i += 2) {
      uint32_t v = (uint32_t{w[i]} << 8) | w[i + 1];
      if (v == 0) {
        carry += carry < (1u << 31) ? 65536 : 0;
        continue;
      }
      into.flux.push_back(v + carry);
      carry = 0;
    }
    revolution.count = into.flux.size() - revolution.first;
    into.revolutions.push_back(revolution);
  };
  track.read_next(track);
  track.unread = revolutions.size() - 1;
  return kOk;
}

}  // namespace

int LoadScp(std::unique_ptr<DiskBytes> file, std::unique_ptr<TrackImage>& image, std::string& why) {
  auto scp = std::make_unique<ScpImage>(std::move(file));
  if (int e = scp->Load(why)) return e;
  image = std::move(scp);
  return kOk;
}

int OpenScp(std::unique_ptr<DiskBytes> file, std::unique_ptr<DiskBytes>& disk, std::string& why) {
  std::unique_ptr<TrackImage> image;
  if (int e = LoadScp(std::move(file), image, why)) return e;
  return OpenTrackDisk(std::move(image), disk, why);
}

}  // namespace platform
