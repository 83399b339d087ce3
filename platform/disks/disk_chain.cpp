#include "disks/disk_chain.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "base/descriptor.h"
#include "disks/containers/archive.h"
#include "disks/fat/partitions.h"
#include "disks/formats.h"
#include "disks/spill/spill.h"
#include "disks/tracks/track_formats.h"
#include "platform/drives.h"
#include "platform/errors.h"

namespace platform {
namespace {

std::string WithArticle(std::string_view name) {
  bool vowel = !name.empty() && std::strchr("AEIOUaeiou", name[0]) != nullptr;
  return std::string(vowel ? "an " : "a ") + std::string(name);
}

// A sector image: the whole file decoded once into the disk's sectors.
int OpenSectorImage(const Format& format, std::unique_ptr<DiskBytes> bytes,
                    std::unique_ptr<Volume>& volume, std::string& why) {
  std::string image = "is " + WithArticle(format.name) + " image that cannot be read: ";
  if (bytes->Size() > kLargestImageFile) {
    why = image + "it is larger than 64 MiB, more than any floppy's image";
    return kDiskMedia;
  }
  std::vector<uint8_t> file(static_cast<size_t>(bytes->Size()));
  std::string failure;
  if (int e = bytes->ReadAt(0, file.data(), file.size(), &failure)) {
    why = "cannot be read: " + failure;
    return e;
  }
  SectorArray sectors;
  if (int e = format.decode(file, sectors, failure)) {
    why = image + failure;
    return e;
  }
  file = {};
  // A decoder may read a file it has a doubt about (a checksum that does not
  // match): the doubt is told, and the disk read as far as it can be.
  std::string doubt = std::move(failure);
  failure.clear();
  if (int e = OpenFatVolumeOnBytes(MemoryBytes(std::move(sectors)), volume, &failure)) {
    why = "is not a disk image that can be read: " + failure;
    return e;
  }
  if (!doubt.empty())
    why = "is " + WithArticle(format.name) + " image read as it is, though " + doubt;
  return kOk;
}

// The FAT volume on a disk of tracks that an opener gave (`opened` its
// result, with why it failed in `failure`); `what` names the image.
int TrackVolume(const std::string& what, int opened, std::unique_ptr<DiskBytes> disk,
                std::string failure, std::unique_ptr<Volume>& volume, std::string& why) {
  if (opened != kOk) {
    why = "is " + what + " that cannot be read: " + failure;
    return opened;
  }
  if (int e = OpenFatVolumeOnBytes(std::move(disk), volume, &failure)) {
    why = "is not a disk image that can be read: " + failure;
    return e;
  }
  return kOk;
}

// A track or flux image: its container read as far as its header, the
// tracks decoded when the FAT volume reads them.
int OpenTrackImage(const Format& format, std::unique_ptr<DiskBytes> bytes,
                   std::unique_ptr<Volume>& volume, std::string& why) {
  std::string what = WithArticle(format.name) + " image";
  if (bytes->Size() > kLargestFluxFile) {
    why = "is " + what +
          " that cannot be read: it is larger than 512 MiB, more than any "
          "floppy's capture";
    return kDiskMedia;
  }
  std::unique_ptr<DiskBytes> disk;
  std::string failure;
  int e = format.open(std::move(bytes), disk, failure);
  return TrackVolume(what, e, std::move(disk), failure, volume, why);
}

// A folder of KryoFlux stream files as one disk.
int OpenKryoFluxDisk(const std::string& folder, std::unique_ptr<Volume>& volume, std::string& why) {
  std::unique_ptr<DiskBytes> disk;
  std::string failure;
  int e = OpenKryoFluxFolder(folder, disk, failure);
  return TrackVolume("a KryoFlux stream folder", e, std::move(disk), failure, volume, why);
}

// Is the image a KryoFlux stream file, by its name and its first bytes?
bool IsStreamImage(ArchiveImage& image) {
  int cylinder, head;
  if (!IsStreamName(image.name, cylinder, head)) return false;
  uint8_t head_bytes[kHeadToIdentify];
  size_t n = static_cast<size_t>(std::min<uint64_t>(image.bytes->Size(), sizeof head_bytes));
  if (image.bytes->ReadAt(0, head_bytes, n) != kOk) return false;
  const Format* format = Identify(head_bytes, n, image.bytes->Size());
  return format != nullptr && format->open == OpenKryoFlux;
}

// The folder of a name in an archive, with its slash ("" at the top); the
// top of an archive inside is its path ("set1.zip: ").
std::string FolderOf(const std::string& name) {
  size_t slash = name.find_last_of('/'), inner = name.rfind(": ");
  if (inner != std::string::npos && (slash == std::string::npos || inner > slash)) {
    return name.substr(0, inner + 2);
  }
  return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

// One disk of an archive: an image, or the KryoFlux stream files of one
// of its folders.
struct ArchiveDisk {
  std::string entry;
  std::unique_ptr<DiskBytes> image;
  std::vector<StreamFile> streams;
};

// The disks of an archive's images in their order, a folder's stream files
// in the place of the first of them.
std::vector<ArchiveDisk> DisksOf(std::vector<ArchiveImage>& images) {
  std::vector<ArchiveDisk> disks;
  std::map<std::string, size_t> folders;  // the disk of each folder's stream files
  for (ArchiveImage& image : images) {
    if (!IsStreamImage(image)) {
      disks.push_back({image.name, std::move(image.bytes), {}});
      continue;
    }
    std::string folder = FolderOf(image.name);
    auto [it, fresh] = folders.try_emplace(folder, disks.size());
    if (fresh) disks.push_back({folder + "*.raw", nullptr, {}});
    disks[it->second].streams.push_back({image.name, std::move(image.bytes)});
  }
  return disks;
}

int OpenArchiveDisk(ArchiveDisk& disk, std::unique_ptr<Volume>& volume, std::string& why) {
  if (disk.streams.empty()) return OpenImage(std::move(disk.image), volume, why);
  std::unique_ptr<DiskBytes> bytes;
  std::string failure;
  int e = OpenKryoFluxStreams(std::move(disk.streams), bytes, failure);
  return TrackVolume("a KryoFlux stream folder", e, std::move(bytes), failure, volume, why);
}

// The disks the start check keeps open for the drive, and how many it may:
// each may hold a descriptor, and half of what the process may open is left
// for the rest of the run. Past that a long set's disks are opened when they
// go in.
size_t kept = 0;
size_t MostKept() {
  static const bool raised = [] {
    rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    limit.rlim_cur = std::max(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 65536));
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
  }();
  (void)raised;
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 256;
  return static_cast<size_t>(limit.rlim_cur / 2);
}

// A disk kept for the drive, counted while it lives.
std::shared_ptr<OpenedDisk> Kept() {
  ++kept;
  return std::shared_ptr<OpenedDisk>(new OpenedDisk, [](OpenedDisk* disk) {
    --kept;
    delete disk;
  });
}

// The line that names what an archive holds besides its images: the first
// 20 names, and how many more.
std::string PassedOver(const std::string& path, const std::vector<std::string>& names) {
  constexpr size_t kNamed = 20;
  std::string note = "in '" + path + "', passed over what is not a disk image:";
  for (size_t i = 0; i < names.size() && i < kNamed; ++i) note += (i ? ", " : " ") + names[i];
  if (names.size() > kNamed) note += " and " + std::to_string(names.size() - kNamed) + " more";
  return note;
}

// The disks of a partitioned image: each FAT partition, primary or
// logical, a disk of its own in the order of the table; the others named
// as passed over. None when the image is not partitioned or has no FAT
// partition (it is then opened as it is, and says why it cannot be).
std::string AddPartitions(const DiskRef& ref, std::unique_ptr<DiskBytes>& bytes,
                          std::vector<DiskRef>& disks, std::vector<std::string>& notes,
                          bool& added) {
  added = false;
  uint8_t boot[512];
  if (bytes->Size() < sizeof boot || bytes->ReadAt(0, boot, sizeof boot) != kOk ||
      !IsPartitioned(boot)) {
    return "";
  }
  std::vector<Partition> parts = ReadPartitions(*bytes, boot);
  std::vector<Partition> fat;
  std::vector<std::string> others;
  for (const Partition& part : parts) {
    if (part.fat()) {
      fat.push_back(part);
    } else {
      char type[8];
      std::snprintf(type, sizeof type, "0x%02X", part.type);
      others.push_back("partition " + std::to_string(part.number) + " (type " + type + ")");
    }
  }
  if (fat.empty()) return "";
  std::shared_ptr<DiskBytes> disk(std::move(bytes));
  for (const Partition& part : fat) {
    std::string name = "partition " + std::to_string(part.number);
    DiskRef one = ref;
    if (fat.size() > 1) one.entry = ref.entry.empty() ? name : ref.entry + ", " + name;
    one.opened = Kept();
    std::string why = PastTheDisk(part, disk->Size());
    if (!why.empty() || OpenImage(PartitionBytes(disk, part), one.opened->volume, why) != kOk) {
      return "holds " + name + ", which " + why;
    }
    disks.push_back(std::move(one));
  }
  if (!others.empty()) {
    std::string note = "in '" + ref.Shown() + "', passed over partitions without FAT:";
    for (size_t i = 0; i < others.size(); ++i) note += (i ? ", " : " ") + others[i];
    notes.push_back(note);
  }
  added = true;
  return "";
}

}  // namespace

// Adds the disk (or the disks of its partitions) that an image holds: ""
// or why it cannot be read, as a refusal words it.
std::string AddDisk(const DiskRef& ref, std::unique_ptr<DiskBytes> bytes,
                    std::vector<DiskRef>& disks, std::vector<std::string>& notes) {
  bool added = false;
  std::string why = AddPartitions(ref, bytes, disks, notes, added);
  if (added || !why.empty()) return why;
  DiskRef disk = ref;
  disk.opened = Kept();
  int e = OpenImage(std::move(bytes), disk.opened->volume, why);
  if (e == kDiskMedia) return why;
  if (e != kOk) return "cannot be read (error " + std::to_string(e) + ")";
  if (!why.empty()) notes.push_back("disk '" + ref.Shown() + "' " + why);
  disks.push_back(std::move(disk));
  return "";
}

int OpenImage(std::unique_ptr<DiskBytes> bytes, std::unique_ptr<Volume>& volume, std::string& why) {
  uint8_t head[kHeadToIdentify];
  size_t n = static_cast<size_t>(std::min<uint64_t>(bytes->Size(), sizeof head));
  std::string failure;
  // An unreadable start tells no format: the FAT volume says why.
  const Format* format =
      bytes->ReadAt(0, head, n, &failure) == kOk ? Identify(head, n, bytes->Size()) : nullptr;
  if (format != nullptr && format->kind == FormatKind::kSectorImage) {
    return OpenSectorImage(*format, std::move(bytes), volume, why);
  }
  if (format != nullptr && format->open != nullptr) {
    return OpenTrackImage(*format, std::move(bytes), volume, why);
  }
  if (format != nullptr && format->kind != FormatKind::kFileSystem) {
    why = format->kind == FormatKind::kArchive ? "is an archive inside an archive"
                                               : RefusalOf(*format);
    return kDiskMedia;
  }
  if (int e = OpenFatVolumeOnBytes(std::move(bytes), volume, &failure)) {
    why = "is not a disk image that can be read: " + failure;
    return e;
  }
  return kOk;
}

int OpenDisk(const std::string& path, std::unique_ptr<Volume>& volume, std::string* why) {
  std::string ignored;
  std::string& reason = why ? *why : ignored;
  struct stat st;
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    int err = errno;
    if (::stat(path.c_str(), &st) != 0) return kDriveNotReady;  // the medium is gone
    if (S_ISDIR(st.st_mode)) {
      if (IsKryoFluxFolder(path)) return OpenKryoFluxDisk(path, volume, reason);
      volume = MakeFolderVolume(path);
      return kOk;
    }
    return err == ENOMEDIUM ? kDriveNotReady : ErrnoToDos(err);
  }
  if (::fstat(fd.get(), &st) != 0) return ErrnoToDos(errno);
  if (S_ISDIR(st.st_mode)) {
    if (IsKryoFluxFolder(path)) return OpenKryoFluxDisk(path, volume, reason);
    volume = MakeFolderVolume(path);
    return kOk;
  }
  // A file may hold a sector image; a device is read as it is.
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return kDiskMedia;
  ::fcntl(fd.get(), F_SETFL, 0);
  if (S_ISREG(st.st_mode)) {
    return OpenImage(FileBytes(fd.Release(), kHeadToCatalogue, st.st_size), volume, reason);
  }
  return OpenFatVolumeOnBytes(FileBytes(fd.Release()), volume, &reason);
}

