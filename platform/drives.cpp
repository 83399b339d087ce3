/*
 * Routes DOS paths to volumes: drive 0 or C is the host volume, B the current one of a list of
 * disks, and another letter is file not found. Each file operation parses its path, resolves the
 * drive and hands over to that volume. Drive B is opened at first use and dropped when the list,
 * the current disk or the wrapper changes, so the next access opens it anew.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/errors.h"
#include "platform/files.h"

namespace platform {

// Any failure of stat, not just a missing path, counts as a drive that is not ready.
int OpenDisk(const std::string& path, std::unique_ptr<Volume>& volume) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return kDriveNotReady;  // the medium is gone
  if (S_ISDIR(st.st_mode)) {
    volume = MakeFolderVolume(path);
    return kOk;
  }
  return OpenFatVolume(path, volume);
}

// Gives the fault as the rest of a sentence about the path, or an empty string when none is found.
std::string CheckDisk(const std::string& path) {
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
    // Listing a folder takes read permission, reaching the files in it search permission.
    if (::access(path.c_str(), R_OK | X_OK) != 0) return unreadable(errno);
    return "";
  }
  if (S_ISBLK(st.st_mode)) {
    // The drive may be empty until a floppy goes in.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOMEDIUM) return "";
    if (fd < 0 && errno == EACCES) {
      return "cannot be read: permission denied (a floppy device is read by the members of its "
             "group, as a rule the group disk)";
    }
    if (fd < 0) return unreadable(errno);
    ::close(fd);
    // Unlike an image file, a device is not probed for a FAT file system here, so an unreadable
    // floppy shows only when drive B is used.
    return "";
  }
  // This must come before the open below: opening a FIFO for reading would block until a writer
  // came.
  if (!S_ISREG(st.st_mode)) return "is neither a folder, a file nor a device";
  if (st.st_size == 0) return "is an empty file, not a disk image";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unreadable(errno);
  // Opened only as a test; the volume is dropped on return.
  std::unique_ptr<Volume> volume;
  int e = OpenFatVolumeOn(fd, volume);
  if (e == kDiskMedia) return "is not a disk image that can be read: no FAT file system in it";
  if (e != kOk) return "cannot be read (error " + std::to_string(e) + ")";
  return "";
}

Drives::Drives() : default_drive_(MakeHostVolume()) {}
Drives::~Drives() = default;

void Drives::SetDisks(std::vector<std::string> paths) {
  disks_ = std::move(paths);
  disk_files_.clear();
  for (const std::string& path : disks_) {
    struct stat st;
    // Device and inode name a file whichever path or link leads to it. Folders and paths that fail
    // stat are skipped, so positions in disk_files_ need not match those in disks_.
    if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      disk_files_.push_back({st.st_dev, st.st_ino});
    }
  }
  disk_ = 0;
  drive_b_.reset();
}

// The default drive is wrapped at once, drive B each time Resolve opens it.
void Drives::WrapVolumes(VolumeWrapper wrap) {
  wrap_ = std::move(wrap);
  default_drive_ = wrap_(std::move(default_drive_));
  drive_b_.reset();
}

// With two disks disk_ goes 0, 1, 2 and stays at 2, meaning none is left. A single disk stays
// current but is reopened, so a floppy changed meanwhile is read afresh.
void Drives::NextDisk() {
  drive_b_.reset();
  if (disks_.size() > 1 && disk_ < disks_.size()) ++disk_;
}

// The volume is lent, not given: drive B's pointer is dead after NextDisk, SetDisks or
// WrapVolumes.
int Drives::Resolve(const DosPath& path, Volume*& volume) {
  if (path.drive == 0 || path.drive == 'C') {
    volume = default_drive_.get();
    return kOk;
  }
  if (path.drive == 'B') {
    if (!drive_b_) {
      // Also true when no disk was given, as 0 >= 0.
      if (disk_ >= disks_.size()) return kDriveNotReady;
      if (int e = OpenDisk(disks_[disk_], drive_b_)) return e;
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
  // The caller's list is copied so that the disks' own files can join it and `busy` stays as it
  // was.
  std::vector<FileIdentity> all = busy;
  all.insert(all.end(), disk_files_.begin(), disk_files_.end());
  return v->OpenOutput(p, append, all, file);
}

int Drives::Search(const std::string& spec, uint8_t attributes, std::vector<DirEntry>& found) {
  DosPath p = ParseDosPath(spec);
  Volume* v;
  if (int e = Resolve(p, v)) return e;
  return v->Search(p, attributes, found);
}

int Drives::DeleteFiles(const std::string& spec) {
  DosPath p = ParseDosPath(spec);
  Volume* v;
  if (int e = Resolve(p, v)) return e;
  // The matches are gathered before the first deletion, so deleting cannot disturb the search. A
  // failure stops the loop and leaves the earlier files deleted.
  std::vector<DirEntry> found;
  if (int e = v->Search(p, 0, found)) return e;
  if (found.empty()) return kFileNotFound;
  for (const DirEntry& entry : found) {
    if (int e = v->Delete(p, entry, disk_files_)) return e;
  }
  return kOk;
}

int Drives::FreeSpace(const std::string& spec, uint64_t& bytes) {
  DosPath p = ParseDosPath(spec);
  Volume* v;
  if (int e = Resolve(p, v)) return e;
  return v->FreeSpace(bytes);
}

// A path that cannot be resolved or identified counts as no disk file. Asking about a path on B
// may open the drive.
bool Drives::IsDiskFile(const std::string& path) {
  DosPath p = ParseDosPath(path);
  Volume* v;
  FileIdentity id;
  if (Resolve(p, v) != kOk || v->Identify(p, id) != kOk) return false;
  return std::find(disk_files_.begin(), disk_files_.end(), id) != disk_files_.end();
}

std::string Drives::DiskNote(int error) const {
  if (error == kDriveNotReady) return " (" + EmptyDriveReason() + ")";
  // disk_ counts from 0 and the note from 1, so disk_ 1 reads as "on disk 2".
  if (disk_ >= disks_.size()) return "";
  return " on disk " + std::to_string(disk_ + 1) + " (" + disks_[disk_] + ")";
}

std::string Drives::EmptyDriveReason() const {
  if (disks_.empty()) {
    return "drive B: is empty: no disk was given; put a disk in it with --disk PATH (a folder, "
           "a disk image or a floppy device)";
  }
  // Needs two or more disks, since NextDisk never moves past a single one.
  if (disks_.size() > 1 && disk_ >= disks_.size()) {
    return "drive B: is empty: all " + std::to_string(disks_.size()) +
           " disks given have been catalogued";
  }
  return "drive B: has no disk in it: put a floppy into " +
         disks_[std::min(disk_, disks_.size() - 1)] + " and try again";
}

}  // namespace platform
