#include "disks/disk_chain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "base/descriptor.h"
#include "base/numbers.h"
#include "disks/bytes/same_disk.h"
#include "disks/containers/archive.h"
#include "disks/fat/partitions.h"
#include "disks/formats.h"
#include "disks/spill/spill.h"
#include "disks/tracks/track_formats.h"
#include "platform/errors.h"
#include "platform/volume_details.h"

namespace platform {
namespace {

using Reason = DiskFailure::Reason;

std::string WithArticle(std::string_view name) {
  bool vowel = !name.empty() && std::strchr("AEIOUaeiou", name[0]) != nullptr;
  return std::string(vowel ? "an " : "a ") + std::string(name);
}

// A failure of a reader of `format`.
DiskFailure Failed(Reason reason, const Format& format, std::string detail = "") {
  DiskFailure failure(reason, std::move(detail));
  failure.format = std::string(format.name);
  return failure;
}

// The format that the first bytes of `bytes` tell; none for bytes no row
// knows, or whose start cannot be read (the FAT volume then says why).
// A file that no signature at its start tells may end with one (a fixed
// VHD's footer).
const Format* TellFormat(DiskBytes& bytes) {
  uint8_t head[kHeadToIdentify];
  uint64_t size = bytes.Size();
  size_t n = static_cast<size_t>(std::min<uint64_t>(size, sizeof head));
  if (bytes.ReadAt(0, head, n) != kOk) return nullptr;
  const Format* format = Identify(head, n, size);
  if (WorthTailLook(format, size)) {
    uint8_t tail[kTailToIdentify];
    if (bytes.ReadAt(size - sizeof tail, tail, sizeof tail) == kOk) {
      if (const Format* by_tail = IdentifyByTail(tail, sizeof tail)) return by_tail;
    }
  }
  return format;
}

// The bytes a reader reads, and whether a read of them failed: a sector
// image that cannot be read whole says so, not that it cannot be decoded.
// A reader that reads as it is asked (a VHD) keeps them past its opening:
// the flag is shared with them.
class WatchedBytes final : public DiskBytes {
 public:
  WatchedBytes(std::unique_ptr<DiskBytes> bytes, std::shared_ptr<bool> failed)
      : bytes_(std::move(bytes)), failed_(std::move(failed)) {}
  uint64_t Size() const override { return bytes_->Size(); }
  int ReadAt(uint64_t offset, void* buffer, size_t n, std::string* why) override {
    int e = bytes_->ReadAt(offset, buffer, n, why);
    *failed_ = *failed_ || e != kOk;
    return e;
  }
  bool TakeFailedSector(UnreadSector& sector) override { return bytes_->TakeFailedSector(sector); }

