// What would fail late, checked before the screen starts: the files a
// program writes in the current folder, and the subfolders of a folder
// disk's root, which the cataloguer lists one after another.
#pragma once

#include <string>
#include <vector>

#include "platform/disks.h"
#include "platform/drives.h"
#include "platform/files.h"

namespace console {

// Why `name` cannot be created (and deleted again) or appended to in the
// current folder, or "" when it can. The check leaves no file behind.
std::string WhyNotWritable(platform::Drives& drives, const std::string& name);

// Why a folder disk cannot be catalogued: the subfolders of its root that
// cannot be read, named; "" when every one can (or the disk is no folder).
std::string WhyFolderUnreadable(const platform::DiskRef& disk);

// For a folder disk that holds nothing but disk images, the note that says
// it is catalogued as one folder disk and how to catalogue its images
// instead; "" for any other disk.
std::string FolderOfImagesHint(const platform::DiskRef& disk);

}  // namespace console
