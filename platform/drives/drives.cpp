/*
 * Routes each DOS path to the host volume (no drive letter, or C:) or to the volume of the disk
 * now in drive B:. The file calls here parse the path, let Resolve pick the volume and hand the
 * work on to it. B: is opened lazily: Resolve opens the disk at disk_ on first use and keeps it in
 * drive_b_ until a new list, a new wrapper or NextDisk drops it. The identities gathered when the
 * list is set go along with writes and deletions as files to be kept from harm.
 */
#include "platform/drives.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "disks/read_ahead/disks_ahead.h"
#include "drives/enclosing_folder.h"
#include "platform/disks.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace platform {

Drives::Drives() : default_drive_(MakeHostVolume()) {}
Drives::~Drives() = default;

// Everything derived from the old list is rebuilt here, and drive B: starts again at the first
// disk. The read-ahead is started last, once disks_ holds the new list.
void Drives::SetExpandedDisks(std::vector<DiskRef> disks) {
  ahead_.reset();  // before the disks it reads
  disks_ = std::move(disks);
  disk_files_.clear();
  folder_disks_.clear();
  folder_disk_places_.clear();
  for (size_t i = 0; i < disks_.size(); ++i) {
    const DiskRef& disk = disks_[i];
    // The further dumps of a disk are files or devices it is read from too.
    for (const DiskRef& dump : disk.dumps) {
      if (dump.file) disk_files_.push_back(*dump.file);
    }
    struct stat st;
    if (disk.file) {
      disk_files_.push_back(*disk.file);  // looked at when the disk was checked
    } else if (::stat(disk.path.c_str(), &st) != 0) {
      // A path that cannot be looked at stays in the list but adds no identity; its error comes
      // when the disk is opened.
      continue;
    } else if (!S_ISDIR(st.st_mode)) {
      disk_files_.push_back({st.st_dev, st.st_ino});
    } else if (disk.entry.empty()) {
      folder_disks_.push_back({st.st_dev, st.st_ino});
      // Runs parallel to folder_disks_: with an image at place 0 and a folder at place 1,
      // folder_disks_[0] belongs to disks_[1].
      folder_disk_places_.push_back(i);
    }
  }
  disk_ = 0;
  place_in_collection_ = 0;
  drive_b_.reset();
  ReadDisksAhead(jobs_);
}

// The job count is remembered so that the next list set is read ahead in the same way. One job or
// a single disk means no read-ahead, and OpenDiskInDrive then opens the disk itself.
void Drives::ReadDisksAhead(size_t jobs) {
  jobs_ = jobs;
  ahead_.reset();
  if (jobs > 1 && disks_.size() > 1) ahead_ = std::make_unique<DisksAhead>(disks_, jobs);
}

void Drives::InsertDisk(DiskRef disk, size_t place) {
  std::vector<DiskRef> one;
  one.push_back(std::move(disk));
  SetExpandedDisks(std::move(one));
  // Set after the list, because SetExpandedDisks zeroes it.
  place_in_collection_ = place;
}

void Drives::SetDisks(const std::vector<std::string>& paths) {
  std::vector<DiskRef> disks;
  std::vector<std::string> notes;
  for (const std::string& path : paths) {
    if (ExpandDisk(path, disks, notes)) disks.push_back({path, ""});
  }
  SetExpandedDisks(std::move(disks));
}

// A disk the read-ahead has taken in is used with its error and reason; otherwise it is opened
// here. On failure `volume` is left untouched, so drive_b_ stays empty and the next Resolve tries
// again.
int Drives::OpenDiskInDrive(size_t place, std::unique_ptr<Volume>& volume) {
  drive_b_failure_ = {};
  OpenedDisk opened;
  std::optional<DiskOpening> ahead = ahead_ ? ahead_->Take(place) : std::nullopt;
  if (ahead) {
    opened = std::move(ahead->opened);
    drive_b_failure_ = std::move(ahead->why);
    if (ahead->error) return ahead->error;
  } else if (int e = OpenGivenDisk(disks_[place], opened, drive_b_failure_)) {
    return e;
  }
  const DiskRef& disk = disks_[place];
  // A host folder's volume is the drive table's own.
  volume = opened.host_folder ? MakeFolderVolume(disk.path) : std::move(opened.volume);
  return kOk;
}

// The host volume is wrapped at once, while B: is dropped so that Resolve wraps it at its next
// opening. A second call would wrap the already wrapped host volume again.
void Drives::WrapVolumes(VolumeWrapper wrap) {
  wrap_ = std::move(wrap);
  default_drive_ = wrap_(std::move(default_drive_));
  drive_b_.reset();
}

