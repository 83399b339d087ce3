#include "disks/containers/archive.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/little_endian.h"
#include "base/numbers.h"
#include "disks/containers/seven_zip_memory.h"
#include "disks/containers/stream_archive.h"
#include "disks/containers/stream_memory.h"
#include "disks/containers/zip_directory.h"
#include "disks/fat/partitions.h"
#include "disks/formats.h"
#include "disks/spill/spill.h"
#include "platform/disks.h"
#include "platform/errors.h"

namespace platform {

using Reason = DiskFailure::Reason;

namespace {

// A failure at the entry `name` of an archive.
DiskFailure AtEntry(Reason reason, const std::string& name, std::string detail = "") {
  return DiskFailure(reason, std::move(detail)).Inside(name);
}

DiskFailure Damaged(const std::string& entry) {
  DiskFailure failure(Reason::kDamagedArchive);
  failure.entry = entry;
  return failure;
}

}  // namespace

// Is the entry a disk image by its name or its size, whatever its bytes?
bool LooksLikeImage(const std::string& name, uint64_t size) {
  return ReadsAsDisk(FormatByExtension(name)) || IsFloppySize(size);
}

bool IsImageEntry(const std::string& name, const uint8_t* head, size_t n, uint64_t size,
                  std::vector<std::string>& passed_over) {
  const Format* format = Identify(head, n, size);
  if (ReadsAsDisk(format)) return true;
  // An entry that is a disk image by its name or by its size is one, even
  // when it cannot be read: the set is then refused, naming it, rather
  // than the disks after it taking its number.
  if (format == nullptr && (LooksLikeImage(name, size) || IsHardDiskStart(head, n))) return true;
  if (format != nullptr &&
      (format->kind == FormatKind::kTrackImage || format->kind == FormatKind::kFluxImage ||
       format->kind == FormatKind::kHardDiskImage)) {
    passed_over.push_back(name + " (" + RefusalOf(*format) + ")");
  } else {
    passed_over.push_back(name);
  }
  return false;
}

DiskFailure OverLimits(const std::string& name, uint64_t size, uint64_t total, EntryKind kind,
                       uint64_t hard_disks, uint64_t packed) {
  uint64_t most = kind == EntryKind::kHardDisk ? kLargestHardDisk
                  : kind == EntryKind::kFlux   ? kLargestFluxFile
                                               : kLargestEntry;
  DiskFailure over;
  if (size > most) {
    over = AtEntry(Reason::kEntryTooLarge, name);
    over.limit = most;
    return over;
  }
  // The totals, or as many times the packed bytes where that is more.
  uint64_t ratio = packed > ~uint64_t{0} / kMostRatio ? ~uint64_t{0} : packed * kMostRatio;
  auto tree = [&](uint64_t limit) {
    over = DiskFailure(Reason::kTreeTooLarge);
    over.limit = std::max(limit, ratio);
    if (ratio > limit) {
      over.detail = RoomWords(ratio, false);
      over.number = kMostRatio;
    }
  };
  if (total > std::max(kLargestArchive, ratio)) {
    tree(kLargestArchive);
  } else if (total + hard_disks > std::max(kLargestUnpacked, ratio)) {
    tree(kLargestUnpacked);
  }
  return over;
}

bool HoldsArchive(const uint8_t* head, size_t n, uint64_t size) {
  const Format* format = Identify(head, n, size);
  return format != nullptr && format->kind == FormatKind::kArchive;
}

DiskFailure OverEntries(uint64_t entries) {
  DiskFailure over;
  if (entries > kMostEntries) {
    over = DiskFailure(Reason::kTooManyEntries);
    over.limit = kMostEntries;
  }
  return over;
}

bool HoldsFlux(const uint8_t* head, size_t n, uint64_t size) {
  const Format* format = Identify(head, n, size);
  return format != nullptr &&
         (format->kind == FormatKind::kTrackImage || format->kind == FormatKind::kFluxImage);
}

bool IsHardDiskStart(const uint8_t* head, size_t n) {
  constexpr size_t kSector = 512;
  if (n < kSector || !HasBootSignature(head)) return false;
  if (IsPartitioned(head)) {
    for (int i = 0; i < 4; ++i) {
      MbrEntry entry = ReadMbrEntry(head, i);
      if ((entry.status & 0x7F) == 0 && entry.type != 0 && entry.sectors != 0) return true;
    }
    return false;
  }
  constexpr uint64_t kLargestFloppy = 2880 * 1024;
  BootParameters p;
  return ReadBootParameters(head, p) && p.total_sectors * p.bytes_per_sector > kLargestFloppy;
}

EntryKind KindOf(const uint8_t* head, size_t n, uint64_t size) {
  if (HoldsFlux(head, n, size)) return EntryKind::kFlux;
  const Format* format = Identify(head, n, size);
  if (IsHardDiskStart(head, n) || (format && format->kind == FormatKind::kHardDiskImage)) {
    return EntryKind::kHardDisk;
  }
  return EntryKind::kOther;
}

DiskFailure LargeWithoutFat(const std::string& name, const uint8_t* head, size_t n, uint64_t size) {
  if (size <= kLargestEntry || IsHardDiskStart(head, n) || Identify(head, n, size) != nullptr ||
      !LooksLikeImage(name, size)) {
    return {};
  }
  return AtEntry(Reason::kNoFileSystem, name, "no FAT file system in it");
}

namespace {

// An image entry of a zip as the start check leaves it, checked whole
// against its CRC-32 and sizes: nothing of it unpacked, and no inflater
// held, until it is read (then only as far as it is read), so that a zip of
// many images holds none of them at once.
class UnreadEntryBytes final : public DiskBytes {
 public:
  UnreadEntryBytes(std::shared_ptr<DiskBytes> file, const ZipEntry& entry, bool spilled)
      : file_(std::move(file)), entry_(entry), spilled_(spilled) {}
  uint64_t Size() const override { return entry_.size; }
  int ReadAt(uint64_t offset, void* buffer, size_t n, std::string* why) override {
    if (!bytes_) bytes_ = OpenZipEntryBytes(file_, entry_, spilled_, true);
    if (!bytes_) {
      return FailAt({0, -1, -1, -1,
                     "cannot be unpacked from the archive: its local header is "
                     "damaged"},
                    why);
    }
    return bytes_->ReadAt(offset, buffer, n, why);
  }
  bool TakeFailedSector(UnreadSector& sector) override {
    return DiskBytes::TakeFailedSector(sector) || (bytes_ && bytes_->TakeFailedSector(sector));
  }

