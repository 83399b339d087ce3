#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/descriptor.h"
#include "disks/decoders/sector_images.h"
#include "disks/sources/archive.h"
#include "disks/sources/disk_bytes.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace platform {
namespace {

// What kind of image the bytes hold, told by their first 1024.
int IdentifyBytes(DiskBytes& bytes, IdentifiedImage& id) {
  uint8_t head[1024];
  size_t n = static_cast<size_t>(std::min<uint64_t>(bytes.Size(), sizeof head));
  if (int e = bytes.ReadAt(0, head, n)) return e;
  id = IdentifyImage(head, n, bytes.Size());
  return kOk;
}

// A disk image of a kind told already: a sector image decoded into memory,
// or its sectors read as they are.
int OpenIdentified(std::unique_ptr<DiskBytes> bytes, const IdentifiedImage& id,
                   std::unique_ptr<Volume>& volume) {
  uint64_t size = bytes->Size();
  if (id.format == ImageFormat::kRaw) return OpenFatVolumeOnBytes(std::move(bytes), volume);
  if (id.format == ImageFormat::kRefused || id.format == ImageFormat::kArchive ||
      size > kLargestImageFile) {
    return kDiskMedia;
  }
  std::vector<uint8_t> file(static_cast<size_t>(size));
  if (int e = bytes->ReadAt(0, file.data(), file.size())) return e;
  SectorArray sectors;
  if (int e = DecodeSectorImage(id.format, file, sectors)) return e;
  return OpenFatVolumeOnBytes(MemoryBytes(std::move(sectors)), volume);
}

// A disk image from any source (a file, an archive entry).
int OpenImage(std::unique_ptr<DiskBytes> bytes, std::unique_ptr<Volume>& volume) {
  IdentifiedImage id;
  if (int e = IdentifyBytes(*bytes, id)) return e;
  return OpenIdentified(std::move(bytes), id, volume);
}

}  // namespace

int OpenDisk(const std::string& path, std::unique_ptr<Volume>& volume) {
  struct stat st;
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    int err = errno;
    if (::stat(path.c_str(), &st) != 0) return kDriveNotReady;  // the medium is gone
    if (S_ISDIR(st.st_mode)) {
      volume = MakeFolderVolume(path);
      return kOk;
    }
    return err == ENOMEDIUM ? kDriveNotReady : ErrnoToDos(err);
  }
  if (::fstat(fd.get(), &st) != 0) return ErrnoToDos(errno);
  if (S_ISDIR(st.st_mode)) {
    volume = MakeFolderVolume(path);
    return kOk;
  }
  // A device is read as it is; a file may hold a sector image.
  if (S_ISREG(st.st_mode)) {
    return OpenImage(FileBytes(fd.Release(), kHeadToCatalogue, st.st_size), volume);
  }
  return OpenFatVolumeOn(fd.Release(), volume);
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
    disks.push_back({path, ""});
    return "";
  }
  FileIdentity file{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  if (S_ISBLK(st.st_mode)) {
    // The drive may be empty until a floppy goes in.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid() && errno == EACCES) {
      return "cannot be read: permission denied (a floppy device is read by the members of its "
             "group, as a rule the group disk)";
    }
    if (!fd.valid() && errno != ENOMEDIUM) return unreadable(errno);
    disks.push_back({path, "", file});
    return "";
  }
  if (!S_ISREG(st.st_mode)) return "is neither a folder, a file nor a device";
  if (st.st_size == 0) return "is an empty file, not a disk image";
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return unreadable(errno);
  std::unique_ptr<DiskBytes> bytes = FileBytes(fd.Release(), kHeadToCheck, st.st_size);
  IdentifiedImage id;
  if (IdentifyBytes(*bytes, id) != kOk) {
    const uint8_t nothing[1] = {};  // an unreadable start tells no format
    id = IdentifyImage(nothing, 0, bytes->Size());
  }
  if (id.format == ImageFormat::kRefused) return RefusalOf(id);
  if (id.format == ImageFormat::kArchive) {
    std::vector<std::string> images, passed_over;
    std::string why = ListArchiveImages(path, images, passed_over);
    if (!why.empty()) return why;
    if (!passed_over.empty()) {
      std::string note = "in '" + path + "', passed over what is not a disk image:";
      for (size_t i = 0; i < passed_over.size(); ++i) note += (i ? ", " : " ") + passed_over[i];
      notes.push_back(note);
    }
    for (const std::string& image : images) disks.push_back({path, image, file});
    return "";
  }
  std::unique_ptr<Volume> volume;
  int e = OpenIdentified(std::move(bytes), id, volume);
  if (e == kDiskMedia) return "is not a disk image that can be read: no FAT file system in it";
  if (e != kOk) return "cannot be read (error " + std::to_string(e) + ")";
  disks.push_back({path, "", file});
  return "";
}

std::string CheckDisk(const std::string& path) {
  std::vector<DiskRef> disks;
  std::vector<std::string> notes;
  return ExpandDisk(path, disks, notes);
}

Drives::Drives() : default_drive_(MakeHostVolume()) {}
Drives::~Drives() = default;

