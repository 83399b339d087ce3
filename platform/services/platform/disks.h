// The disks that go into drive B: as the user gives them (image files,
// devices, folders, disks inside archives or partitions), their start check,
// and the FAT volume on any disk's bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace platform {

class DiskBytes;
// The FAT file system on the bytes of a disk from any source, read only.
// Gives 0, 71 (no medium) or 72 (no FAT file system, a damaged one, a read
// error). With 72, `why` (where
// given) says whether the boot sector cannot be read or holds no FAT, and
// why ("its boot sector cannot be read: sector 0 ...", "no FAT file system
// in it").
int OpenFatVolumeOnBytes(std::unique_ptr<DiskBytes> bytes, std::unique_ptr<Volume>& volume,
                         std::string* why = nullptr);
// Do the first bytes of a raw image (`head`, at least the first sector)
// start a FAT volume, an MBR disk with a FAT partition, or an early floppy
// of `size` bytes?
bool LooksLikeFatStart(const uint8_t* head, size_t n, uint64_t size);

// Why a disk given cannot serve, as a value: where it happened (the entries
// through the archives and the partition, from the disk given down), the
// format, the reason, and what the reader met in its own words. The
// console puts it into words (console/disk_failures.cpp); no code reads the
// words back.
struct DiskFailure {
  enum class Reason {
    kNone,
    // The path given.
    kMissing,           // it does not exist
    kUnreachable,       // a folder on its way cannot be entered
    kUnreadable,        // `detail` the system's words; `error` the errno
    kDevicePermission,  // a device the user may not read
    kCharacterDevice,
    kNotAFileOrDevice,
    kEmptyFile,
    kChanged,   // the file is no longer the one the start check saw
    kNoMedium,  // a device without a medium
    // A disk's bytes.
    kNoFileSystem,      // `detail` the FAT volume's words
    kDeviceFileSystem,  // the same of a device, said as the FAT volume says it
    kUndecodable,       // `format`'s reader could not read it: `detail`
    kKryoFluxFolder,    // a folder of KryoFlux streams that cannot be read: `detail`
    kTooLarge,          // larger than `limit`, the `format`'s limit
    kCaptureTooLarge,   // the same of a track or flux image
    kCannotRead,        // its bytes cannot be read: `detail`
    kNotSectors,        // a track image of `format` that no reader here reads
    kVirtualDisk,       // a virtual machine's disk image of `format` that no reader here reads;
                        // `detail` the file's name, where known
    kDiskTooLarge,      // a hard-disk image larger than `limit`, the `format`'s limit
    kPastTheImage,      // a partition that lies past the image's end: `detail` its sectors
    kArchiveInside,     // an archive where a disk image was wanted
    kMisnamed,          // its name says `format`, its bytes say nothing
    kEncrypted,
    // Archives: the entries and the tree of archives they form.
    kEntryTooLarge,     // more than `limit` bytes unpacked
    kTreeTooLarge,      // the tree would need more than `limit` bytes unpacked (`detail`,
                        // where that is `number` times its packed bytes)
    kTooManyEntries,    // the tree would hold more than `limit` entries
    kDamagedArchive,    // at the entry `entry`, or in its data (`detail`)
    kEntryDamaged,      // an entry whose bytes are not what the archive says: `detail`
    kEntryReadFails,    // an entry whose read fails: `detail`, its sector's sentence
    kArchiveNeedsRoom,  // an archive inside needs room in the temporary folder: `detail`
    kImagesNeedRoom,    // the images need room in the temporary folder: `detail`
    kDecoderMemory,     // `format`'s decoder would need `number` MiB, past `limit`
    kFourthLevel,       // an archive inside at a fourth level
    kNoImages,          // no disk image in it
    kNotAnArchive,      // libarchive cannot read it
    kNoArchiveLibrary,  // libarchive is not installed
    // Several dumps of one disk (--same-disk).
    kSeveralDisks,   // a path that stands for `number` disks, where a dump is of one
    kFolderOfFiles,  // a folder of files, which is no dump of a disk
    kDumpGeometry,   // a dump of `number` bytes, where the disk's first dump (`detail`)
                     // holds `limit`
  };
  Reason reason = Reason::kNone;
  std::vector<std::string> within;  // the entries, outer to inner
  int partition = 0;                // the partition where it happened; 0 for none
  std::string dump;                 // the further dump of the disk where it happened; "" for none
  std::string format;               // as users know it
  std::string detail;               // the reader's own words
  std::string entry;                // the entry a damaged archive broke at
  uint64_t number = 0;              // a need (kDecoderMemory: MiB; kArchiveNeedsRoom: bytes)
  uint64_t limit = 0;               // the limit passed, in bytes, or in entries for kTooManyEntries
  int error = 0;                    // kUnreadable: the system's error number
  // Another DOS error than 72 that the disk failed with, said with its
  // number before the reason ("cannot be read (error 71)"); 0 for none.
  int dos_error = 0;
  // More images of one archive that cannot be read beside this one, and
  // how many past those.
  std::vector<DiskFailure> also;
  size_t more = 0;

