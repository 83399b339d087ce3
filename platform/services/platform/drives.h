// The drive table: the default drive (the host's file system from the
// current folder) and drive B:, which holds the disks given one after another.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disks.h"
#include "platform/files.h"

namespace platform {

class DisksAhead;

// A host name (UTF-8) in the code page, each character that it lacks, or
// that is no character, as "_".
std::string HostNameInCodePage(std::string_view name);

// The volume of the host's file system from the process's current directory.
std::unique_ptr<Volume> MakeHostVolume();
// A host folder as a whole disk.
std::unique_ptr<Volume> MakeFolderVolume(const std::string& folder);

// The drive table: the default drive (the host's file system) and drive B:.
class Drives {
 public:
  Drives();
  ~Drives();

  int OpenInput(const std::string& path, std::unique_ptr<InputFile>& file);
  int OpenOutput(const std::string& path, bool append, const std::vector<FileIdentity>& busy,
                 std::unique_ptr<OutputFile>& file);
  int Search(const std::string& pattern, uint8_t attributes, std::vector<DirEntry>& found);
  int Visit(const std::string& pattern, uint8_t attributes, const EntryVisitor& visit);
  // Deletes the ordinary files matching `pattern`: 53 when there is none.
  int DeleteFiles(const std::string& pattern);
  // Free space of the drive of `path` (its letter, or the default drive).
  int FreeSpace(const std::string& path, uint64_t& bytes);
  // Is the existing file that `path` names the file or device of one of the
  // disks? Those are never written, appended to or deleted.
  bool IsDiskFile(const std::string& path);
  // The identity of the existing file that `path` names; none when there
  // is no such file.
  std::optional<FileIdentity> IdentityOf(const std::string& path);
  // The folder disk given that the host folder `folder` is, or lies inside,
  // as it was given; empty for none. Told by devices and inodes, so that
  // neither links nor bind mounts hide it.
  std::string FolderDiskHolding(const std::string& folder) const;
  // Why drive B: is empty, in words for the user.
  std::string EmptyDriveReason() const;
  // Why the disk in drive B: failed its last read, as its volume says it
  // ("sector 14 (cylinder 0, head 1, sector 6) fails its data CRC"); empty
  // for none.
  std::string DiskWhy() const;
  // Why the disk that went into drive B: could not be opened; none when it
  // could.
  const DiskFailure& OpenFailure() const { return drive_b_failure_; }
  // The sectors of the disk in drive B: that were read and could not be
  // read (see Volume::UnreadSectors), less those a call before gave.
  std::vector<UnreadSector> TakeUnreadSectors();

  // The disks that go into drive B: one after another; the first is in the
  // drive from now on. With none the drive is empty.
  void SetExpandedDisks(std::vector<DiskRef> disks);
  // The disks given, in their order.
  const std::vector<DiskRef>& Disks() const { return disks_; }
  // The same for paths, each expanded as ExpandDisk does.
  void SetDisks(const std::vector<std::string>& paths);
  // Puts every volume behind `wrap` from now on: the default drive at once,
  // each disk in drive B: when it is opened. Tests use it to inject faults.
  using VolumeWrapper = std::function<std::unique_ptr<Volume>(std::unique_ptr<Volume>)>;
  void WrapVolumes(VolumeWrapper wrap);

  // From the next disk that goes in, opens the disks after it ahead, on
  // other threads, so that with `jobs` N the disk in the drive and up to
  // N - 1 after it are open at once (see disks/read_ahead). A disk whose
  // medium may be changed is opened only when it goes in, and a single
  // disk given is never read ahead. 1: each disk opened when it goes in.
  void ReadDisksAhead(size_t jobs);

  // The volume of the disk in drive B:, opened where it is not yet; none
  // when the drive is empty or the disk cannot be opened.
  Volume* DiskVolume();
  // The disk in drive B: as given; none when the drive is empty.
  const DiskRef* DiskInDrive() const;
  // Puts `disk` alone into drive B: (a batch run takes its disks from its
  // collection one at a time), the disk at `place` of the collection: the
  // words for the user name it by that place.
  void InsertDisk(DiskRef disk, size_t place);

  // Places the next disk of the list in drive B:. With a single disk it
  // stays in the drive (its medium may have been changed by hand); after the
  // last of several the drive is empty.
  void NextDisk();

  // What drive B: holds, in words for the user (see drive_status.cpp).
  // The number of disks given.
  size_t DisksGiven() const;
  // The place in the list of the disk in the drive, from 1; 0 when the
  // drive is empty.
  size_t DiskPlace() const;
  // The disk in the drive as given ("box/disk7.img", "set.zip: Disk2.img");
  // empty when the drive is empty.
  std::string DiskName() const;
  // The further dumps of the disk in the drive (--same-disk), as given.
  std::vector<std::string> DiskDumps() const;

 private:
  int Resolve(const DosPath& path, Volume*& volume);
  int OpenDiskInDrive(size_t place, std::unique_ptr<Volume>& volume);

  std::unique_ptr<Volume> default_drive_;
  std::vector<DiskRef> disks_;
  std::vector<FileIdentity> disk_files_;  // the disks that are files or devices
  // The disks that are host folders, never written through the default
  // drive either, and their places in disks_.
  std::vector<FileIdentity> folder_disks_;
  std::vector<size_t> folder_disk_places_;
  size_t disk_ = 0;
  size_t place_in_collection_ = 0;   // of the disk that InsertDisk put in; 0 for none
  std::unique_ptr<Volume> drive_b_;  // the disk in the drive, once opened
  DiskFailure drive_b_failure_;      // why the disk in the drive could not be opened
  size_t unread_taken_ = 0;          // of the sectors of drive_b_ that could not be read
  VolumeWrapper wrap_;
  size_t jobs_ = 1;                    // as ReadDisksAhead sets it
  std::unique_ptr<DisksAhead> ahead_;  // the disks after drive B:'s, opened ahead
};

}  // namespace platform
