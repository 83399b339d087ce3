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

// The disk images in an archive, in natural name order ("Disk2" before
// "Disk10", case ignored), and the names of the entries passed over (with
// the reason when an entry is a refused image format). Gives "" or why
// the archive cannot serve.
std::string ListArchiveImages(const std::string& path, std::vector<std::string>& images,
                              std::vector<std::string>& passed_over);

// Unpacks every disk image of the archive into `entries`, by name; 0 or 72.
int UnpackArchiveImages(const std::string& path,
                        std::map<std::string, std::vector<uint8_t>>& entries);

// The bytes of one entry of a zip archive, unpacked only as far as they are
// read: a catalogue reads the start of a floppy, seldom the rest. None when
// the archive is not a zip or the entry cannot be found; the images of
// other archives are unpacked together with UnpackArchiveImages.
std::unique_ptr<DiskBytes> OpenZipEntry(const std::string& path, const std::string& name);

// Does "a" come before "b" in natural order?
bool NaturalLess(const std::string& a, const std::string& b);

// Do the first bytes of a file (at least 1024, or the whole file) hold a
// disk image that can be read: a FAT volume, an MBR disk, an early floppy,
// or a sector image?
bool LooksLikeDiskImage(const uint8_t* head, size_t n, uint64_t size);

}  // namespace platform