 private:
  std::shared_ptr<DiskBytes> file_;
  ZipEntry entry_;
  bool spilled_;
  std::unique_ptr<DiskBytes> bytes_;
};

// An entry whose bytes do not hold what the archive says of them: "holds
// Disk1.img, which is damaged: its CRC-32 is 605f11fd, where the archive
// says 0d3119ee".
DiskFailure DamagedEntry(const std::string& entry, const std::string& damage) {
  return AtEntry(Reason::kEntryDamaged, entry, damage);
}

// A deflated zip inside a zip, whose directory and entries are read at
// random: unpacked once into the run's spill, where they read it. "" or why
// the archive cannot serve.
DiskFailure UnpackOnce(const std::shared_ptr<DiskBytes>& file, const ZipEntry& entry,
                       std::unique_ptr<DiskBytes>& bytes) {
  const std::shared_ptr<Spill>& spill = RunSpill();
  auto spilled = std::make_unique<SpilledBytes>(spill);
  std::string room = spilled->Reserve(entry.size);
  std::string damage = room.empty() ? UnpackZipEntry(file, entry,
                                                     [&](const uint8_t* piece, size_t n) {
                                                       room = spilled->Append(piece, n);
                                                       return room.empty();
                                                     })
                                    : "";
  if (!room.empty()) {
    return AtEntry(
        Reason::kArchiveNeedsRoom, entry.name,
        RoomWords(entry.size, true) + " of room in " + spill->FolderWords() + ", " + room);
  }
  if (!damage.empty()) return DamagedEntry(entry.name, damage);
  bytes = std::move(spilled);
  return {};
}

// A plain zip through its central directory, read once: only the first
// bytes of each entry are unpacked to tell it, and an image further only as
// far as it is read. Every entry reads from the one open file; an entry that
// is not an image keeps nothing.
DiskFailure OpenZipImages(const std::shared_ptr<DiskBytes>& file, const std::vector<ZipEntry>& zip,
                          const BytesWay& way, ArchiveCount& count,
                          std::vector<ArchiveImage>& images,
                          std::vector<std::string>& passed_over) {
  uint64_t& total = count.bytes;
  uint64_t& hard_disks = count.hard_disks;
  if (DiskFailure over = OverEntries(count.entries += zip.size())) return over;
  for (const ZipEntry& entry : zip) {
    if (entry.directory) continue;  // its files are entries of their own
    // The largest limit first, a hard disk's; the entry's own once its
    // first bytes tell what it holds.
    DiskFailure over = OverLimits(entry.name, entry.size, total, EntryKind::kHardDisk, hard_disks);
    if (over) return over;
    // An entry that cannot be unpacked here is passed over, unless it is a
    // disk image by its name or size: an encrypted one refuses the set.
    if (!entry.readable()) {
      std::string why = entry.encrypted ? "encrypted"
                                        : "packed by method " + std::to_string(entry.method) +
                                              ", which is not unpacked here";
      if (entry.encrypted && LooksLikeImage(entry.name, entry.size)) {
        return AtEntry(Reason::kEncrypted, entry.name);
      }
      passed_over.push_back(entry.name + " (" + why + ")");
      continue;
    }
    std::unique_ptr<DiskBytes> bytes = OpenZipEntryBytes(file, entry);
    uint8_t head[kHeadToIdentify];
    size_t n = static_cast<size_t>(std::min<uint64_t>(entry.size, sizeof head));
    // With `each`, the failure of an image's own bytes refuses that image
    // alone; the entry is an image by its name or size when its bytes
    // cannot tell.
    auto image_fails = [&](DiskFailure why, bool image) {
      if (!count.each || !way.entries.empty() || !image) return why;
      images.push_back(
          {entry.name, nullptr, false, {}, std::make_shared<const DiskFailure>(std::move(why))});
      return DiskFailure();
    };
    bool named = LooksLikeImage(entry.name, entry.size);
    if (!bytes) {
      if (DiskFailure why = image_fails(Damaged(entry.name), named)) return why;
      continue;
    }
    // Told by its first bytes before the limits let it be unpacked whole.
    if (std::string damage = PeekZipEntry(file, entry, head, n); !damage.empty()) {
      if (DiskFailure why = image_fails(DamagedEntry(entry.name, damage), named)) return why;
      continue;
    }
    if (DiskFailure why = LargeWithoutFat(entry.name, head, n, entry.size)) return why;
    // An archive inside may be as large as a capture: its own entries
    // meet the limits of theirs.
    bool archive = HoldsArchive(head, n, entry.size);
    EntryKind kind = archive ? EntryKind::kFlux : KindOf(head, n, entry.size);
    // Only what is unpacked in one pass counts against the archive's
    // total: a deflated archive inside.
    if (archive && entry.method != 0) total += entry.size;
    over = OverLimits(entry.name, entry.size, total, kind, hard_disks);
    if (over) return over;
    // An image or an archive inside is checked whole before anything
    // trusts its bytes (a deflated archive inside as it is unpacked once).
    auto checked = [&]() -> DiskFailure {
      std::string failed;
      if (bytes->ReadAt(0, head, n, &failed) == kOk) return {};
      std::string damage = ZipEntryDamage(*bytes);
      return damage.empty() ? AtEntry(Reason::kEntryReadFails, entry.name, failed)
                            : DamagedEntry(entry.name, damage);
    };
    BytesWay to = way;
    to.entries.push_back(entry);
    if (archive) {
      if (entry.method != 0) {
        if (DiskFailure why = UnpackOnce(file, entry, bytes)) return why;
        std::shared_ptr<DiskBytes> kept(std::move(bytes));
        to = {kept, {}, false};
        bytes = SharedBytes(std::move(kept));
      } else if (DiskFailure why = checked()) {
        return why;
      }
      images.push_back({entry.name, std::move(bytes), true, std::move(to)});
    } else if (IsImageEntry(entry.name, head, n, entry.size, passed_over)) {
      // A hard disk is read all over: what is unpacked of it is kept in the
      // spill, so that a read behind the last never unpacks it again.
      to.hard_disk = kind == EntryKind::kHardDisk;
      if (to.hard_disk) bytes = OpenZipEntryBytes(file, entry, true);
      if (!bytes) {
        if (DiskFailure why = image_fails(Damaged(entry.name), true)) return why;
        continue;
      }
      if (DiskFailure why = checked()) {
        if ((why = image_fails(std::move(why), true))) return why;
        continue;
      }
      // Checked, it is let go: the disk unpacks it again when it is read.
      bytes = std::make_unique<UnreadEntryBytes>(file, entry, to.hard_disk);
      images.push_back({entry.name, std::move(bytes), false, std::move(to)});
    }
  }
  return {};
}

}  // namespace

namespace {

// A compressed stream or a 7z archive whose headers ask for more memory than
// any decoder is given is refused before its decoder takes it: "" or why.
DiskFailure DecoderNeed(DiskBytes& file) {
  uint8_t head[64];
  size_t n = static_cast<size_t>(std::min<uint64_t>(file.Size(), sizeof head));
  if (file.ReadAt(0, head, n) != kOk) return {};
  const Format* format = Identify(head, n, file.Size());
  if (format == nullptr || format->kind != FormatKind::kArchive) return {};
  uint64_t need = SevenZipMemory(file);  // 0 for any other archive
  if (need == 0) need = DecoderMemory(*format, head, n);
  if (need <= kMostDecoderMemory) return {};
  DiskFailure failure(Reason::kDecoderMemory);
  failure.format = format->name;
  failure.number = (need + (1 << 20) - 1) >> 20;
  failure.limit = kMostDecoderMemory;
  return failure;
}

}  // namespace

namespace {

// One archive of a tree, at `level` (the outer one is 1): its images in
// natural order, an archive among them opened in turn and its images in
// its place, named by the path through it.
DiskFailure OpenLevel(const std::string& path, std::shared_ptr<DiskBytes> file, const BytesWay& way,
                      int level, ArchiveCount& count, std::vector<ArchiveImage>& images,
                      std::vector<std::string>& passed_over) {
  std::vector<ZipEntry> zip;
  if (DiskFailure need = DecoderNeed(*file)) return need;
  // A zip whose images are packed by a method of its own goes whole to the
  // archive library, which unpacks more of them.
  bool plain =
      ReadZipDirectory(*file, zip) &&
      std::none_of(zip.begin(), zip.end(), [](const ZipEntry& entry) {
        return !entry.encrypted && !entry.readable() && LooksLikeImage(entry.name, entry.size);
      });
  std::vector<ArchiveImage> found;
  DiskFailure why = plain ? OpenZipImages(file, zip, way, count, found, passed_over)
                          : OpenStreamArchive(path, *file, RunSpill(), found, passed_over, &count);
  if (why) return why;
  // What a stream archive unpacked stays in the spill, where its disks read it.
  for (ArchiveImage& entry : found) {
    if (plain) continue;
    std::shared_ptr<DiskBytes> kept(std::move(entry.bytes));
    entry.way = {kept, {}, false};
    entry.bytes = SharedBytes(std::move(kept));
  }
  std::stable_sort(found.begin(), found.end(), [](const ArchiveImage& a, const ArchiveImage& b) {
    return NaturalOrderLess(a.name, b.name);
  });
  for (ArchiveImage& entry : found) {
    if (!entry.archive) {
      images.push_back(std::move(entry));
      continue;
    }
    // An archive deeper down may hold disks as well as any: passed over,
    // it would shift the numbers of the disks after it.
    if (level == kArchiveLevels) {
      return AtEntry(Reason::kFourthLevel, entry.name);
    }
    std::vector<ArchiveImage> inner;
    std::vector<std::string> inner_passed;
    why = OpenLevel(entry.name, std::move(entry.bytes), entry.way, level + 1, count, inner,
                    inner_passed);
    if (why) return std::move(why).Inside(entry.name);
    // One without images is named once, not by each of its files.
    if (inner.empty()) {
      passed_over.push_back(entry.name + " (an archive without a disk image in it)");
    }
    for (size_t i = 0; !inner.empty() && i < inner_passed.size(); ++i) {
      passed_over.push_back(entry.name + ": " + inner_passed[i]);
    }
    for (ArchiveImage& image : inner) {
      image.name = entry.name + ": " + image.name;
      images.push_back(std::move(image));
    }
  }
  return {};
}

}  // namespace

DiskFailure OpenArchive(const std::string& path, std::shared_ptr<DiskBytes> file,
                        std::vector<ArchiveImage>& images, std::vector<std::string>& passed_over,
                        bool each) {
  ArchiveCount count;
  count.each = each;
  DiskFailure why = OpenLevel(path, std::move(file), BytesWay{}, 1, count, images, passed_over);
  if (!why && images.empty()) why = DiskFailure(Reason::kNoImages);
  if (why) images.clear();  // what was found before the refusal serves no one
  return why;
}

}  // namespace platform
