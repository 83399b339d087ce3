#include "disks/sources/archive.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/little_endian.h"
#include "base/numbers.h"
#include "disks/fat/partitions.h"
#include "disks/formats.h"
#include "disks/sources/stream_archive.h"
#include "disks/sources/stream_memory.h"
#include "disks/sources/zip_directory.h"
#include "platform/errors.h"

namespace platform {

bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    if (std::isdigit(ca) && std::isdigit(cb)) {
      size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
      na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
      nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
      continue;
    }
    int la = std::tolower(ca), lb = std::tolower(cb);
    if (la != lb) return la < lb;
    ++i;
    ++j;
  }
  if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
  return a < b;  // equal but for case: a fixed order all the same
}

namespace {

// Does the name end as a disk image's does (".img", ".ima", ".dsk", ...)?
bool HasImageName(const std::string& name) {
  static constexpr const char* kExtensions[] = {".img", ".ima", ".dsk", ".vfd", ".flp",
                                                ".imd", ".td0", ".cqm", ".dmf", ".xdf"};
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return false;
  std::string extension = name.substr(dot);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* e : kExtensions) {
    if (extension == e) return true;
  }
  return false;
}

// Is it the size of a standard floppy's image?
bool IsFloppySize(uint64_t size) {
  static constexpr uint64_t kSizes[] = {160, 180, 320, 360, 720, 1200, 1440, 1680, 1720, 2880};
  for (uint64_t kib : kSizes) {
    if (size == kib * 1024) return true;
  }
  return false;
}

}  // namespace

// Is the entry a disk image by its name or its size, whatever its bytes?
bool LooksLikeImage(const std::string& name, uint64_t size) {
  return HasImageName(name) || IsFloppySize(size);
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

// The images in natural order; why the archive cannot serve when it has none.
std::string InOrder(std::vector<ArchiveImage>& images) {
  if (images.empty()) return "is an archive without a disk image in it";
  std::stable_sort(images.begin(), images.end(), [](const ArchiveImage& a, const ArchiveImage& b) {
    return NaturalLess(a.name, b.name);
  });
  return "";
}

// A plain zip through its central directory, read once: only the first
// bytes of each entry are unpacked to tell it, and an image further only as
// far as it is read. Every entry reads from the one open file; an entry that
// is not an image keeps nothing.
std::string OpenZipImages(const std::shared_ptr<DiskBytes>& file, const std::vector<ZipEntry>& zip,
                          std::vector<ArchiveImage>& images,
                          std::vector<std::string>& passed_over) {
  uint64_t total = 0, hard_disks = 0;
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
    EntryKind kind = KindOf(head, n, entry.size);
    (kind == EntryKind::kHardDisk ? hard_disks : total) += entry.size;
    over = OverLimits(entry.name, entry.size, total, kind, hard_disks);
    if (!over.empty()) return over;
    if (IsImageEntry(entry.name, head, n, entry.size, passed_over)) {
      // A hard disk is read all over: what is unpacked of it is kept in the
      // spill, so that a read behind the last never unpacks it again.
      if (kind == EntryKind::kHardDisk) bytes = OpenZipEntryBytes(file, entry, true);
      if (!bytes) return "is a damaged archive: " + entry.name;
      images.push_back({entry.name, std::move(bytes)});
    }
  }
  return "";
}

}  // namespace

namespace {

// A compressed stream whose header asks for more memory than any decoder is
// given is refused before its decoder takes it: "" or why.
std::string DecoderNeed(DiskBytes& file) {
  uint8_t head[64];
  size_t n = static_cast<size_t>(std::min<uint64_t>(file.Size(), sizeof head));
  std::string kind;
  uint64_t need = file.ReadAt(0, head, n) == kOk ? DecoderMemory(head, n, kind) : 0;
  if (need <= kMostDecoderMemory) return "";
  return "is a compressed stream (" + kind + ") whose decoder would need " +
         Thousands((need + (1 << 20) - 1) >> 20) + " MiB of memory, more than the " +
         Thousands(kMostDecoderMemory >> 20) + " MiB it may take";
}

}  // namespace

std::string OpenArchive(const std::string& path, std::shared_ptr<DiskBytes> file,
                        std::vector<ArchiveImage>& images, std::vector<std::string>& passed_over) {
  std::vector<ZipEntry> zip;
  if (std::string need = DecoderNeed(*file); !need.empty()) return need;
  // A zip whose images are packed by a method of its own goes whole to the
  // archive library, which unpacks more of them.
  bool plain =
      ReadZipDirectory(*file, zip) &&
      std::none_of(zip.begin(), zip.end(), [](const ZipEntry& entry) {
        return !entry.encrypted && !entry.readable() && LooksLikeImage(entry.name, entry.size);
      });
  std::string why = plain ? OpenZipImages(file, zip, images, passed_over)
                          : OpenStreamArchive(path, *file, RunSpill(), images, passed_over);
  if (why.empty()) return InOrder(images);
  images.clear();  // what was found before the refusal serves no one
  return why;
}

std::string OpenArchive(const std::string& path, std::vector<ArchiveImage>& images,
                        std::vector<std::string>& passed_over) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string("cannot be read: ") + std::strerror(errno);
  return OpenArchive(path, FileBytes(fd), images, passed_over);
}

}  // namespace platform