std::string ExpandDisk(const std::string& path, std::vector<DiskRef>& disks,
                       std::vector<std::string>& notes) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == EACCES) return "cannot be reached: permission denied on a folder on its way";
    return "does not exist";
  }
  auto unreadable = [](int err) {
    std::string why = std::string("cannot be read: ") + std::strerror(err);
    if (err == EACCES) why += " (you need read permission on it)";
    return why;
  };
  if (S_ISCHR(st.st_mode)) return "is a character device, not a disk";
  if (S_ISDIR(st.st_mode)) {
    if (::access(path.c_str(), R_OK | X_OK) != 0) return unreadable(errno);
    // A folder of KryoFlux stream files is one disk, opened now.
    if (IsKryoFluxFolder(path)) {
      DiskRef disk{path, ""};
      disk.opened = Kept();
      std::string why;
      if (OpenKryoFluxDisk(path, disk.opened->volume, why) != kOk) return why;
      disks.push_back(std::move(disk));
      return "";
    }
    // A folder or mount point: the floppy may be mounted there only before
    // it goes in, so it is opened then.
    DiskRef disk{path, ""};
    disk.changes = true;
    disks.push_back(std::move(disk));
    return "";
  }
  FileIdentity file{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  if (S_ISBLK(st.st_mode)) {
    // The drive may be empty until a floppy goes in: it is opened then, and
    // only its permission is looked at now.
    if (::access(path.c_str(), R_OK) != 0) {
      if (errno == EACCES) {
        return "cannot be read: permission denied (a floppy device is read by the members of its "
               "group, as a rule the group disk)";
      }
      return unreadable(errno);
    }
    DiskRef disk{path, "", file};
    disk.changes = true;
    disks.push_back(std::move(disk));
    return "";
  }
  if (!S_ISREG(st.st_mode)) return "is neither a folder, a file nor a device";
  if (st.st_size == 0) return "is an empty file, not a disk image";
  if (kept >= MostKept()) {
    disks.push_back({path, "", file});  // opened, and checked, when it goes in
    return "";
  }
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return unreadable(errno);
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return "is neither a folder, a file nor a device";  // swapped since it was looked at
  }
  ::fcntl(fd.get(), F_SETFL, 0);
  std::unique_ptr<DiskBytes> bytes = FileBytes(fd.Release(), kHeadToCatalogue, st.st_size);
  uint8_t head[kHeadToIdentify];
  size_t n = static_cast<size_t>(std::min<uint64_t>(bytes->Size(), sizeof head));
  const Format* format =
      bytes->ReadAt(0, head, n) == kOk ? Identify(head, n, bytes->Size()) : nullptr;
  if (format != nullptr && format->kind == FormatKind::kArchive) {
    std::vector<ArchiveImage> images;
    std::vector<std::string> passed_over;
    std::string why = OpenArchive(path, std::move(bytes), images, passed_over);
    if (!passed_over.empty()) notes.push_back(PassedOver(path, passed_over));
    if (!why.empty()) return why;
    size_t first = disks.size();
    for (ArchiveDisk& image : DisksOf(images)) {
      // An image that cannot be read refuses the whole set, naming it: the
      // disks after it would otherwise take numbers that are not theirs.
      if (image.streams.empty()) {
        why = AddDisk({path, image.entry, file}, std::move(image.image), disks, notes);
      } else {
        DiskRef disk{path, image.entry, file};
        disk.opened = Kept();
        if (OpenArchiveDisk(image, disk.opened->volume, why) == kOk) {
          why.clear();
          disks.push_back(std::move(disk));
        }
      }
      // One the temporary folder cannot take is counted with the rest.
      if (!why.empty() && RunSpill()->Unkept().empty()) {
        disks.erase(disks.begin() + static_cast<long>(first), disks.end());
        return "holds " + image.entry + ", which " + why;
      }
    }
    // Decoded images that the temporary folder cannot take stop the start.
    if (std::string unkept = RunSpill()->Unkept(); !unkept.empty()) {
      disks.erase(disks.begin() + static_cast<long>(first), disks.end());
      return "is an archive whose images " + unkept;
    }
    return "";
  }
  return AddDisk({path, "", file}, std::move(bytes), disks, notes);
}

