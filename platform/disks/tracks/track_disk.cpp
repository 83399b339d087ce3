#include "disks/tracks/track_disk.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "base/numbers.h"
#include "disks/fat/boot_sector.h"
#include "disks/tracks/track_decoder.h"
#include "platform/errors.h"
#include "platform/machine.h"

namespace platform {
namespace {

// Where the disk's sectors lie: `sectors` a track numbered from `first`,
// each logical cylinder on physical track cylinder × `step` (2 for a
// 40-track disk read in an 80-track drive).
struct Layout {
  int cylinders = 0, heads = 1, sectors = 0, first = 1, step = 1;
  bool from_parameter_block = false;
  bool xdf = false;  // the XDF layout below, 23 sectors of 512 bytes a track as its images hold it
};

// XDF, the 1,840 KB form of a 3.5" HD disk, read in the order of its linear
// images: 46 sectors of 512 bytes a cylinder. Cylinder 0 holds sectors of
// 512 bytes: on head 0 IDs 0x81 to 0x8B (the boot sector and the FAT) and
// 1 to 8 (a small volume of its own, where the second FAT would be), on head
// 1 IDs 0x81 to 0x93 (the FAT's last sector, the root, the first data);
// every other cylinder one sector each of 8192, 2048, 1024 and 512 bytes a
// side (IDs 0x80 plus the size code), whose pieces lie in the order below.
struct XdfPart {
  int head, number, size_code, pieces;  // pieces of 512 bytes
};
constexpr XdfPart kXdfCylinder[] = {{0, 0x83, 3, 2}, {0, 0x84, 4, 4}, {1, 0x86, 6, 16},
                                    {0, 0x82, 2, 1}, {1, 0x82, 2, 1}, {0, 0x86, 6, 16},
                                    {1, 0x84, 4, 4}, {1, 0x83, 3, 2}};
constexpr int kXdfPerCylinder = 46;

// Where the 512 bytes `within` (0 to 45) of a cylinder lie: the head, the
// ID and the piece of its sector. False for those no track holds (the
// second FAT's last 3 sectors and the 5 clusters after the root, which the
// FAT marks bad): nothing of the file system is there.
bool XdfPlace(int cylinder, int within, int& head, SectorKey& key, int& piece) {
  piece = 0;
  key.size_code = 2;
  if (cylinder == 0) {
    struct Run {
      int from, to, head, number;
    };
    static constexpr Run kRuns[] = {
        {0, 10, 0, 0x81}, {11, 11, 1, 0x81}, {12, 19, 0, 1}, {23, 36, 1, 0x82}, {42, 45, 1, 0x90}};
    for (const Run& run : kRuns) {
      if (within < run.from || within > run.to) continue;
      head = run.head;
      key.number = run.number + within - run.from;
      return true;
    }
    return false;
  }
  for (const XdfPart& part : kXdfCylinder) {
    if (within < part.pieces) {
      head = part.head;
      key = {part.number, part.size_code};
      piece = within;
      return true;
    }
    within -= part.pieces;
  }
  return false;
}

// The sectors an XDF track holds.
std::vector<SectorKey> XdfTrack(int cylinder, int head) {
  std::vector<SectorKey> keys;
  if (cylinder == 0) {
    for (int n = 0x81; n <= (head == 0 ? 0x8B : 0x93); ++n) keys.push_back({n, 2});
    for (int n = 1; head == 0 && n <= 8; ++n) keys.push_back({n, 2});
    return keys;
  }
  for (const XdfPart& part : kXdfCylinder) {
    if (part.head == head) keys.push_back({part.number, part.size_code});
  }
  return keys;
}

// A track decoded: its sectors, or why the image could not give it.
struct DecodedTrack {
  SectorChoice sectors;
  bool in_image = true;
  std::string failure;
  bool interrupted = false;  // by a break request: decoded again when next read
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
  // The sectors the track at (cylinder, head) should hold, by the layout.
  std::vector<SectorKey> Wanted(int cylinder, int head) const;
  bool XdfFrom(const SectorChoice& first_track);
  // The sector's 512 bytes, or null with its place and why it cannot be
  // read in `failed`.
  const uint8_t* Sector(uint64_t index, UnreadSector& failed);
  bool FindFirstTrack(int& cylinder, int& head);
  void LayoutFrom(const SectorChoice& first_track, bool at_start);
  void FindStep();
  // The layout as the first track's copies tell it, while it is decoded.
  bool LayoutWhileDecoding(int cylinder, int head, const SectorChoice& choice, bool reading_done,
                           std::vector<SectorKey>& wanted);
  class Judge;

  std::unique_ptr<TrackImage> image_;
  Layout layout_;
  bool layout_known_ = false;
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

// The sectors a track should hold: the layout's, or while the first track
// is decoded, what its copies tell of the layout.
class TrackDisk::Judge final : public WantedSectors {
 public:
  Judge(TrackDisk& disk, int cylinder, int head) : disk_(disk), cylinder_(cylinder), head_(head) {}
  bool Of(const SectorChoice& choice, bool reading_done, std::vector<SectorKey>& wanted) override {
    return disk_.LayoutWhileDecoding(cylinder_, head_, choice, reading_done, wanted);
  }

