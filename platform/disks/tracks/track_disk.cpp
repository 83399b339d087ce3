#include "disks/tracks/track_disk.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "base/little_endian.h"
#include "base/numbers.h"
#include "disks/tracks/track_decoder.h"
#include "platform/errors.h"

namespace platform {
namespace {

// Where the disk's sectors lie: `sectors` a track numbered from `first`,
// each logical cylinder on physical track cylinder × `step` (2 for a
// 40-track disk read in an 80-track drive).
struct Layout {
  int cylinders = 0, heads = 1, sectors = 0, first = 1, step = 1;
  bool from_parameter_block = false;
};

// A track decoded: its sectors, or why the image could not give it.
struct DecodedTrack {
  SectorChoice sectors;
  bool in_image = true;
  std::string failure;
};

class TrackDisk final : public DiskBytes {
 public:
  explicit TrackDisk(std::unique_ptr<TrackImage> image) : image_(std::move(image)) {}

  int Open(std::string& why);
  uint64_t Size() const override {
    return uint64_t(layout_.cylinders) * layout_.heads * layout_.sectors * SectorArray::kSectorSize;
  }
  int ReadAt(uint64_t offset, void* buffer, size_t n, std::string* why) override;

 private:
  const DecodedTrack& TrackAt(int cylinder, int head);
  // The sector's bytes, or null with its place and why it cannot be read
  // in `failed`.
  const std::vector<uint8_t>* Sector(uint64_t index, UnreadSector& failed);
  bool FindFirstTrack(int& cylinder, int& head);
  void LayoutFrom(const SectorChoice& first_track, bool at_start);
  void FindStep();

