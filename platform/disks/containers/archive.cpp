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
      (format->kind == FormatKind::kTrackImage || format->kind == FormatKind::kFluxImage)) {
    passed_over.push_back(name + " (" + RefusalOf(*format) + ")");
  } else {
    passed_over.push_back(name);
  }
  return false;
}

std::string OverLimits(const std::string& name, uint64_t size, uint64_t total, EntryKind kind,
                       uint64_t hard_disks) {
  struct Limit {
    uint64_t most;
    const char* words;
  };
  Limit limit = kind == EntryKind::kHardDisk ? Limit{kLargestHardDisk, "8 GiB"}
                : kind == EntryKind::kFlux   ? Limit{kLargestFluxFile, "512 MiB"}
                                             : Limit{kLargestEntry, "64 MiB"};
  if (size > limit.most) return "holds " + name + ", larger than " + limit.words + " unpacked";
  if (total > kLargestArchive) return "would need more than 1 GiB unpacked";
  if (total + hard_disks > kLargestUnpacked) return "would need more than 16 GiB unpacked";
  return "";
}

bool HoldsArchive(const uint8_t* head, size_t n, uint64_t size) {
  const Format* format = Identify(head, n, size);
  return format != nullptr && format->kind == FormatKind::kArchive;
}

std::string OverEntries(uint64_t entries) {
  if (entries <= kMostEntries) return "";
  return "would hold more than " + Thousands(kMostEntries) +
         " entries, with those of the archives inside it";
}

bool HoldsFlux(const uint8_t* head, size_t n, uint64_t size) {
  const Format* format = Identify(head, n, size);
  return format != nullptr &&
         (format->kind == FormatKind::kTrackImage || format->kind == FormatKind::kFluxImage);
}

bool IsHardDiskStart(const uint8_t* head, size_t n) {
  constexpr size_t kSector = 512;
  if (n < kSector || head[510] != 0x55 || head[511] != 0xAA) return false;
  if (IsPartitioned(head)) {
    for (int i = 0; i < 4; ++i) {
      const uint8_t* entry = head + 446 + 16 * i;
      if ((entry[0] & 0x7F) == 0 && entry[4] != 0 && Le32(entry + 12) != 0) return true;
    }
    return false;
  }
  constexpr uint64_t kLargestFloppy = 2880 * 1024;
  uint64_t sectors = Le16(head + 19) != 0 ? Le16(head + 19) : Le32(head + 32);
  return sectors * Le16(head + 11) > kLargestFloppy;
}

EntryKind KindOf(const uint8_t* head, size_t n, uint64_t size) {
  if (HoldsFlux(head, n, size)) return EntryKind::kFlux;
  if (IsHardDiskStart(head, n)) return EntryKind::kHardDisk;
  return EntryKind::kOther;
}

std::string LargeWithoutFat(const std::string& name, const uint8_t* head, size_t n, uint64_t size) {
  if (size <= kLargestEntry || IsHardDiskStart(head, n) || Identify(head, n, size) != nullptr ||
      !LooksLikeImage(name, size)) {
    return "";
  }
  return "holds " + name + ", which is not a disk image that can be read: no FAT file system in it";
}

namespace {

// A deflated zip inside a zip, whose directory and entries are read at
// random: unpacked once into the run's spill, where they read it. "" or why
// the archive cannot serve.
std::string UnpackOnce(const std::shared_ptr<DiskBytes>& file, const ZipEntry& entry,
                       std::unique_ptr<DiskBytes>& bytes) {
  const std::shared_ptr<Spill>& spill = RunSpill();
  auto spilled = std::make_unique<SpilledBytes>(spill);
  std::string room = spilled->Reserve(entry.size);
  bool whole = room.empty() && UnpackZipEntry(file, entry, [&](const uint8_t* piece, size_t n) {
                 room = spilled->Append(piece, n);
                 return room.empty();
               });
  if (!room.empty()) {
    return "holds " + entry.name + ", an archive that needs " + RoomWords(entry.size, true) +
           " of room in " + spill->FolderWords() + ", " + room;
  }
  if (!whole) return "is a damaged archive: " + entry.name;
  bytes = std::move(spilled);
  return "";
}

// A plain zip through its central directory, read once: only the first
// bytes of each entry are unpacked to tell it, and an image further only as
// far as it is read. Every entry reads from the one open file; an entry that
// is not an image keeps nothing.
std::string OpenZipImages(const std::shared_ptr<DiskBytes>& file, const std::vector<ZipEntry>& zip,
                          const BytesWay& way, ArchiveCount& count,
                          std::vector<ArchiveImage>& images,
                          std::vector<std::string>& passed_over) {
  uint64_t& total = count.bytes;
  uint64_t& hard_disks = count.hard_disks;
  if (std::string over = OverEntries(count.entries += zip.size()); !over.empty()) return over;
  for (const ZipEntry& entry : zip) {
    if (entry.directory) continue;  // its files are entries of their own
    // The largest limit first, a hard disk's; the entry's own once its
    // first bytes tell what it holds.
    std::string over =
        OverLimits(entry.name, entry.size, total, EntryKind::kHardDisk, hard_disks + entry.size);
    if (!over.empty()) return over;
    // An entry that cannot be unpacked here is passed over, unless it is a
    // disk image by its name or size: an encrypted one refuses the set.
    if (!entry.readable()) {
      total += entry.size;
      std::string why = entry.encrypted ? "encrypted"
                                        : "packed by method " + std::to_string(entry.method) +
                                              ", which is not unpacked here";
      if (entry.encrypted && LooksLikeImage(entry.name, entry.size)) {
        return "holds " + entry.name + ", which is encrypted";
      }
      passed_over.push_back(entry.name + " (" + why + ")");
      continue;
    }
    std::unique_ptr<DiskBytes> bytes = OpenZipEntryBytes(file, entry);
    uint8_t head[kHeadToIdentify];
    size_t n = static_cast<size_t>(std::min<uint64_t>(entry.size, sizeof head));
    if (!bytes || bytes->ReadAt(0, head, n) != kOk) return "is a damaged archive: " + entry.name;
    if (std::string why = LargeWithoutFat(entry.name, head, n, entry.size); !why.empty()) {
      return why;
    }
    // An archive inside may be as large as a capture: its own entries
    // meet the limits of theirs.
    bool archive = HoldsArchive(head, n, entry.size);
    EntryKind kind = archive ? EntryKind::kFlux : KindOf(head, n, entry.size);
    (kind == EntryKind::kHardDisk ? hard_disks : total) += entry.size;
    over = OverLimits(entry.name, entry.size, total, kind, hard_disks);
    if (!over.empty()) return over;
    BytesWay to = way;
    to.entries.push_back(entry);
    if (archive) {
      if (entry.method != 0) {
        if (std::string why = UnpackOnce(file, entry, bytes); !why.empty()) return why;
        std::shared_ptr<DiskBytes> kept(std::move(bytes));
        to = {kept, {}, false};
        bytes = SharedBytes(std::move(kept));
      }
      images.push_back({entry.name, std::move(bytes), true, std::move(to)});
    } else if (IsImageEntry(entry.name, head, n, entry.size, passed_over)) {
      // A hard disk is read all over: what is unpacked of it is kept in the
      // spill, so that a read behind the last never unpacks it again.
      to.hard_disk = kind == EntryKind::kHardDisk;
      if (to.hard_disk) bytes = OpenZipEntryBytes(file, entry, true);
      if (!bytes) return "is a damaged archive: " + entry.name;
      images.push_back({entry.name, std::move(bytes), false, std::move(to)});
    }
  }
  return "";
}

}  // namespace