 private:
  TrackDisk& disk_;
  int cylinder_, head_;
};

const DecodedTrack& TrackDisk::TrackAt(int cylinder, int head) {
  auto [it, fresh] = tracks_.try_emplace({cylinder, head});
  if (!fresh && !it->second.interrupted) return it->second;
  DecodedTrack& decoded = it->second;
  decoded = DecodedTrack();
  Track track;
  if (cylinder >= image_->Cylinders() || head >= image_->Heads() ||
      image_->Read(cylinder, head, track, decoded.failure) != kOk) {
    decoded.in_image = !decoded.failure.empty();  // a track that fails is there
    return decoded;
  }
  decoded.in_image = track.kind != Track::Kind::kMissing;
  Judge judge(*this, cylinder, head);
  decoded.sectors = DecodeTrack(track, guess_, judge, &decoded.interrupted);
  if (decoded.interrupted) {
    decoded.failure = "its track was not decoded to its end: Ctrl+C ended it";
    NoteEndedByBreak();
  }
  return decoded;
}

std::vector<SectorKey> TrackDisk::Wanted(int cylinder, int head) const {
  if (layout_.xdf) return XdfTrack(cylinder, head);
  std::vector<SectorKey> keys;
  for (int n = layout_.first; n < layout_.first + layout_.sectors; ++n) keys.push_back({n, 2});
  return keys;
}

bool ParameterBlock(const std::vector<uint8_t>& boot, Layout& layout);

// An XDF disk: the boot sector, ID 0x81 of the first track, gives 23
// sectors a track on 2 heads, 3,680 in all.
bool TrackDisk::XdfFrom(const SectorChoice& first_track) {
  for (const ChosenSector& s : first_track.sectors()) {
    if (s.number != 0x81 || s.size_code != 2 || s.state != ChosenSector::State::kGood) continue;
    Layout xdf;
    if (!ParameterBlock(s.data, xdf) || xdf.sectors != 23 || xdf.heads != 2 ||
        xdf.cylinders != 80) {
      return false;
    }
    xdf.xdf = true;
    layout_ = xdf;
    return true;
  }
  return false;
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

// The parameter block of a boot sector whose fields fit a floppy, of at
// most 255 whole cylinders.
bool ParameterBlock(const std::vector<uint8_t>& boot, Layout& layout) {
  FloppyLayout f;
  if (!ReadFloppyLayout(boot, f)) return false;
  if (f.total / (uint64_t(f.per_track) * f.heads) > 255) return false;
  layout.sectors = f.per_track;
  layout.heads = f.heads;
  layout.cylinders = static_cast<int>(f.cylinders);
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

bool TrackDisk::LayoutWhileDecoding(int cylinder, int head, const SectorChoice& choice,
                                    bool reading_done, std::vector<SectorKey>& wanted) {
  if (layout_known_) {
    wanted = Wanted(cylinder, head);
    return true;
  }
  // At the end of a reading, its copies tell the layout as Open would take
  // it. Before, the boot sector of the first track tells it only where the
  // copies so far already hold every sector it names, so that decoding may
  // stop there; else the reading goes on to its end.
  bool at_start = cylinder == 0 && head == 0;
  Layout before = layout_;
  if (!(at_start && XdfFrom(choice))) {
    const ChosenSector* boot = Lowest(choice);
    Layout from_boot;
    bool told = at_start && boot != nullptr && boot->state == ChosenSector::State::kGood &&
                ParameterBlock(boot->data, from_boot);
    if (!told && !reading_done) return false;
    LayoutFrom(choice, at_start);
  }
  wanted = Wanted(cylinder, head);
  if (!reading_done && choice.GoodOf(wanted) < static_cast<int>(wanted.size())) {
    layout_ = before;
    return false;
  }
  layout_known_ = true;
  return true;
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
    // The first of them that could not be read says why.
    for (const auto& [place, track] : tracks_) {
      if (track.failure.empty()) continue;
      why += " (cylinder " + std::to_string(place.first) + " head " + std::to_string(place.second) +
             ": " + track.failure + ")";
      break;
    }
    return kDiskMedia;
  }
  // The first track was decoded once, with the layout its copies told
  // while it was (where they told one).
  const SectorChoice& first = TrackAt(cylinder, head).sectors;
  if (!layout_known_ && (cylinder != 0 || head != 0 || !XdfFrom(first))) {
    LayoutFrom(first, cylinder == 0 && head == 0);
  }
  layout_known_ = true;
  if (!layout_.xdf) {
    if (layout_.sectors < 1 || layout_.heads < 1 || layout_.cylinders < 1) {
      why = "no track of it holds a sector of 512 bytes";
      return kDiskMedia;
    }
    FindStep();
  }
  return kOk;
}

const uint8_t* TrackDisk::Sector(uint64_t index, UnreadSector& failed) {
  int per_cylinder = layout_.heads * layout_.sectors;
  int cylinder = static_cast<int>(index / per_cylinder);
  int head = static_cast<int>(index / layout_.sectors % layout_.heads);
  SectorKey key{layout_.first + static_cast<int>(index % layout_.sectors), 2};
  int piece = 0;
  if (layout_.xdf &&
      !XdfPlace(cylinder, static_cast<int>(index % kXdfPerCylinder), head, key, piece)) {
    static const uint8_t kNothing[SectorArray::kSectorSize] = {};
    return kNothing;
  }
  int number = key.number;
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
    if (s.number != number || s.size_code != key.size_code) continue;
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
  size_t at = size_t(piece) * SectorArray::kSectorSize;
  if (found->data.size() < at + SectorArray::kSectorSize) return fail("is shorter than its size");
  return found->data.data() + at;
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
    const uint8_t* sector = Sector(index, failed);
    if (sector == nullptr) return FailAt(std::move(failed), why);
    std::memcpy(out, sector + within, part);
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
