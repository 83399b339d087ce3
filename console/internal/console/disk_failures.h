// The words of a disk that cannot serve: the one place where the failures
// the disk chain gives as values are put into words.
#pragma once

#include <string>

#include "platform/disks.h"
#include "platform/drives.h"

namespace console {

// The words after a disk's name that say why it cannot serve ("is not a disk
// image that can be read: no FAT file system in it", "holds set1.zip:
// Disk2.img, which is an ImageDisk image that cannot be read: ...").
std::string DiskFailureWords(const platform::DiskFailure& failure);

// For a message about a failure `error` on drive B:: " on disk 2 (x.img)",
// with why where the disk says (": sector 14 ... fails its data CRC"), or
// why the drive is empty after error 71.
std::string DiskNote(const platform::Drives& drives, int error);

}  // namespace console
