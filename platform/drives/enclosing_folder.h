// Whether a host folder is, or lies inside, one of some host folders, told
// by devices and inodes: the walk goes up from the folder by "..", so that
// every path by which a folder is reached (a link, a bind mount, its real
// path) is the same folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace platform {

// The place in `folders` of the one that the host folder `folder` (a path
// from the current folder) is, or lies inside; none when it is none of them,
// or when it or a folder above it cannot be looked at.
std::optional<size_t> EnclosingFolder(const std::string& folder,
                                      const std::vector<FileIdentity>& folders);

// The host folder in which a write to the host path `path` lands: the folder
// of the file that the links at its end lead to, whether that file exists
// or not.
std::string FolderWritten(const std::string& path);

}  // namespace platform