 private:
  std::unique_ptr<DiskBytes> bytes_;
  std::shared_ptr<bool> failed_;
};

// The sectors of an image's bytes through its row of the table (told here
// where the start check did not tell it): a sector image decoded, a track
// image's disk, or the raw bytes of a FAT image.
int SectorsByFormat(const Format* format, std::unique_ptr<DiskBytes> bytes, OpenedSectors& opened,
                    DiskFailure& why) {
  if (format == nullptr) format = TellFormat(*bytes);
  opened.format = format;
  if (format == nullptr) {
    opened.sectors = std::move(bytes);  // the FAT volume says why it cannot be read
    return kOk;
  }
  bool hard_disk = format->kind == FormatKind::kHardDiskImage;
  if (!ReadsAsDisk(format)) {
    why = format->kind == FormatKind::kArchive ? DiskFailure(Reason::kArchiveInside)
          : hard_disk                          ? Failed(Reason::kVirtualDisk, *format)
                                               : Failed(Reason::kNotSectors, *format);
    return kDiskMedia;
  }
  bool sectors = format->kind == FormatKind::kSectorImage || hard_disk;
  std::string image = "is " + WithArticle(format->name) + " image";
  if (format->largest != 0 && bytes->Size() > format->largest) {
    why = Failed(hard_disk ? Reason::kDiskTooLarge
                 : sectors ? Reason::kTooLarge
                           : Reason::kCaptureTooLarge,
                 *format);
    why.limit = format->largest;
    return kDiskMedia;
  }
  auto unread = std::make_shared<bool>(false);
  std::string failure;
  if (sectors) bytes = std::make_unique<WatchedBytes>(std::move(bytes), unread);
  int e = format->open(std::move(bytes), opened.sectors, failure);
  if (e != kOk) {
    // Only a sector image's bytes are watched: `unread` says it was one.
    why = *unread ? DiskFailure(Reason::kCannotRead, failure)
                  : Failed(Reason::kUndecodable, *format, failure);
    return e;
  }
  // A decoder may read a file it has a doubt about (a checksum that does not
  // match): the doubt is told, and the disk read as far as it can be.
  if (sectors && !failure.empty()) opened.doubt = image + " read as it is, though " + failure;
  return kOk;
}

int KryoFluxFolderSectors(const std::string& folder, OpenedSectors& opened, DiskFailure& why) {
  std::string failure;
  if (int e = OpenKryoFluxFolder(folder, opened.sectors, failure)) {
    why = DiskFailure(Reason::kKryoFluxFolder, failure);
    return e;
  }
  return kOk;
}

// A disk looked at afresh: a folder (a host folder, or a folder of KryoFlux
// stream files), an image file, or a device read as it is.
int LookAgain(const std::string& path, OpenedSectors& opened, DiskFailure& why) {
  struct stat st;
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    int err = errno;
    if (::stat(path.c_str(), &st) != 0) return kDriveNotReady;  // the medium is gone
    if (!S_ISDIR(st.st_mode)) return err == ENOMEDIUM ? kDriveNotReady : ErrnoToDos(err);
  } else if (::fstat(fd.get(), &st) != 0) {
    return ErrnoToDos(errno);
  }
  if (S_ISDIR(st.st_mode)) {
    if (IsKryoFluxFolder(path)) return KryoFluxFolderSectors(path, opened, why);
    opened.host_folder = true;
    return kOk;
  }
  // A file may hold a sector image; a device is read as it is.
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return kDiskMedia;
  ::fcntl(fd.get(), F_SETFL, 0);
  if (S_ISBLK(st.st_mode)) {
    opened.device = true;
    opened.sectors = FileBytes(fd.Release());
    return kOk;
  }
  return SectorsByFormat(nullptr, FileBytes(fd.Release(), kHeadToCatalogue, st.st_size), opened,
                         why);
}

// Is the file open at `fd` the one the start check saw?
bool Unchanged(const DiskRef& disk, const DiskLocation& where, int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  FileIdentity now{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return disk.file && *disk.file == now && static_cast<uint64_t>(st.st_size) == where.size &&
         st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec == where.changed_ns;
}

// The file given, as the start check saw it: 0 and its bytes, or why not.
int OpenFileGiven(const DiskRef& disk, const DiskLocation& where, std::unique_ptr<DiskBytes>& bytes,
                  DiskFailure& why) {
  Descriptor fd(::open(disk.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    int err = errno;
    struct stat st;
    if (::stat(disk.path.c_str(), &st) != 0) return kDriveNotReady;  // gone since
    why = DiskFailure(Reason::kUnreadable, std::strerror(err));
    why.error = err;
    return ErrnoToDos(err);
  }
  // A regular file, whose reads O_NONBLOCK does not change.
  if (!Unchanged(disk, where, fd.get())) {
    why = DiskFailure(Reason::kChanged);
    return kDiskMedia;
  }
  bytes = FileBytes(fd.Release(), kHeadToCatalogue, static_cast<int64_t>(where.size));
  return kOk;
}

// The bytes at the end of a way through archives, from `file` (the file
// given, opened once for all the ways of a disk) or from what the spill
// keeps.
int FollowWay(const BytesWay& way, const std::shared_ptr<DiskBytes>& file,
              std::unique_ptr<DiskBytes>& bytes, DiskFailure& why) {
  std::shared_ptr<DiskBytes> at = way.kept ? way.kept : file;
  for (size_t i = 0; i < way.entries.size(); ++i) {
    bool last = i + 1 == way.entries.size();
    // Every entry of a way was checked whole when the start check admitted
    // it, and the file is the one it checked.
    std::unique_ptr<DiskBytes> inner =
        OpenZipEntryBytes(at, way.entries[i], last && way.hard_disk, true);
    if (!inner) {
      why = DiskFailure(Reason::kDamagedArchive);
      why.entry = way.entries[i].name;
      return kDiskMedia;
    }
    at = std::move(inner);
  }
  bytes = SharedBytes(std::move(at));
  return kOk;
}

// The bytes of a disk inside archives: its image's, or its KryoFlux
// streams' disk.
int ArchiveSectors(const DiskRef& disk, const DiskLocation& where, std::unique_ptr<DiskBytes>& raw,
                   OpenedSectors& opened, DiskFailure& why) {
  std::shared_ptr<DiskBytes> file;
  auto needs_file = [](const BytesWay& way) { return !way.kept; };
  bool from_file = where.streams.empty()
                       ? needs_file(where.image)
                       : std::any_of(where.streams.begin(), where.streams.end(),
                                     [&](const auto& s) { return needs_file(s.second); });
  if (!raw && from_file) {
    std::unique_ptr<DiskBytes> given;
    if (int e = OpenFileGiven(disk, where, given, why)) return e;
    file = std::move(given);
  }
  if (where.streams.empty()) {
    if (!raw) {
      if (int e = FollowWay(where.image, file, raw, why)) return e;
    }
    return kOk;
  }
  std::vector<StreamFile> streams;
  for (const auto& [name, way] : where.streams) {
    std::unique_ptr<DiskBytes> bytes;
    if (int e = FollowWay(way, file, bytes, why)) return e;
    streams.push_back({name, std::move(bytes)});
  }
  std::string failure;
  if (int e = OpenKryoFluxStreams(std::move(streams), opened.sectors, failure)) {
    why = DiskFailure(Reason::kKryoFluxFolder, failure);
    return e;
  }
  return kOk;
}

// The bytes of one of the disks that a file holds one after another.
std::unique_ptr<DiskBytes> DiskOfFile(std::shared_ptr<DiskBytes> file,
                                      const std::pair<uint64_t, uint64_t>& disk) {
  Partition range;
  range.start = disk.first;
  range.size = disk.second;
  return PartitionBytes(std::move(file), range);
}

// The sectors of one dump of a disk (the disk given, without its further
// dumps).
int OpenOneDump(const DiskRef& disk, OpenedSectors& opened, DiskFailure& why,
                std::unique_ptr<DiskBytes> raw) {
  opened = {};
  if (!disk.where || disk.where->place == DiskLocation::Place::kLookAgain) {
    return LookAgain(disk.path, opened, why);
  }
  const DiskLocation& where = *disk.where;
  bool given = raw != nullptr;
  switch (where.place) {
    case DiskLocation::Place::kKryoFluxFolder:
      return KryoFluxFolderSectors(disk.path, opened, why);
    case DiskLocation::Place::kFile:
      if (!raw) {
        if (int e = OpenFileGiven(disk, where, raw, why)) return e;
      }
      break;
    case DiskLocation::Place::kArchive:
      if (int e = ArchiveSectors(disk, where, raw, opened, why)) return e;
      if (opened.sectors) return kOk;  // a KryoFlux folder
      break;
    case DiskLocation::Place::kLookAgain:
      break;
  }
  if (where.in_file && !given) raw = DiskOfFile(std::move(raw), *where.in_file);
  // A hard-disk image is read first, then the partition of the disk it holds.
  if (where.format != nullptr && where.format->kind == FormatKind::kHardDiskImage) {
    if (int e = SectorsByFormat(where.format, std::move(raw), opened, why)) return e;
    if (where.partition) {
      opened.sectors =
          PartitionBytes(std::shared_ptr<DiskBytes>(std::move(opened.sectors)), *where.partition);
    }
    return kOk;
  }
  if (where.partition && !given) {
    raw = PartitionBytes(std::shared_ptr<DiskBytes>(std::move(raw)), *where.partition);
  }
  return SectorsByFormat(where.format, std::move(raw), opened, why);
}

// --- Several dumps of one disk ----------------------------------------------

// The further dumps of a disk opened after its first (in `opened`), and the
// sectors of all of them as one disk. A dump that cannot be opened, a folder
// of files and a dump of another size than the first fail, naming the dump.
int AddDumps(const DiskRef& disk, OpenedSectors& opened, DiskFailure& why) {
  if (opened.host_folder) {
    why = DiskFailure(Reason::kFolderOfFiles);
    return kDiskMedia;
  }
  std::vector<Dump> dumps;
  dumps.push_back({disk.Shown(), std::move(opened.sectors)});
  for (const DiskRef& dump : disk.dumps) {
    OpenedSectors one;
    int e = OpenOneDump(dump, one, why, nullptr);
    if (e == kOk && one.host_folder) {
      why = DiskFailure(Reason::kFolderOfFiles);
      e = kDiskMedia;
    } else if (e == kOk && one.sectors->Size() != dumps[0].bytes->Size()) {
      why = DiskFailure(Reason::kDumpGeometry, disk.Shown());
      why.number = one.sectors->Size();
      why.limit = dumps[0].bytes->Size();
      e = kDiskMedia;
    }
    if (e != kOk) {
      why.dump = dump.Shown();
      return e;
    }
    dumps.push_back({dump.Shown(), std::move(one.sectors)});
  }
  opened.sectors = SameDiskBytes(std::move(dumps));
  return kOk;
}

}  // namespace

int OpenDiskSectors(const DiskRef& disk, OpenedSectors& opened, DiskFailure& why,
                    std::unique_ptr<DiskBytes> raw) {
  int e = OpenOneDump(disk, opened, why, std::move(raw));
  if (e != kOk || disk.dumps.empty()) return e;
  return AddDumps(disk, opened, why);
}

namespace {

// The FAT volume on the sectors that the opener gave.
int OpenVolume(OpenedSectors& sectors, OpenedDisk& opened, DiskFailure& why) {
  if (sectors.host_folder) {
    opened.host_folder = true;
    return kOk;
  }
  std::string failure;
  if (int e = OpenFatVolumeOnBytes(std::move(sectors.sectors), opened.volume, &failure)) {
    // A device says only what its FAT volume says.
    why = DiskFailure(sectors.device ? Reason::kDeviceFileSystem : Reason::kNoFileSystem, failure);
    return e;
  }
  return kOk;
}

// The one opener with the bytes of the disk already open, as the start check
// has them (`raw`, none: opened here), and the doubt of its reader.
int OpenChecked(const DiskRef& disk, OpenedDisk& opened, DiskFailure& why,
                std::unique_ptr<DiskBytes> raw, std::string* doubt) {
  opened = {};
  OpenedSectors sectors;
  if (int e = OpenDiskSectors(disk, sectors, why, std::move(raw))) return e;
  if (doubt) *doubt = sectors.doubt;
  return OpenVolume(sectors, opened, why);
}

}  // namespace

int OpenGivenDisk(const DiskRef& disk, OpenedDisk& opened, DiskFailure& why) {
  return OpenChecked(disk, opened, why, nullptr, nullptr);
}

namespace {

// Is the image a KryoFlux stream file, by its name and its first bytes?
bool IsStreamImage(ArchiveImage& image) {
  int cylinder, head;
  if (!IsStreamName(image.name, cylinder, head)) return false;
  const Format* format = TellFormat(*image.bytes);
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
  ArchiveImage image;
  std::vector<ArchiveImage> streams;
};

// The disks of an archive's images in their order, a folder's stream files
// in the place of the first of them.
std::vector<ArchiveDisk> DisksOf(std::vector<ArchiveImage>& images) {
  std::vector<ArchiveDisk> disks;
  std::map<std::string, size_t> folders;  // the disk of each folder's stream files
  for (ArchiveImage& image : images) {
    if (image.failed || !IsStreamImage(image)) {
      std::string name = image.name;
      disks.push_back({name, std::move(image), {}});
      continue;
    }
    std::string folder = FolderOf(image.name);
    auto [it, fresh] = folders.try_emplace(folder, disks.size());
    if (fresh) disks.push_back({folder + "*.raw", {}, {}});
    disks[it->second].streams.push_back(std::move(image));
  }
  return disks;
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

// A file's name as a shell takes it: its last part, quoted where it holds
// more than letters, digits and ._-+ (a quote in it closed and escaped).
std::string ShellWord(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  bool plain = !name.empty() && name.find_first_not_of(
                                    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                    "._-+") == std::string::npos;
  if (plain) return name;
  std::string quoted = "'";
  for (char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Checks one disk through the opener, with the bytes the start check has
// open: no failure and the disk in `disks`, or why it cannot be read.
DiskFailure CheckOne(DiskRef disk, std::unique_ptr<DiskBytes> raw, std::vector<DiskRef>& disks,
                     std::vector<std::string>& notes) {
  OpenedDisk opened;
  DiskFailure why;
  std::string doubt;
  int e = OpenChecked(disk, opened, why, std::move(raw), &doubt);
  if (why.reason == Reason::kVirtualDisk)
    why.detail = ShellWord(disk.entry.empty() ? disk.path : disk.entry);
  if (e == kDiskMedia) return why;
  if (e != kOk) {
    why.dos_error = e;  // another error than damage, said with its number
    return why;
  }
  if (!doubt.empty()) notes.push_back("disk '" + disk.Shown() + "' " + doubt);
  disks.push_back(std::move(disk));
  return {};
}

// A disk that keeps its place in the list though it cannot be read.
DiskRef Refused(DiskRef disk, DiskFailure why) {
  disk.where = nullptr;
  disk.refused = std::make_shared<const DiskFailure>(std::move(why));
  return disk;
}

// The disks that a file holds one after another (a D88 file's), each a disk
// of its own in the order they lie in, named by its place ("disk 2"). The
// first that cannot be read refuses the file, as the disks after it would
// otherwise take numbers that are not theirs; with `each`, it keeps its
// place, refused.
DiskFailure AddDisksOfFile(const DiskRef& ref, const DiskLocation& where,
                           std::unique_ptr<DiskBytes> bytes,
                           const std::vector<std::pair<uint64_t, uint64_t>>& several,
                           std::vector<DiskRef>& disks, std::vector<std::string>& notes,
                           bool each) {
  std::shared_ptr<DiskBytes> shared(std::move(bytes));
  std::vector<DiskRef> added;
  for (size_t i = 0; i < several.size(); ++i) {
    std::string name = "disk " + std::to_string(i + 1);
    DiskRef one = ref;
    one.entry = ref.entry.empty() ? name : ref.entry + ", " + name;
    DiskLocation at = where;
    at.in_file = several[i];
    one.where = std::make_shared<DiskLocation>(std::move(at));
    if (DiskFailure why = CheckOne(one, DiskOfFile(shared, several[i]), added, notes)) {
      if (!each) return std::move(why).Inside(name);
      added.push_back(Refused(std::move(one), std::move(why)));
    }
  }
  for (DiskRef& one : added) disks.push_back(std::move(one));
  return {};
}

// The disks of an image: each FAT partition of a partitioned one, primary
// or logical, a disk of its own in the order of the table (the others named
// as passed over), or else the image itself. No failure, or why it cannot be
// read.
DiskFailure AddImage(const DiskRef& ref, DiskLocation where, std::unique_ptr<DiskBytes> bytes,
                     std::vector<DiskRef>& disks, std::vector<std::string>& notes, bool each) {
  if (bytes->Size() == 0) return DiskFailure(Reason::kEmptyFile);  // an archive's empty entry
  // A hard-disk image's partitions are those of the disk it holds, which
  // the opener reads again from the image for each.
  const Format* format = TellFormat(*bytes);
  bool hard_disk = ReadsAsDisk(format) && format->kind == FormatKind::kHardDiskImage;
  if (hard_disk) {
    OpenedSectors inner;
    DiskFailure why;
    if (int e = SectorsByFormat(format, std::move(bytes), inner, why)) {
      if (e != kDiskMedia) why.dos_error = e;
      return why;
    }
    bytes = std::move(inner.sectors);
  }
  uint8_t boot[512];
  std::vector<Partition> fat;
  std::vector<std::string> others;
  if (bytes->Size() >= sizeof boot && bytes->ReadAt(0, boot, sizeof boot) == kOk &&
      IsPartitioned(boot)) {
    for (const Partition& part : ReadPartitions(*bytes, boot)) {
      if (part.fat()) {
        fat.push_back(part);
      } else {
        char type[8];
        std::snprintf(type, sizeof type, "0x%02X", part.type);
        others.push_back("partition " + std::to_string(part.number) + " (type " + type + ")");
      }
    }
  }
  if (fat.empty()) {
    DiskRef disk = ref;
    where.format = format;
    if (where.format != nullptr && !hard_disk) {
      auto several = DisksInFile(*where.format, *bytes);
      if (!several.empty())
        return AddDisksOfFile(ref, where, std::move(bytes), several, disks, notes, each);
    }
    // A name that says a format whose bytes are not there: so the refusal
    // says, rather than that no FAT file system is in it.
    const Format* named = FormatByExtension(ref.entry.empty() ? ref.path : ref.entry);
    bool misnamed = (where.format == nullptr || where.format->kind == FormatKind::kFileSystem) &&
                    ReadsAsDisk(named) && named->kind != FormatKind::kFileSystem;
    disk.where = std::make_shared<DiskLocation>(std::move(where));
    if (hard_disk) bytes.reset();
    DiskFailure why = CheckOne(std::move(disk), std::move(bytes), disks, notes);
    if (why && misnamed) why = Failed(Reason::kMisnamed, *named);
    return why;
  }
  std::shared_ptr<DiskBytes> shared(std::move(bytes));
  for (const Partition& part : fat) {
    std::string name = "partition " + std::to_string(part.number);
    DiskRef one = ref;
    if (fat.size() > 1) one.entry = ref.entry.empty() ? name : ref.entry + ", " + name;
    if (std::string past = PastTheDisk(part, shared->Size()); !past.empty()) {
      DiskFailure why(Reason::kPastTheImage, std::move(past));
      why.partition = part.number;
      if (!each) return why;
      disks.push_back(Refused(std::move(one), std::move(why)));
      continue;
    }
    std::unique_ptr<DiskBytes> raw = PartitionBytes(shared, part);
    DiskLocation at = where;
    at.partition = part;
    at.format = hard_disk ? format : TellFormat(*raw);
    if (hard_disk) raw.reset();
    one.where = std::make_shared<DiskLocation>(std::move(at));
    std::vector<DiskRef> checked;
    if (DiskFailure why = CheckOne(one, std::move(raw), checked, notes)) {
      why.partition = part.number;
      if (!each) return why;
      disks.push_back(Refused(std::move(one), std::move(why)));
      continue;
    }
    disks.push_back(std::move(one));
  }
  if (!others.empty()) {
    std::string note = "in '" + ref.Shown() + "', passed over partitions without FAT:";
    for (size_t i = 0; i < others.size(); ++i) note += (i ? ", " : " ") + others[i];
    notes.push_back(note);
  }
  return {};
}

// The disks of an archive, each checked through the opener. Every image
// that cannot be read is named, the first 20 and how many more: any one
// refuses the archive, since the disks after it would otherwise take
// numbers that are not theirs.
DiskFailure AddArchive(const DiskRef& ref, const DiskLocation& file,
                       std::unique_ptr<DiskBytes> bytes, std::vector<DiskRef>& disks,
                       std::vector<std::string>& notes, bool each) {
  constexpr size_t kNamed = 20;
  std::vector<ArchiveImage> images;
  std::vector<std::string> passed_over;
  DiskFailure why = OpenArchive(ref.path, std::move(bytes), images, passed_over, each);
  if (!passed_over.empty()) notes.push_back(PassedOver(ref.path, passed_over));
  if (why) return why;
  size_t first = disks.size();
  DiskFailure refused;
  for (ArchiveDisk& image : DisksOf(images)) {
    DiskRef disk = ref;
    disk.entry = image.entry;
    DiskLocation where = file;
    where.place = DiskLocation::Place::kArchive;
    if (image.image.failed) {
      disks.push_back(Refused(std::move(disk), *image.image.failed));
      continue;
    }
    if (image.streams.empty()) {
      where.image = std::move(image.image.way);
      why = AddImage(disk, std::move(where), std::move(image.image.bytes), disks, notes, each);
    } else {
      for (ArchiveImage& stream : image.streams) {
        where.streams.emplace_back(stream.name, std::move(stream.way));
      }
      image.streams.clear();
      disk.where = std::make_shared<DiskLocation>(std::move(where));
      why = CheckOne(std::move(disk), nullptr, disks, notes);
    }
    // One the temporary folder cannot take is counted with the rest.
    if (!why || !RunSpill()->Unkept().empty()) continue;
    if (each) {
      DiskRef left{ref.path, image.entry, ref.file};
      disks.push_back(Refused(std::move(left), std::move(why)));
      continue;
    }
    why = std::move(why).Inside(image.entry);
    if (!refused) {
      refused = std::move(why);
    } else if (refused.also.size() + 1 < kNamed) {
      refused.also.push_back(std::move(why));
    } else {
      ++refused.more;
    }
  }
  // Decoded images that the temporary folder cannot take stop the start.
  if (std::string unkept = RunSpill()->Unkept(); !unkept.empty()) {
    refused = DiskFailure(Reason::kImagesNeedRoom, unkept);
  }
  if (refused) disks.erase(disks.begin() + static_cast<long>(first), disks.end());
  return refused;
}

}  // namespace

DiskFailure ExpandDisk(const std::string& path, std::vector<DiskRef>& disks,
                       std::vector<std::string>& notes, bool each) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return DiskFailure(errno == EACCES ? Reason::kUnreachable : Reason::kMissing);
  }
  auto unreadable = [](int err) {
    DiskFailure why(Reason::kUnreadable, std::strerror(err));
    why.error = err;
    return why;
  };
  if (S_ISCHR(st.st_mode)) return DiskFailure(Reason::kCharacterDevice);
  if (S_ISDIR(st.st_mode)) {
    if (::access(path.c_str(), R_OK | X_OK) != 0) return unreadable(errno);
    // A folder of KryoFlux stream files is one disk.
    if (IsKryoFluxFolder(path)) {
      DiskRef disk{path, ""};
      DiskLocation where;
      where.place = DiskLocation::Place::kKryoFluxFolder;
      disk.where = std::make_shared<DiskLocation>(std::move(where));
      return CheckOne(std::move(disk), nullptr, disks, notes);
    }
    // A folder or mount point: the floppy may be mounted there only before
    // it goes in, so it is opened then.
    DiskRef disk{path, ""};
    disk.changes = true;
    disks.push_back(std::move(disk));
    return {};
  }
  FileIdentity file{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  if (S_ISBLK(st.st_mode)) {
    // The drive may be empty until a floppy goes in: it is opened then, and
    // only its permission is looked at now.
    if (::access(path.c_str(), R_OK) != 0) {
      if (errno == EACCES) return DiskFailure(Reason::kDevicePermission);
      return unreadable(errno);
    }
    DiskRef disk{path, "", file};
    disk.changes = true;
    disks.push_back(std::move(disk));
    return {};
  }
  if (!S_ISREG(st.st_mode)) return DiskFailure(Reason::kNotAFileOrDevice);
  if (st.st_size == 0) return DiskFailure(Reason::kEmptyFile);
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return unreadable(errno);
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return DiskFailure(Reason::kNotAFileOrDevice);  // swapped since it was looked at
  }
  // A regular file, whose reads O_NONBLOCK does not change.
  DiskRef ref{path, "",
              FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}};
  DiskLocation where;
  where.place = DiskLocation::Place::kFile;
  where.size = static_cast<uint64_t>(st.st_size);
  where.changed_ns = st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec;
  std::unique_ptr<DiskBytes> bytes = FileBytes(fd.Release(), kHeadToCheck, st.st_size);
  const Format* format = TellFormat(*bytes);
  if (format != nullptr && format->kind == FormatKind::kArchive) {
    return AddArchive(ref, where, std::move(bytes), disks, notes, each);
  }
  return AddImage(ref, std::move(where), std::move(bytes), disks, notes, each);
}

bool UnreadableSectors(const DiskRef& disk, std::vector<std::string>& unreadable,
                       DiskFailure& failure) {
  OpenedSectors opened;
  int e = OpenDiskSectors(disk, opened, failure);
  if (e == kOk && opened.host_folder) return false;
  if (e != kOk) {
    if (e != kDiskMedia) failure.dos_error = e;
    return true;
  }
  DiskBytes& sectors = *opened.sectors;
  constexpr uint64_t kSector = SectorArray::kSectorSize;
  uint64_t held = (sectors.Size() + kSector - 1) / kSector;
  // Every sector of the geometry the boot sector gives, those past the
  // file's end too.
  uint64_t count = held;
  std::vector<uint8_t> boot(kSector);
  FloppyLayout layout;
  if (sectors.Size() >= kSector && sectors.ReadAt(0, boot.data(), kSector) == kOk &&
      ReadFloppyLayout(boot, layout)) {
    count = std::max(count, layout.total);
  }
  uint8_t sector[kSector];
  for (uint64_t at = 0; at < std::min(count, held); ++at) {
    std::string why;
    int r = sectors.ReadAt(at * kSector, sector, kSector, &why);
    if (r == kDriveNotReady) {
      unreadable.clear();
      failure = DiskFailure(Reason::kNoMedium);
      return true;
    }
    // A sector of more than 512 bytes fails at each of its parts alike.
    if (r != kOk && (unreadable.empty() || unreadable.back() != why)) unreadable.push_back(why);
  }
  if (count > held) {
    unreadable.push_back("sectors " + Thousands(held) + " to " + Thousands(count - 1) + " of its " +
                         Thousands(count) + " are not in the file, which ends at byte " +
                         Thousands(sectors.Size()));
  }
  return true;
}

// --- Several dumps of one disk, at start ------------------------------------

namespace {

// The one disk that `path` stands for, with `dump` naming it in a failure:
// a folder of files and a path of several disks fail.
DiskFailure OneDisk(const std::string& path, const std::string& dump, DiskRef& disk,
                    std::vector<std::string>& notes) {
  std::vector<DiskRef> found;
  DiskFailure why = ExpandDisk(path, found, notes);
  if (!why && found.size() != 1) {
    why = DiskFailure(Reason::kSeveralDisks);
    why.number = found.size();
  } else if (!why && !found[0].where && !found[0].file) {
    why = DiskFailure(Reason::kFolderOfFiles);  // a device has its file
  }
  why.dump = dump;
  if (!why) disk = std::move(found[0]);
  return why;
}

}  // namespace

DiskFailure ExpandSameDisk(const std::string& path, const std::vector<std::string>& dumps,
                           std::vector<DiskRef>& disks, std::vector<std::string>& notes) {
  if (dumps.empty()) return ExpandDisk(path, disks, notes);
  DiskRef disk;
  if (DiskFailure why = OneDisk(path, "", disk, notes)) return why;
  for (const std::string& more : dumps) {
    DiskRef dump;
    if (DiskFailure why = OneDisk(more, more, dump, notes)) return why;
    disk.changes = disk.changes || dump.changes;
    disk.dumps.push_back(std::move(dump));
  }
  // A device is looked at when it goes in; the dumps of files are checked
  // as one disk now.
  if (disk.changes) {
    disks.push_back(std::move(disk));
    return {};
  }
  std::vector<std::string> doubts;  // each dump's doubt was said already
  return CheckOne(std::move(disk), nullptr, disks, doubts);
}

DiskFailure CheckDisk(const std::string& path) {
  std::vector<DiskRef> disks;
  std::vector<std::string> notes;
  return ExpandDisk(path, disks, notes);
}

}  // namespace platform

namespace platform {

DiskPlace DescribeDiskPlace(const DiskRef& disk) {
  DiskPlace place;
  struct stat st;
  if (::stat(disk.path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    place.image_size = static_cast<uint64_t>(st.st_size);
  }
  const DiskLocation* where = disk.where.get();
  if (where == nullptr) return place;
  if (where->place == DiskLocation::Place::kArchive) {
    if (const Format* outer = FormatByExtension(disk.path)) place.forms.emplace_back(outer->name);
  }
  if (!disk.entry.empty()) place.within.push_back(disk.entry);
  if (where->format != nullptr) place.forms.emplace_back(where->format->name);
  if (where->partition) place.partition = where->partition->number;
  return place;
}

}  // namespace platform
