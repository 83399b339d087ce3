// The openers of the track and flux images the table of formats names:
// each reads its container's header from the file's bytes and gives the
// disk's sectors, decoded a track at a time when they are first read. Each
// gives 0, or 72 with why the file cannot be read as a disk in `why` (a
// header that lies, no track holding a sector).
#pragma once

#include <memory>
#include <string>

#include "disks/sources/disk_bytes.h"

namespace platform {

int OpenHfe(std::unique_ptr<DiskBytes> file, std::unique_ptr<DiskBytes>& disk, std::string& why);

}  // namespace platform
