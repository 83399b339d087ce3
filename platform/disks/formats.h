// The one table of the disk formats this system knows, and the one place a
// format is named: the FAT file system of a raw or hard-disk image, the
// sector images, the track and flux images, the KryoFlux stream, and the
// archives and compressed files. Each row is told by its content, never by
// its name: its detector grades what it saw, and the best grade wins.
// Identifying a disk, the words of a refusal, the limits, and whether an
// archive's entry is a disk image all read this table; a new format is a
// reader in its room and one row here.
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

// A hard-disk image (kHardDiskImage) is a virtual machine's disk: what it
// holds is a disk whose sectors may hold partitions, each a disk of its own.
enum class FormatKind {
  kFileSystem,
  kSectorImage,
  kTrackImage,
  kFluxImage,
  kArchive,
  kHardDiskImage
};

// How sure a detector is of what it saw, from nothing to an inner structure
// checked: the best bid wins.
enum class Grade {
  kNone,       // not this format
  kSize,       // the size fits, and nothing in the bytes says otherwise
  kSignature,  // the signature is there
  kStructure,  // an inner structure is there and checked (a boot sector's parameter block)
};

// A row's opener, of one signature for every row that reads as a disk: the
// file's bytes in, the disk's sectors out (a sector image decoded whole, a
// track or flux image's tracks decoded when a sector of them is first read,
// a FAT image as it is). Gives 0, with the doubt of a reader that read the
// file all the same in `why` ("its data checksum is ..."), or 72 with why the
// file cannot be read as a disk.
using Opener = int (*)(std::unique_ptr<DiskBytes> file, std::unique_ptr<DiskBytes>& disk,
                       std::string& why);

struct Format {
  std::string_view name;  // as users know it ("ImageDisk", "7z")
  FormatKind kind;
  size_t head;  // the leading bytes its detector needs
  // What the first `n` bytes of a file of `size` bytes are to this format
  // (`n` is the file's size when that is less than `head`).
  Grade (*detect)(const uint8_t* head, size_t n, uint64_t size);
  // None for the formats read otherwise (archives) or not at all.
  Opener open;
  // The names users give such files, each with its dot (".imd .td0").
  std::string_view extensions;
  // The largest file of the format that is read (0: no bound of its own).
  uint64_t largest;
};

// Every format.
std::span<const Format> Formats();
// The leading bytes that tell every format apart.
constexpr size_t kHeadToIdentify = 1024;

// The format of a file that begins with `head` (its first kHeadToIdentify
// bytes, or all of a shorter file): the row with the best grade; none for
// bytes no row bids on.
const Format* Identify(const uint8_t* head, size_t n, uint64_t size);

// The leading bytes of a file's last ones that tell a format whose
// signature is at its end (a fixed VHD's footer), and the row those bytes
// (`tail`, the file's last `n`) tell; none where none.
constexpr size_t kTailToIdentify = 512;
const Format* IdentifyByTail(const uint8_t* tail, size_t n);
// Is a file of `size` bytes that its first bytes tell as `by_head` (none for
// none) worth a look at its end: told by nothing at its start, and large
// enough to hold a footer after a sector? A fixed VHD whose disk starts with
// a FAT volume or a partition table reads as the raw image it begins with,
// and the end of a file inside an archive may be far to unpack.
bool WorthTailLook(const Format* by_head, uint64_t size);

// The row whose extensions hold the last one of `name` (case ignored); none.
const Format* FormatByExtension(std::string_view name);

// The disks that a file of `format` holds one after another, where it holds
// more than one (a D88 file's): each its start and size in bytes, in the
// order they lie in. Empty for a file of one disk.
std::vector<std::pair<uint64_t, uint64_t>> DisksInFile(const Format& format, DiskBytes& file);

// Is it a format read as a disk: one with an opener?
bool ReadsAsDisk(const Format* format);

// Why a track image or a hard-disk image without an opener cannot serve as
// a disk, in words for the user.
std::string RefusalOf(const Format& format);

// Sector images bigger than this are refused before they are read.
constexpr uint64_t kLargestImageFile = 64ull << 20;
// The same for track and flux images: an SCP of a 1.44 MB disk with three
// revolutions is about 90 MB.
constexpr uint64_t kLargestFluxFile = 512ull << 20;

// The largest hard-disk image file read: a VHD holds at most 2,040 GiB.
constexpr uint64_t kLargestHardDiskFile = 2048ull << 30;

// Is it the size of a standard floppy's raw image (160 KB to 2.88 MB)?
bool IsFloppySize(uint64_t size);

}  // namespace platform
