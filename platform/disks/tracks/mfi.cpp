// MAME's floppy images (MFI): a 32-byte header ("MAMEFLOPPYIMAGE", or
// "MESSFLOPPYIMAGE" of the older form; the cylinders with the track
// resolution in their top two bits, the heads, the form factor and the
// variant), a table of 16 bytes a track (its offset, its packed and unpacked
// sizes, the write splice), and each track packed with zlib: 32-bit words of
// a type (top four bits) and a time (the rest), in units of 1/200,000,000 of
// a revolution. The newer form gives each word's time from the one before,
// type 0 a flux transition, 1 to 3 the start and end of a zone without any;
// the older gives each cell's length, 0 and 1 the two magnetic orientations
// (a transition where they change), 2 and 3 zones without flux. Only the
// whole tracks of an image at half or quarter tracks are read.
#include <zlib.h>

#include <algorithm>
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

constexpr size_t kHeader = 32, kEntry = 16;
// MAME reads at most 84 cylinders of 2 heads at quarter tracks.
constexpr uint32_t kMostCylinders = 84;
// A revolution's time in the image's units.
constexpr uint32_t kRevolution = 200'000'000;
// A track of a 1.44 MB disk unpacks to about 370 KB; a track's words are
// at most 4 MiB, and packed at most that and zlib's worst growth.
constexpr uint32_t kMostUnpacked = 4u << 20;
constexpr uint32_t kMostPacked = kMostUnpacked + (kMostUnpacked >> 8) + 64;

struct TrackPlace {
  uint64_t offset = 0;
  uint32_t packed = 0, unpacked = 0;
};

class MfiImage final : public TrackImage {
 public:
  explicit MfiImage(std::unique_ptr<DiskBytes> file) : file_(std::move(file)) {}
  int Load(std::string& why);
  int Cylinders() const override { return cylinders_; }
  int Heads() const override { return heads_; }
  int Read(int cylinder, int head, Track& track, std::string& why) override;

 private:
  // The positions of a track's transitions, in order, from its words.
  bool Transitions(const std::vector<uint8_t>& words, std::vector<uint32_t>& at,
                   std::string& why) const;

  std::unique_ptr<DiskBytes> file_;
  bool old_ = false;  // "MESSFLOPPYIMAGE": cell lengths
  int cylinders_ = 0, heads_ = 1, resolution_ = 0;
  std::vector<TrackPlace> places_;  // by step, then head
};

int MfiImage::Load(std::string& why) {
  auto fail = [&](std::string what) {
    why = std::move(what);
    return kDiskMedia;
  };
  uint8_t h[kHeader];
  if (file_->Size() < kHeader || file_->ReadAt(0, h, kHeader) != kOk) {
    return fail("its header is cut short");
  }
  old_ = std::memcmp(h, "MESS", 4) == 0;
  uint32_t cylinders = Le32(h + 16) & 0x3FFFFFFF, resolution = Le32(h + 16) >> 30;
  uint32_t heads = Le32(h + 20);
  if (cylinders == 0 || cylinders > kMostCylinders || resolution > 2 || heads < 1 || heads > 2) {
    return fail("its header gives " + Thousands(cylinders) + " cylinders at resolution " +
                std::to_string(resolution) + " and " + Thousands(heads) +
                " heads, where an image holds 1 to 84 cylinders at resolution 0 to 2 and 1 or 2 "
                "heads");
  }
  cylinders_ = static_cast<int>(cylinders);
  heads_ = static_cast<int>(heads);
  resolution_ = static_cast<int>(resolution);
  size_t entries = (size_t{cylinders} << resolution) * heads;
  uint64_t table_end = kHeader + entries * kEntry;
  std::vector<uint8_t> table(entries * kEntry);
  if (table_end > file_->Size() || file_->ReadAt(kHeader, table.data(), table.size()) != kOk) {
    return fail("its track table of " + Thousands(entries) + " entries runs past the end of the " +
                "file at byte " + Thousands(file_->Size()));
  }
  std::vector<Extent> extents = {{0, table_end, "header and track table"}};
  for (size_t i = 0; i < entries; ++i) {
    const uint8_t* e = &table[i * kEntry];
    TrackPlace place{Le32(e), Le32(e + 4), Le32(e + 8)};
    std::string what = "track " + std::to_string(i / heads >> resolution) +
                       (resolution_ && (i / heads) % (1u << resolution) ? "+" : "") + " head " +
                       std::to_string(i % heads);
    if (place.unpacked == 0) place = {};  // unformatted
    if (place.unpacked != 0) {
      if (place.offset < table_end) {
        return fail("its table puts " + what + " at byte " + Thousands(place.offset) +
                    ", inside the header and table of " + Thousands(table_end) +
                    " bytes (an early MESS image of 12-byte entries is not read)");
      }
      if (place.unpacked % 4 != 0 || place.unpacked > kMostUnpacked || place.packed == 0 ||
          place.packed > kMostPacked) {
        return fail("its table gives " + what + " " + Thousands(place.packed) +
                    " bytes packed and " + Thousands(place.unpacked) +
                    " unpacked, where a track unpacks to whole words, at most " +
                    Thousands(kMostUnpacked) + " bytes");
      }
      if (place.offset + place.packed > file_->Size()) {
        return fail("its table puts " + what + " at bytes " + Thousands(place.offset) + " to " +
                    Thousands(place.offset + place.packed) + ", past the end of the file at byte " +
                    Thousands(file_->Size()));
      }
      extents.push_back({place.offset, place.packed, what});
    }
    places_.push_back(place);
  }
  std::string overlap = Overlapping(extents);
  if (!overlap.empty()) return fail(overlap);
  return kOk;
}