void Drives::SetExpandedDisks(std::vector<DiskRef> disks) {
  disks_ = std::move(disks);
  disk_files_.clear();
  for (const DiskRef& disk : disks_) {
    struct stat st;
    if (disk.file) {
      disk_files_.push_back(*disk.file);  // looked at when the disk was checked
    } else if (::stat(disk.path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      disk_files_.push_back({st.st_dev, st.st_ino});
    }
  }
  disk_ = 0;
  drive_b_.reset();
  archive_.clear();
  entries_.clear();
}

void Drives::SetDisks(const std::vector<std::string>& paths) {
  std::vector<DiskRef> disks;
  std::vector<std::string> notes;
  for (const std::string& path : paths) {
    if (!ExpandDisk(path, disks, notes).empty()) disks.push_back({path, ""});
  }
  SetExpandedDisks(std::move(disks));
}

int Drives::OpenDiskInDrive(const DiskRef& disk, std::unique_ptr<Volume>& volume) {
  if (disk.entry.empty()) return OpenDisk(disk.path, volume);
  // An entry of a zip is unpacked as far as it is read; a sector image in
  // it is decoded whole.
  if (std::unique_ptr<DiskBytes> bytes = OpenZipEntry(disk.path, disk.entry)) {
    return OpenImage(std::move(bytes), volume);
  }
  // The images of one archive are unpacked together, once.
  if (archive_ != disk.path) {
    entries_.clear();
    archive_.clear();
    if (UnpackArchiveImages(disk.path, entries_) != kOk) {
      entries_.clear();
      return kDiskMedia;
    }
    archive_ = disk.path;
  }
  auto it = entries_.find(disk.entry);
  if (it == entries_.end()) return kDiskMedia;
  return OpenImage(MemoryBytes(SectorArray{it->second, {}}), volume);
}

void Drives::WrapVolumes(VolumeWrapper wrap) {
  wrap_ = std::move(wrap);
  default_drive_ = wrap_(std::move(default_drive_));
  drive_b_.reset();
}

void Drives::NextDisk() {
  drive_b_.reset();
  if (disks_.size() > 1 && disk_ < disks_.size()) ++disk_;
}

int Drives::Resolve(const DosPath& path, Volume*& volume) {
  if (path.drive == 0 || path.drive == 'C') {
    volume = default_drive_.get();
    return kOk;
  }
  if (path.drive == 'B') {
    if (!drive_b_) {
      if (disk_ >= disks_.size()) return kDriveNotReady;
      if (int e = OpenDiskInDrive(disks_[disk_], drive_b_)) return e;
      if (wrap_) drive_b_ = wrap_(std::move(drive_b_));
    }
    volume = drive_b_.get();
    return kOk;
  }
  return kFileNotFound;
}

int Drives::OpenInput(const std::string& path, std::unique_ptr<InputFile>& file) {
  DosPath p = ParseDosPath(path);
  Volume* v;
  if (int e = Resolve(p, v)) return e;
  return v->OpenInput(p, file);
}

int Drives::OpenOutput(const std::string& path, bool append, const std::vector<FileIdentity>& busy,
                       std::unique_ptr<OutputFile>& file) {
  DosPath p = ParseDosPath(path);
  Volume* v;
  if (int e = Resolve(p, v)) return e;
  std::vector<FileIdentity> all = busy;
  all.insert(all.end(), disk_files_.begin(), disk_files_.end());
  return v->OpenOutput(p, append, all, file);
}

int Volume::Search(const DosPath& path, uint8_t attributes, std::vector<DirEntry>& found) {
  return Visit(path, attributes, [&](const DirEntryView& entry) {
    found.push_back({std::string(entry.name), std::string(entry.extension), entry.attributes});
  });
}

int Drives::Search(const std::string& pattern, uint8_t attributes, std::vector<DirEntry>& found) {
  DosPath p = ParseDosPath(pattern);
  Volume* v;
  if (int e = Resolve(p, v)) return e;
  return v->Search(p, attributes, found);
}

int Drives::Visit(const std::string& pattern, uint8_t attributes, const EntryVisitor& visit) {
  DosPath p = ParseDosPath(pattern);
  Volume* v;
  if (int e = Resolve(p, v)) return e;
  return v->Visit(p, attributes, visit);
}

int Drives::DeleteFiles(const std::string& pattern) {
  DosPath p = ParseDosPath(pattern);
  Volume* v;
  if (int e = Resolve(p, v)) return e;
  std::vector<DirEntry> found;
  if (int e = v->Search(p, 0, found)) return e;
  if (found.empty()) return kFileNotFound;
  for (const DirEntry& entry : found) {
    if (int e = v->Delete(p, entry, disk_files_)) return e;
  }
  return kOk;
}

int Drives::FreeSpace(const std::string& path, uint64_t& bytes) {
  DosPath p = ParseDosPath(path);
  Volume* v;
  if (int e = Resolve(p, v)) return e;
  return v->FreeSpace(bytes);
}

bool Drives::IsDiskFile(const std::string& path) {
  DosPath p = ParseDosPath(path);
  Volume* v;
  FileIdentity id;
  if (Resolve(p, v) != kOk || v->Identify(p, id) != kOk) return false;
  return std::find(disk_files_.begin(), disk_files_.end(), id) != disk_files_.end();
}

std::string Drives::DiskNote(int error) const {
  if (error == kDriveNotReady) return " (" + EmptyDriveReason() + ")";
  if (disk_ >= disks_.size()) return "";
  return " on disk " + std::to_string(disk_ + 1) + " (" + disks_[disk_].Shown() + ")";
}

std::string Drives::EmptyDriveReason() const {
  if (disks_.empty()) {
    return "drive B: is empty: no disk was given; put a disk in it with --disk PATH (a folder, "
           "a disk image or a floppy device)";
  }
  if (disks_.size() > 1 && disk_ >= disks_.size()) {
    return "drive B: is empty: all " + std::to_string(disks_.size()) +
           " disks given have been catalogued";
  }
  return "drive B: has no disk in it: put a floppy into " +
         disks_[std::min(disk_, disks_.size() - 1)].Shown() + " and try again";
}

}  // namespace platform
