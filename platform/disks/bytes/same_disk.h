// One disk read from several dumps of it (a floppy read again where the
// first reading failed): each sector comes from the first dump that holds
// it whole. Whole copies that are not alike, and a sector that no dump
// holds whole, fail with 72 where they are read, saying why.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "disks/bytes/disk_bytes.h"

namespace platform {

// A dump of a disk: its name as the user gave it, and its bytes.
struct Dump {
  std::string name;
  std::unique_ptr<DiskBytes> bytes;
};

// The disk of `dumps`, two or more of one size (the caller has checked it),
// read in that order of preference. Its sectors are those of 512 bytes from
// its start. A read that fails with 71 in any dump fails so.
std::unique_ptr<DiskBytes> SameDiskBytes(std::vector<Dump> dumps);

}  // namespace platform