namespace {

// The sectors of an image as the FAT volume would read them: a sector image
// decoded, a track or flux image's disk, or the raw bytes.
std::unique_ptr<DiskBytes> SectorsOf(std::unique_ptr<DiskBytes> bytes, std::string& why) {
  uint8_t head[kHeadToIdentify];
  size_t n = static_cast<size_t>(std::min<uint64_t>(bytes->Size(), sizeof head));
  const Format* format =
      bytes->ReadAt(0, head, n, &why) == kOk ? Identify(head, n, bytes->Size()) : nullptr;
  std::unique_ptr<DiskBytes> disk;
  if (format != nullptr && format->open != nullptr) {
    if (format->open(std::move(bytes), disk, why) != kOk) return nullptr;
    return disk;
  }
  if (format != nullptr && format->decode != nullptr && bytes->Size() <= kLargestImageFile) {
    std::vector<uint8_t> file(static_cast<size_t>(bytes->Size()));
    SectorArray sectors;
    if (bytes->ReadAt(0, file.data(), file.size(), &why) != kOk ||
        format->decode(file, sectors, why) != kOk) {
      return nullptr;
    }
    return MemoryBytes(std::move(sectors));
  }
  return bytes;
}

// The sectors of a disk given, opened again from its path.
std::unique_ptr<DiskBytes> SectorsOf(const DiskRef& disk, std::string& why) {
  std::unique_ptr<DiskBytes> sectors;
  if (disk.entry.empty()) {
    struct stat st;
    if (::stat(disk.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      if (IsKryoFluxFolder(disk.path)) OpenKryoFluxFolder(disk.path, sectors, why);
      return sectors;
    }
    int fd = ::open(disk.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      why = std::strerror(errno);
      return nullptr;
    }
    return SectorsOf(FileBytes(fd), why);
  }
  std::vector<ArchiveImage> images;
  std::vector<std::string> passed_over;
  why = OpenArchive(disk.path, images, passed_over);
  for (ArchiveDisk& image : DisksOf(images)) {
    if (image.entry != disk.entry) continue;
    if (image.streams.empty()) return SectorsOf(std::move(image.image), why);
    OpenKryoFluxStreams(std::move(image.streams), sectors, why);
    return sectors;
  }
  if (why.empty()) why = "its image is no longer in the archive";
  return nullptr;
}

}  // namespace

bool UnreadableSectors(const DiskRef& disk, std::vector<std::string>& unreadable) {
  std::string why;
  std::unique_ptr<DiskBytes> sectors = SectorsOf(disk, why);
  if (!sectors) {
    if (why.empty()) return false;  // a host folder
    unreadable = {"cannot be opened: " + why};
    return true;
  }
  uint8_t sector[SectorArray::kSectorSize];
  for (uint64_t at = 0; at + sizeof sector <= sectors->Size(); at += sizeof sector) {
    std::string failure;
    int e = sectors->ReadAt(at, sector, sizeof sector, &failure);
    if (e == kDriveNotReady) {
      unreadable = {"cannot be read: there is no medium in the drive"};
      return true;
    }
    if (e != kOk) unreadable.push_back(failure);
  }
  return true;
}

std::string CheckDisk(const std::string& path) {
  std::vector<DiskRef> disks;
  std::vector<std::string> notes;
  return ExpandDisk(path, disks, notes);
}

}  // namespace platform
