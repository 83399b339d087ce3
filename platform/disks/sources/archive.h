// Archives and compressed files as disks (libarchive): zip, 7z and tar,
// compressed or not, and a single gzip, xz, bzip2 or zstd stream. Entries
// are unpacked into memory, never onto the disk.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disks/sources/disk_bytes.h"

namespace platform {

// The limits against archive bombs: a floppy is at most 2.88 MB.
constexpr uint64_t kLargestEntry = 64ull << 20;
constexpr uint64_t kLargestArchive = 1ull << 30;

// One disk image found in an archive: its name there, and its bytes.
struct ArchiveImage {
  std::string name;
  std::unique_ptr<DiskBytes> bytes;
};

// Opens the archive at `path` once and finds the disk images in it: each
// entry is told by its first bytes through the table of formats (a FAT
// image or a sector image), and the images come in natural name order
// ("Disk2" before "Disk10", case ignored), each with its bytes: a zip entry
// unpacked only as far as it is read (the central directory read once for
// all of them), the entries of any other archive unpacked in one pass. The
// entries passed over are named in `passed_over` (a refused image format
// with its refusal). Gives "" or why the archive cannot serve, in words for
// the user.
std::string OpenArchive(const std::string& path, std::vector<ArchiveImage>& images,
                        std::vector<std::string>& passed_over);

// Does "a" come before "b" in natural order?
bool NaturalLess(const std::string& a, const std::string& b);

}  // namespace platform