  std::unique_ptr<TrackImage> image_;
  Layout layout_;
  TrackGuess guess_;
  std::map<std::pair<int, int>, DecodedTrack> tracks_;
};

const ChosenSector* Lowest(const SectorChoice& choice) {
  const ChosenSector* lowest = nullptr;
  for (const ChosenSector& s : choice.sectors()) {
    if (s.size_code == 2 && (lowest == nullptr || s.number < lowest->number)) lowest = &s;
  }
  return lowest;
}

const DecodedTrack& TrackDisk::TrackAt(int cylinder, int head) {
  auto [it, fresh] = tracks_.try_emplace({cylinder, head});
  if (!fresh) return it->second;
  DecodedTrack& decoded = it->second;
  Track track;
  if (cylinder >= image_->Cylinders() || head >= image_->Heads() ||
      image_->Read(cylinder, head, track, decoded.failure) != kOk) {
    decoded.in_image = !decoded.failure.empty();  // a track that fails is there
    return decoded;
  }
  decoded.in_image = track.kind != Track::Kind::kMissing;
  decoded.sectors = DecodeTrack(track, guess_, layout_.first, layout_.first + layout_.sectors - 1);
  return decoded;
}

// The first track that holds a sector, among the first cylinders: a disk
// whose start holds none has no boot sector, and a blank capture is not
// decoded to its end (flux tries every rate on every track).
constexpr int kCylindersLookedAt = 3;

bool TrackDisk::FindFirstTrack(int& cylinder, int& head) {
  for (cylinder = 0; cylinder < std::min(image_->Cylinders(), kCylindersLookedAt); ++cylinder) {
    for (head = 0; head < image_->Heads(); ++head) {
      if (!TrackAt(cylinder, head).sectors.sectors().empty()) return true;
    }
  }
  return false;
}

// The parameter block of a boot sector whose fields fit a floppy: sectors a
// track, heads and total sectors.
bool ParameterBlock(const std::vector<uint8_t>& boot, Layout& layout) {
  if (boot.size() < 512 || Le16(&boot[11]) != 512) return false;
  int sectors = Le16(&boot[24]), heads = Le16(&boot[26]);
  uint64_t total = Le16(&boot[19]) != 0 ? Le16(&boot[19]) : Le32(&boot[32]);
  if (sectors < 1 || sectors > 63 || heads < 1 || heads > 2 || total == 0) return false;
  uint64_t per_cylinder = uint64_t(sectors) * heads;
  if (total / per_cylinder > 255) return false;
  layout.sectors = sectors;
  layout.heads = heads;
  layout.cylinders = static_cast<int>((total + per_cylinder - 1) / per_cylinder);
  layout.from_parameter_block = true;
  return true;
}

void TrackDisk::LayoutFrom(const SectorChoice& first_track, bool at_start) {
  const ChosenSector* boot = Lowest(first_track);
  if (boot != nullptr) layout_.first = boot->number;
  if (at_start && boot != nullptr && boot->state == ChosenSector::State::kGood &&
      ParameterBlock(boot->data, layout_)) {
    return;
  }
  // No parameter block: the IDs of the first track and the image's room.
  int highest = layout_.first;
  for (const ChosenSector& s : first_track.sectors()) {
    if (s.size_code == 2) highest = std::max<int>(highest, s.number);
  }
  layout_.sectors = highest - layout_.first + 1;
  layout_.heads = image_->Heads();
  layout_.cylinders = image_->Cylinders();
}

// A 40-track disk read in an 80-track drive holds cylinder 1 on physical
// track 2 (and half-track copies on the odd ones).
void TrackDisk::FindStep() {
  int room = image_->Cylinders();
  // Only a disk of 40-odd cylinders, or one whose size no parameter block gives.
  if (room < 60 || (layout_.from_parameter_block && layout_.cylinders > 45)) return;
  for (const ChosenSector& s : TrackAt(2, 0).sectors.sectors()) {
    if (s.cylinder == 1) {
      layout_.step = 2;
      layout_.cylinders = std::min(layout_.cylinders, (room + 1) / 2);
      return;
    }
  }
}

int TrackDisk::Open(std::string& why) {
  int cylinder, head;
  if (!FindFirstTrack(cylinder, head)) {
    why = "none of its first tracks holds a sector";
    return kDiskMedia;
  }
  LayoutFrom(TrackAt(cylinder, head).sectors, cylinder == 0 && head == 0);
  if (layout_.sectors < 1 || layout_.heads < 1 || layout_.cylinders < 1) {
    why = "no track of it holds a sector of 512 bytes";
    return kDiskMedia;
  }
  FindStep();
  // The tracks read before the layout was known are read again where they
  // lack a sector, now that the decoder knows which it needs.
  std::erase_if(tracks_, [&](const auto& track) {
    const SectorChoice& sectors = track.second.sectors;
    return sectors.GoodIn(layout_.first, layout_.first + layout_.sectors - 1) < layout_.sectors;
  });
  return kOk;
}

const std::vector<uint8_t>* TrackDisk::Sector(uint64_t index, UnreadSector& failed) {
  int per_cylinder = layout_.heads * layout_.sectors;
  int cylinder = static_cast<int>(index / per_cylinder);
  int head = static_cast<int>(index / layout_.sectors % layout_.heads);
  int number = layout_.first + static_cast<int>(index % layout_.sectors);
  auto fail = [&](std::string reason) {
    failed = {index, cylinder, head, number, std::move(reason)};
    return nullptr;
  };
  const DecodedTrack& track = TrackAt(cylinder * layout_.step, head);
  if (!track.failure.empty()) return fail("cannot be read: " + track.failure);
  if (!track.in_image) return fail("is not in the image, which holds no such track");
  // The ID that names this very place, else one of the same number.
  const ChosenSector* found = nullptr;
  for (const ChosenSector& s : track.sectors.sectors()) {
    if (s.number != number || s.size_code != 2) continue;
    if (s.cylinder == cylinder && s.head == head) {
      found = &s;
      break;
    }
    if (found == nullptr) found = &s;
  }
  if (found == nullptr) {
    return fail(track.sectors.sectors().empty() ? "is not in the image: its track holds no sector"
                                                : "is not on its track in the image");
  }
  if (found->state != ChosenSector::State::kGood) return fail(found->Why());
  return &found->data;
}

int TrackDisk::ReadAt(uint64_t offset, void* buffer, size_t n, std::string* why) {
  uint64_t size = Size();
  if (offset > size || n > size - offset) return FailAt(PastTheEnd(offset, size, "the disk"), why);
  auto* out = static_cast<uint8_t*>(buffer);
  while (n > 0) {
    uint64_t index = offset / SectorArray::kSectorSize;
    size_t within = static_cast<size_t>(offset % SectorArray::kSectorSize);
    size_t part = std::min(n, SectorArray::kSectorSize - within);
    UnreadSector failed;
    const std::vector<uint8_t>* sector = Sector(index, failed);
    if (sector == nullptr) return FailAt(std::move(failed), why);
    std::memcpy(out, sector->data() + within, part);
    out += part;
    offset += part;
    n -= part;
  }
  return kOk;
}

}  // namespace

int OpenTrackDisk(std::unique_ptr<TrackImage> image, std::unique_ptr<DiskBytes>& disk,
                  std::string& why) {
  auto opened = std::make_unique<TrackDisk>(std::move(image));
  if (int e = opened->Open(why)) return e;
  disk = std::move(opened);
  return kOk;
}

}  // namespace platform
