// What drive B: holds, for the words the user reads: which disk of the list
// is in the drive, and its name as it was given.
#include "platform/drives.h"
#include "platform/files.h"

namespace platform {

size_t Drives::DisksGiven() const {
  return disks_.size();
}

size_t Drives::DiskPlace() const {
  if (disk_ >= disks_.size()) return 0;
  return place_in_collection_ != 0 ? place_in_collection_ : disk_ + 1;
}

std::string Drives::DiskName() const {
  return disk_ < disks_.size() ? disks_[disk_].Shown() : std::string();
}

std::vector<std::string> Drives::DiskDumps() const {
  std::vector<std::string> dumps;
  if (disk_ < disks_.size()) {
    for (const DiskRef& dump : disks_[disk_].dumps) dumps.push_back(dump.Shown());
  }
  return dumps;
}

}  // namespace platform
