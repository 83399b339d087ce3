// The one table of the disk formats this system knows, each told by its
// content, never by its name: the FAT file system of a raw image, the sector
// images, the archives and compressed files, and the track and flux images.
// Identifying a disk, the words of a refusal, and the
// choice of an archive's entries all read this table; a new format is a room
// of its own and one entry here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "disks/bytes/disk_bytes.h"

namespace platform {

enum class FormatKind { kFileSystem, kSectorImage, kTrackImage, kFluxImage, kArchive };

// A sector image's decoder: the disk's sectors in PC order from the whole
// file, each whole or unreadable with its reason. Gives 0, or 72 with why the
// file cannot be decoded in `why` (a header that lies, a stream that breaks).
using Decoder = int (*)(const std::vector<uint8_t>& file, SectorArray& out, std::string& why);

// A track or flux image's opener: the file's bytes in, the disk's sectors
// out, each track decoded when a sector of it is first read. Gives 0, or 72
// with why the file cannot be read as a disk in `why`.
using Opener = int (*)(std::unique_ptr<DiskBytes> file, std::unique_ptr<DiskBytes>& disk,
                       std::string& why);

struct Format {
  std::string_view name;  // as users know it ("ImageDisk", "7z")
  FormatKind kind;
  size_t head;  // the leading bytes its detector needs
  // Whether the first `n` bytes of a file of `size` bytes are this format
  // (`n` is the file's size when that is less than `head`).
  bool (*detect)(const uint8_t* head, size_t n, uint64_t size);
  Decoder decode;  // a sector image's decoder; none for the others
  Opener open;     // a track or flux image's opener; none for the others
};

// Every format, in the order they are told apart.
std::span<const Format> Formats();
// The leading bytes that tell every format apart.
constexpr size_t kHeadToIdentify = 1024;

// The format of a file that begins with `head` (its first kHeadToIdentify
// bytes, or all of a shorter file); none for bytes no entry knows, which a
// FAT volume may still read as an image of some other start.
const Format* Identify(const uint8_t* head, size_t n, uint64_t size);

// Is it a format read as a disk: a FAT file system, a sector image, or a
// track or flux image with an opener?
bool ReadsAsDisk(const Format* format);

// Why a track image without an opener cannot serve as a disk, in words for
// the user.
std::string RefusalOf(const Format& format);

// Sector images bigger than this are refused before they are read.
constexpr uint64_t kLargestImageFile = 64ull << 20;
// The same for track and flux images: an SCP of a 1.44 MB disk with three
// revolutions is about 90 MB.
constexpr uint64_t kLargestFluxFile = 512ull << 20;

}  // namespace platform