bool MfiImage::Transitions(const std::vector<uint8_t>& words, std::vector<uint32_t>& at,
                           std::string& why) const {
  size_t n = words.size() / 4;
  uint64_t position = 0;
  if (!old_) {
    for (size_t i = 0; i < n; ++i) {
      uint32_t w = Le32(&words[i * 4]);
      position += w & 0x0FFFFFFF;
      if (position >= kRevolution) {
        why = "runs past the end of its revolution at word " + Thousands(i);
        return false;
      }
      if ((w >> 28) == 0) at.push_back(static_cast<uint32_t>(position));
    }
    return true;
  }
  // Cell lengths: a transition where the orientation changes, and at the
  // index where the last cell's differs from the first's.
  int first = -1, last = -1;
  for (size_t i = 0; i < n; ++i) {
    uint32_t w = Le32(&words[i * 4]);
    int type = static_cast<int>(w >> 28);
    if (type <= 1) {
      if (first < 0) first = type;
      if (last >= 0 && type != last) at.push_back(static_cast<uint32_t>(position));
      last = type;
    }
    position += w & 0x0FFFFFFF;
    if (position > kRevolution) break;
  }
  if (position != kRevolution) {
    why = "holds cells that last " + Thousands(position) + " units, not a revolution's " +
          Thousands(kRevolution);
    return false;
  }
  if (first >= 0 && first != last) at.insert(at.begin(), 0);
  return true;
}

int MfiImage::Read(int cylinder, int head, Track& track, std::string& why) {
  const TrackPlace& place = places_[((size_t(cylinder) << resolution_) * heads_) + head];
  if (place.unpacked == 0) return kOk;
  std::string what = "its track " + std::to_string(cylinder) + " head " + std::to_string(head);
  std::vector<uint8_t> packed(place.packed), words(place.unpacked);
  if (int e = file_->ReadAt(place.offset, packed.data(), packed.size(), &why)) return e;
  uLongf got = place.unpacked;
  int z = ::uncompress(words.data(), &got, packed.data(), place.packed);
  if (z != Z_OK || got != place.unpacked) {
    why = what + " cannot be unpacked: " +
          (z == Z_BUF_ERROR ? "it unpacks to more than the " + Thousands(place.unpacked) +
                                  " bytes its table gives, or is cut short"
           : z == Z_OK ? "it unpacks to " + Thousands(got) + " bytes, not the " +
                             Thousands(place.unpacked) + " its table gives"
           : z == Z_DATA_ERROR ? std::string("its packed data is damaged")
                               : "zlib fails with error " + std::to_string(z));
    return kDiskMedia;
  }
  packed = {};
  std::vector<uint32_t> at;
  std::string failure;
  if (!Transitions(words, at, failure)) {
    why = what + " " + failure;
    return kDiskMedia;
  }
  words = {};
  if (at.size() > kMostTransitionsPerRevolution) {
    why = what + " holds " + Thousands(at.size()) + " flux transitions, more than the " +
          Thousands(kMostTransitionsPerRevolution) + " a drive gives in a revolution";
    return kDiskMedia;
  }
  if (at.empty()) return kOk;  // nothing written: no sector to find
  // The intervals between transitions, the first from the last one of the
  // turn before.
  auto flux = std::make_shared<std::vector<uint32_t>>(at.size());
  (*flux)[0] = at[0] + kRevolution - at.back();
  for (size_t i = 1; i < at.size(); ++i) (*flux)[i] = at[i] - at[i - 1];
  // The units are 1 ns at 300 rpm. A disk written at 360 rpm (a 1.2 MB
  // disk, a PC-98 2HD one) has cells of 1,200 or 2,400 units: its flux is
  // read as the 360 rpm turn it came from. The shortest intervals, two
  // cells of MFM, tell: a quarter of them lie at or below the 25th
  // percentile.
  std::vector<uint32_t> sorted = *flux;
  auto quarter = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 4);
  std::nth_element(sorted.begin(), quarter, sorted.end());
  double cell = *quarter / 2.0;
  auto near = [&](double units) { return cell > units * 0.94 && cell < units * 1.06; };
  track.kind = Track::Kind::kFlux;
  track.tick_ns = near(1200) || near(2400) ? 300.0 / 360 : 1.0;
  track.flux = *flux;
  track.revolutions.push_back({0, flux->size(), double(kRevolution)});
  // The same turn again where the decoder asks for it: a sector written
  // across the index is read whole.
  track.unread = 1;
  track.read_next = [flux](Track& into) {
    into.revolutions.push_back({into.flux.size(), flux->size(), double(kRevolution)});
    into.flux.insert(into.flux.end(), flux->begin(), flux->end());
  };
  return kOk;
}

}  // namespace

int OpenMfi(std::unique_ptr<DiskBytes> file, std::unique_ptr<DiskBytes>& disk, std::string& why) {
  auto image = std::make_unique<MfiImage>(std::move(file));
  if (int e = image->Load(why)) return e;
  return OpenTrackDisk(std::move(image), disk, why);
}

}  // namespace platform