  DiskFailure() = default;
  explicit DiskFailure(Reason r, std::string words = "") : reason(r), detail(std::move(words)) {}
  explicit operator bool() const { return reason != Reason::kNone || dos_error != 0; }
  // The same failure found inside the entry `name`, seen from the archive
  // around it.
  DiskFailure Inside(const std::string& name) && {
    within.insert(within.begin(), name);
    return std::move(*this);
  }
};

// Natural name order, in which an archive's images and, when asked, the
// disks given are taken: digits by their value, letters without regard to
// case ("Disk2" before "Disk10").
bool NaturalOrderLess(const std::string& a, const std::string& b);

struct DiskLocation;  // where a disk lies, as the start check found it (disks/disk_chain.h)

// A disk as the start check describes it, and the drive opens it when it
// goes in: a folder, an image file or a device, or a disk image inside an
// archive or a partition. It holds nothing of the disk open.
struct DiskRef {
  std::string path;   // the folder, file or device given
  std::string entry;  // the image's name inside the archive `path`; empty for none
  // The file or device at `path` when it was looked at (none for a folder,
  // or when it was not looked at).
  std::optional<FileIdentity> file = std::nullopt;
  // A folder or a device, whose medium may be changed while it stays in the
  // drive: it is opened again each time it goes in.
  bool changes = false;
  // Where the start check found the disk; none for a path that was not
  // checked, which is looked at when it is opened.
  std::shared_ptr<const DiskLocation> where = nullptr;
  // Further dumps of the same disk (--same-disk), each as the start check
  // found it: a sector is read from the first of this disk and its dumps
  // that holds it whole.
  std::vector<DiskRef> dumps = {};
  // Why the start check could not take it, for a disk that keeps its place
  // in a collection all the same (see ExpandDisk's `each`); none for a disk
  // that can go in.
  std::shared_ptr<const DiskFailure> refused = nullptr;
  std::string Shown() const { return entry.empty() ? path : path + ": " + entry; }
};

// A disk opened: its FAT volume, or for a host folder none (the drive table
// makes a folder's volume).
struct OpenedDisk {
  std::unique_ptr<Volume> volume;
  bool host_folder = false;
};
// The one opener of a disk given, whether by the start check, by the drive
// or by --check-sectors. Gives 0, or the error with why in `why` where it
// can say.
int OpenGivenDisk(const DiskRef& disk, OpenedDisk& opened, DiskFailure& why);

// The disks that a path given by the user stands for: the path itself, or
// each disk image inside an archive (and inside the archives in it, to three
// levels), in natural name order. Gives no failure, or why the path cannot
// serve as a disk; `notes` gets lines for the user (the entries of an archive
// that were passed over). With `each`, every image of an archive and every
// FAT partition of an image keeps its place whatever becomes of the others:
// one that cannot be read is a disk of the list with its failure in
// `refused`, and only a failure of the whole (the path, the archive itself)
// is given back.
DiskFailure ExpandDisk(const std::string& path, std::vector<DiskRef>& disks,
                       std::vector<std::string>& notes, bool each = false);
// The same for a path given with further dumps of its disk (`dumps`, each
// given with --same-disk): the path and each dump must stand for one disk
// that is not a folder of files, of one size; the one disk goes into `disks`
// with its dumps. A failure of a dump names it in `dump`.
DiskFailure ExpandSameDisk(const std::string& path, const std::vector<std::string>& dumps,
                           std::vector<DiskRef>& disks, std::vector<std::string>& notes);
// Reads every sector of a disk that ExpandDisk gave, opened by the one
// opener, decoding every track of a track or flux image, and gives in
// `unreadable` for each sector that cannot be read the sentence that says
// which and why ("sector 14 (cylinder 0, head 1, sector 6) fails its data
// CRC"), or in `failure` why the disk cannot be opened. False for a disk
// without sectors: a host folder.
bool UnreadableSectors(const DiskRef& disk, std::vector<std::string>& unreadable,
                       DiskFailure& failure);
// Why a disk path cannot serve as a disk: it does not exist, cannot be read,
// is an empty file or a file without a FAT file system, a character device,
// or neither a folder, a file nor a block device. None when it can; a block
// device without a medium can.
DiskFailure CheckDisk(const std::string& path);

}  // namespace platform