void Drives::NextDisk() {
  // A single disk stays in the drive: an image as it is, a folder or a
  // device opened again, for its medium may have been changed by hand.
  if (disks_.size() == 1 && !disks_[0].changes && drive_b_) return;
  drive_b_.reset();
  // May step one past the last disk, which means the drive is empty: with 3 disks disk_ goes 0, 1,
  // 2, 3 and stays there, and Resolve gives kDriveNotReady. A single disk keeps disk_ at 0.
  if (disks_.size() > 1 && disk_ < disks_.size()) ++disk_;
}

// The volume handed out is still owned by Drives, and one for B: is gone once drive_b_ is reset.
// Letters compare in upper case because ParseDosPath raises them.
int Drives::Resolve(const DosPath& path, Volume*& volume) {
  if (path.drive == 0 || path.drive == 'C') {
    volume = default_drive_.get();
    return kOk;
  }
  if (path.drive == 'B') {
    if (!drive_b_) {
      if (disk_ >= disks_.size()) return kDriveNotReady;
      if (int e = OpenDiskInDrive(disk_, drive_b_)) return e;
      if (wrap_) drive_b_ = wrap_(std::move(drive_b_));
      // The count belongs to one opened volume, so a fresh one starts at none taken.
      unread_taken_ = 0;
    }
    volume = drive_b_.get();
    return kOk;
  }
  return kFileNotFound;
}

Volume* Drives::DiskVolume() {
  Volume* volume = nullptr;
  if (Resolve(DosPath{'B', true, {}, ""}, volume) != kOk) return nullptr;
  return volume;
}

const DiskRef* Drives::DiskInDrive() const {
  return disk_ < disks_.size() ? &disks_[disk_] : nullptr;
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
  // Every disk given is only ever read, a folder disk too: through it no
  // file of the folder, nor one it is linked with, is written.
  if (p.drive == 'B') return kWriteProtected;
  std::vector<FileIdentity> all = busy;
  all.insert(all.end(), disk_files_.begin(), disk_files_.end());
  all.insert(all.end(), folder_disks_.begin(), folder_disks_.end());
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

// The matches are collected before the first deletion, so the directory is not changed while it is
// walked. No match is reported ahead of write protection, and a deletion that fails ends the loop
// with the earlier files already gone.
int Drives::DeleteFiles(const std::string& pattern) {
  DosPath p = ParseDosPath(pattern);
  Volume* v;
  if (int e = Resolve(p, v)) return e;
  std::vector<DirEntry> found;
  if (int e = v->Search(p, 0, found)) return e;
  if (found.empty()) return kFileNotFound;
  if (p.drive == 'B') return kWriteProtected;
  std::vector<FileIdentity> busy = disk_files_;
  busy.insert(busy.end(), folder_disks_.begin(), folder_disks_.end());
  for (const DirEntry& entry : found) {
    if (int e = v->Delete(p, entry, busy)) return e;
  }
  return kOk;
}

int Drives::FreeSpace(const std::string& path, uint64_t& bytes) {
  DosPath p = ParseDosPath(path);
  Volume* v;
  if (int e = Resolve(p, v)) return e;
  return v->FreeSpace(bytes);
}

std::optional<FileIdentity> Drives::IdentityOf(const std::string& path) {
  DosPath p = ParseDosPath(path);
  Volume* v;
  FileIdentity id;
  if (Resolve(p, v) != kOk || v->Identify(p, id) != kOk) return std::nullopt;
  return id;
}

std::string Drives::FolderDiskHolding(const std::string& folder) const {
  // EnclosingFolder answers with an index into folder_disks_, which folder_disk_places_ turns into
  // a place in disks_.
  std::optional<size_t> place = EnclosingFolder(folder, folder_disks_);
  return place ? disks_[folder_disk_places_[*place]].path : "";
}

bool Drives::IsDiskFile(const std::string& path) {
  DosPath p = ParseDosPath(path);
  Volume* v;
  FileIdentity id;
  if (Resolve(p, v) != kOk || v->Identify(p, id) != kOk) return false;
  return std::find(disk_files_.begin(), disk_files_.end(), id) != disk_files_.end();
}

std::string Drives::DiskWhy() const {
  return drive_b_ ? drive_b_->Why() : "";
}

// Hands out just the sectors added since the last call: with 3 taken and 5 now listed, the last 2
// are returned and the count becomes 5. This relies on the volume adding new ones at the end of
// its list.
std::vector<UnreadSector> Drives::TakeUnreadSectors() {
  if (!drive_b_) return {};
  std::vector<UnreadSector> unread = drive_b_->UnreadSectors();
  size_t taken = std::min(unread_taken_, unread.size());
  unread.erase(unread.begin(), unread.begin() + static_cast<long>(taken));
  unread_taken_ += unread.size();
  return unread;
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
  // The empty list has returned above, so size() - 1 cannot wrap round.
  return "drive B: has no disk in it: put a floppy into " +
         disks_[std::min(disk_, disks_.size() - 1)].Shown() + " and try again";
}

}  // namespace platform
