// Every archive that is not a plain zip, read by libarchive in one pass: tar,
// compressed or not, 7z, the zips that the central-directory reader does not
// take, and a lone compressed image. Each image entry goes into the run's
// spill as it is unpacked; libarchive is loaded at the first such archive.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "disks/containers/archive.h"
#include "disks/spill/spill.h"

namespace platform {

// The images of the archive whose bytes are `file` (`path` names it, and a
// lone compressed image after it), and the entries that are archives in
// turn, kept in `spill`, in the archive's order; the rest as OpenArchive.
// `count` (where given) holds what the archives around it have counted
// against the limits, and takes this one's.
DiskFailure OpenStreamArchive(const std::string& path, DiskBytes& file,
                              const std::shared_ptr<Spill>& spill,
                              std::vector<ArchiveImage>& images,
                              std::vector<std::string>& passed_over, ArchiveCount* count = nullptr);

}  // namespace platform