namespace {

// A compressed stream or a 7z archive whose headers ask for more memory than
// any decoder is given is refused before its decoder takes it: "" or why.
std::string DecoderNeed(DiskBytes& file) {
  uint8_t head[64];
  size_t n = static_cast<size_t>(std::min<uint64_t>(file.Size(), sizeof head));
  std::string kind;
  if (file.ReadAt(0, head, n) != kOk) return "";
  const Format* format = Identify(head, n, file.Size());
  if (format == nullptr || format->kind != FormatKind::kArchive) return "";
  uint64_t need = SevenZipMemory(file);  // 0 for any other archive
  if (need != 0) {
    kind = format->name;
  } else {
    need = DecoderMemory(head, n, kind);
  }
  if (need <= kMostDecoderMemory) return "";
  return "is a compressed stream (" + kind + ") whose decoder would need " +
         Thousands((need + (1 << 20) - 1) >> 20) + " MiB of memory, more than the " +
         Thousands(kMostDecoderMemory >> 20) + " MiB it may take";
}

}  // namespace

namespace {

// Why an archive inside, `name`, cannot serve, as the archive around it
// says it: "holds set1.zip: Disk2.img, larger than ...", "holds set1.zip,
// which is a damaged archive: ..."; the limit of the whole tree as it is.
std::string Within(const std::string& name, const std::string& why) {
  if (why.rfind("holds ", 0) == 0) return "holds " + name + ": " + why.substr(6);
  if (why.rfind("would ", 0) == 0) return why;
  return "holds " + name + ", which " + why;
}

// One archive of a tree, at `level` (the outer one is 1): its images in
// natural order, an archive among them opened in turn and its images in
// its place, named by the path through it.
std::string OpenLevel(const std::string& path, std::shared_ptr<DiskBytes> file, const BytesWay& way,
                      int level, ArchiveCount& count, std::vector<ArchiveImage>& images,
                      std::vector<std::string>& passed_over) {
  std::vector<ZipEntry> zip;
  if (std::string need = DecoderNeed(*file); !need.empty()) return need;
  // A zip whose images are packed by a method of its own goes whole to the
  // archive library, which unpacks more of them.
  bool plain =
      ReadZipDirectory(*file, zip) &&
      std::none_of(zip.begin(), zip.end(), [](const ZipEntry& entry) {
        return !entry.encrypted && !entry.readable() && LooksLikeImage(entry.name, entry.size);
      });
  std::vector<ArchiveImage> found;
  std::string why = plain ? OpenZipImages(file, zip, way, count, found, passed_over)
                          : OpenStreamArchive(path, *file, RunSpill(), found, passed_over, &count);
  if (!why.empty()) return why;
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
      return "holds " + entry.name + ", which is an archive at a fourth level: archives inside " +
             "archives are opened to three levels";
    }
    std::vector<ArchiveImage> inner;
    std::vector<std::string> inner_passed;
    why = OpenLevel(entry.name, std::move(entry.bytes), entry.way, level + 1, count, inner,
                    inner_passed);
    if (!why.empty()) return Within(entry.name, why);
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
  return "";
}

}  // namespace

std::string OpenArchive(const std::string& path, std::shared_ptr<DiskBytes> file,
                        std::vector<ArchiveImage>& images, std::vector<std::string>& passed_over) {
  ArchiveCount count;
  std::string why = OpenLevel(path, std::move(file), BytesWay{}, 1, count, images, passed_over);
  if (why.empty() && images.empty()) why = "is an archive without a disk image in it";
  if (!why.empty()) images.clear();  // what was found before the refusal serves no one
  return why;
}

std::string OpenArchive(const std::string& path, std::vector<ArchiveImage>& images,
                        std::vector<std::string>& passed_over) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string("cannot be read: ") + std::strerror(errno);
  return OpenArchive(path, FileBytes(fd), images, passed_over);
}

}  // namespace platform
