// Archives and compressed files as disks: zip, 7z and tar, compressed or
// not, and a single gzip, xz, bzip2 or zstd stream, and archives inside
// them to three levels. A plain zip is read through its central directory,
// every other archive by libarchive in one pass into the run's spill;
// nothing is unpacked beside a disk given.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disks/bytes/disk_bytes.h"
#include "disks/containers/zip_directory.h"
#include "platform/disks.h"

namespace platform {

// The limits against archive bombs. A floppy is at most 2.88 MB: an entry
// is at most 64 MiB unpacked, one that holds a track or flux image 512 MiB
// (kLargestFluxFile), and one that holds a hard-disk image 8 GiB. What an
// archive unpacks in one pass (a stream archive's images, a deflated zip
// inside a zip) is at most 1 GiB together, its hard-disk images left out,
// or kMostRatio times the packed bytes where that is more, and at most
// 16 GiB with them (two hard disks of the largest size), or the same ratio;
// the room it takes is bounded by the temporary folder's. A zip's entries
// read as they are needed meet only the limits of an entry.
constexpr uint64_t kLargestEntry = 64ull << 20;
constexpr uint64_t kLargestHardDisk = 8ull << 30;
constexpr uint64_t kLargestArchive = 1ull << 30;
constexpr uint64_t kLargestUnpacked = 16ull << 30;
// An xz of an empty floppy packs it about 3,000 times; bzip2 can pack
// zeros a million times.
constexpr uint64_t kMostRatio = 16384;
// The entries of an archive and of the archives inside it, together: four
// times what a zip's directory lists without ZIP64.
constexpr uint64_t kMostEntries = 1ull << 18;
// The outer archive is the first level; an archive at a fourth is refused.
constexpr int kArchiveLevels = 3;

// The way from a file given to the bytes of one entry inside archives: the
// bytes it starts from (a stream archive's entry, kept in the run's spill;
// none: the file given itself), then the zip entries from there, outer to
// inner, each found in the central directory of the one before. A disk
// inside archives is opened again by this way each time it goes in.
struct BytesWay {
  std::shared_ptr<DiskBytes> kept;
  std::vector<ZipEntry> entries;
  bool hard_disk = false;  // what is unpacked of the last entry is kept in the spill
};

// One disk image found in an archive: its name there, its bytes, and the way
// to them. The readers of one archive give the entries that are archives in
// turn too (`archive`), which OpenArchive opens in their place.
struct ArchiveImage {
  std::string name;
  std::unique_ptr<DiskBytes> bytes;
  bool archive = false;
  BytesWay way = {};
  // An image of a plain zip that the archive's own check refused (see
  // OpenArchive's `each`); its bytes are then none.
  std::shared_ptr<const DiskFailure> failed = nullptr;
};

// What the archives of one tree (an archive and those inside it) count
// together against the limits: the bytes unpacked and the entries read.
struct ArchiveCount {
  uint64_t bytes = 0;       // hard-disk images left out
  uint64_t hard_disks = 0;  // the bytes of hard-disk images
  uint64_t entries = 0;
  bool each = false;  // an image entry's own failure refuses that image only
};

// Finds the disk images in the archive whose bytes are `file` (`path` names
// it): each entry is told by its first bytes through the table of formats (a
// FAT image or a sector image), and the images come in natural name order
// ("Disk2" before "Disk10", case ignored), each with its bytes: a zip entry
// unpacked only as far as it is read (the central directory read once for
// all of them, and every entry reading from `file`), the entries of any
// other archive unpacked in one pass into the run's spill. An entry that is
// an archive itself is opened in turn, to three levels, and its images take
// its place among its neighbours, each named by the path through the
// archives ("disks/set1.zip: Disk2.img"); the limits count the whole tree.
// The files passed over are named in `passed_over` (a refused image format
// with its refusal); folders are passed over without a word. Gives "" or why
// the archive cannot serve, in words for the user. With `each`, an image of
// a plain zip (at the outer level) whose own bytes fail the zip's check is
// given with its failure in `failed`, and the others are given as ever.
DiskFailure OpenArchive(const std::string& path, std::shared_ptr<DiskBytes> file,
                        std::vector<ArchiveImage>& images, std::vector<std::string>& passed_over,
                        bool each = false);

// Is the entry a disk image by its name (an extension that a row of the
// table of formats read as a disk gives: ".img", ".hfe", ...) or by a
// floppy's size, whatever its bytes hold?
bool LooksLikeImage(const std::string& name, uint64_t size);
// For the readers of archives: is the entry `name` a disk image, told by its
// first `n` bytes (`head`) and its `size`? When not, it is named in
// `passed_over` (a refused image format with its refusal).
bool IsImageEntry(const std::string& name, const uint8_t* head, size_t n, uint64_t size,
                  std::vector<std::string>& passed_over);
// What an entry holds, as far as its limit goes.
enum class EntryKind { kOther, kFlux, kHardDisk };
// The limits on an entry of `size` bytes unpacked that holds `kind`:
// `total` the bytes of the archive's images so far with it, hard-disk images
// left out, and `hard_disks` those of its hard-disk images so far (with it,
// when it is one), unpacked from `packed` bytes (0: the fixed limits
// alone). No failure when it passes, else why not.
DiskFailure OverLimits(const std::string& name, uint64_t size, uint64_t total,
                       EntryKind kind = EntryKind::kOther, uint64_t hard_disks = 0,
                       uint64_t packed = 0);
// What an entry that begins with `head` holds: a track or flux image, a
// hard-disk image, or anything else.
EntryKind KindOf(const uint8_t* head, size_t n, uint64_t size);
// Does an entry that begins with `head` hold an archive or a compressed
// file, to be opened in turn?
bool HoldsArchive(const uint8_t* head, size_t n, uint64_t size);
// The limit on the entries of a tree with `entries` of them so far: no
// failure, or why not.
DiskFailure OverEntries(uint64_t entries);
// Does an entry that begins with `head` hold a track or flux image?
bool HoldsFlux(const uint8_t* head, size_t n, uint64_t size);
// Is an image that begins with `head` (its first sector at least) a hard
// disk's? So it is when its first sector holds an MBR partition table with a
// partition in it, or the boot sector of a FAT volume larger than any
// floppy (more than 2.88 MB). Any other image keeps a floppy's limit.
bool IsHardDiskStart(const uint8_t* head, size_t n);
// An entry larger than kLargestEntry, with no format that its first bytes
// tell and no hard disk's start, that is an image by its name or size: it
// holds no FAT file system that could be read. Refused as the start check
// refuses such a file: no failure when the entry is not one.
DiskFailure LargeWithoutFat(const std::string& name, const uint8_t* head, size_t n, uint64_t size);

}  // namespace platform
