// The file system with DOS semantics: drive letters, names matched without
// regard to case, sequential input and output files, deleting by pattern,
// directory search and free space. Every failure is a DOS error number.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Tells whether two open files are the same file.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

class InputFile {
 public:
  virtual ~InputFile() = default;
  // Reads up to `n` bytes; gives the count (0 at the end of the file) or a
  // negative DOS error number.
  virtual long Read(uint8_t* buffer, size_t n) = 0;
  virtual FileIdentity Identity() const = 0;
};

class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // Stores the bytes of one line in one write; a write that stores only part
  // of them is undone. Gives 0 or a DOS error number.
  virtual int WriteLine(const char* data, size_t n) = 0;
};

// A sector of a disk that was read and could not be read.
struct UnreadSector {
  uint64_t index = 0;  // its number on the disk, counted from 0
  // Its place as the disk's IDs or its layout give it; -1 where not known.
  int cylinder = -1, head = -1, number = -1;
  std::string reason;  // the rest of a sentence about it: "fails its data CRC"
  bool placed() const { return cylinder >= 0 && head >= 0 && number >= 0; }
  // "(cylinder 0, head 1, sector 6) ", or "" where the place is not known.
  std::string Place() const;
  // "sector 14 (cylinder 0, head 1, sector 6) fails its data CRC".
  std::string Sentence() const;
};

// Attribute bits of a directory entry.
namespace attribute {
constexpr uint8_t kReadOnly = 0x01, kHidden = 0x02, kSystem = 0x04, kVolume = 0x08;
constexpr uint8_t kDirectory = 0x10, kArchive = 0x20;
}  // namespace attribute

// One entry found by a directory search: its 8.3 name in two parts.
struct DirEntry {
  std::string name;       // 1 to 8 characters
  std::string extension;  // 0 to 3 characters
  uint8_t attributes = 0;
};
// An entry as a search hands it over to the one who asked, as it is found:
// valid while the visit lasts.
struct DirEntryView {
  std::string_view name, extension;
  uint8_t attributes = 0;
};
using EntryVisitor = std::function<void(const DirEntryView&)>;

// A path split into its drive, its directory parts and its last part.
struct DosPath {
  char drive = 0;  // 0 for the default drive
  bool absolute = false;
  std::vector<std::string> directories;
  std::string last;  // may be empty
};
DosPath ParseDosPath(const std::string& path);

// The name as a directory search gives it: "NAME.EXT", or "NAME" without an
// extension.
std::string FullName(const std::string& name, const std::string& extension);
inline std::string FullName(const DirEntry& entry) {
  return FullName(entry.name, entry.extension);
}

// A path that ends in ":" or "\" names every entry there: "*.*"
// is appended to it.
std::string WithEveryName(const std::string& path);

// `s` without the blanks at its end.
std::string_view WithoutTrailingBlanks(std::string_view s);
// Drops the blanks at the end of `s`.
void TrimTrailingBlanks(std::string& s);

// Which entries a directory search finds: the name or pattern of its last
// part, and the attributes asked for (hidden, system and volume entries
// only when asked for, directories only with kDirectory). One filter for
// every kind of volume.
class SearchFilter {
 public:
  SearchFilter(const DosPath& search, uint8_t attributes);
  // `key` is the entry's name as a path component finds it ("NAME.EXT").
  bool Finds(std::string_view name, std::string_view extension, uint8_t attributes,
             std::string_view key) const;
  // Whether Finds looks at the key (a name without wildcards); otherwise
  // it may be given an empty one.
  bool needs_key() const { return !wild_; }

 private:
  std::string pattern_;  // the 11-character template of the pattern
  bool wild_;
  bool every_name_;  // the template is all '?': "*.*", "*", "????????.???"
  std::string wanted_;
  uint8_t attributes_;
};

// Does the 8.3 name (name, extension) match the DOS pattern ("*.*", "A?C.T*")?
bool MatchesDosPattern(const std::string& pattern, const std::string& name,
                       const std::string& extension);

// One disk, as a drive letter names it.
class Volume {
 public:
  virtual ~Volume() = default;
  virtual int OpenInput(const DosPath& path, std::unique_ptr<InputFile>& file) = 0;
  virtual int OpenOutput(const DosPath& path, bool append, const std::vector<FileIdentity>& busy,
                         std::unique_ptr<OutputFile>& file) = 0;
  // Visits, in their order, the entries of the directory of `path` whose
  // names match path.last and whose attributes pass: hidden, system and
  // volume entries only when asked for by `attributes`, directories only
  // with kDirectory. An error comes before the first visit.
  virtual int Visit(const DosPath& path, uint8_t attributes, const EntryVisitor& visit) = 0;
  // The same entries, kept.
  int Search(const DosPath& path, uint8_t attributes, std::vector<DirEntry>& found);
  // Whether the directory of `path` can be listed: 0, or the error that a
  // listing of it would give. A volume may tell without listing it.
  virtual int CanList(const DosPath& path) {
    return Visit(path, attribute::kDirectory, [](const DirEntryView&) {});
  }
  // Deletes the entry found by a search in the directory of `path`, unless
  // it is one of the `busy` files (75).
  virtual int Delete(const DosPath& path, const DirEntry& entry,
                     const std::vector<FileIdentity>& busy) = 0;
  virtual int FreeSpace(uint64_t& bytes) = 0;
  // The identity of the existing file that `path` names.
  virtual int Identify(const DosPath& path, FileIdentity& id) = 0;
  // Why the last failure with 72 happened, where the volume knows ("sector
  // 14 (cylinder 0, head 1, sector 6) is not in the file, which ends at byte
  // 4,612"); empty where it does not.
  virtual std::string Why() const { return ""; }
  // The sectors that reads of this volume met and could not read, in the
  // order met, each once.
  virtual std::vector<UnreadSector> UnreadSectors() const { return {}; }
};

// The volume of the host's file system from the process's current directory.
std::unique_ptr<Volume> MakeHostVolume();
// A host folder as a whole disk.
std::unique_ptr<Volume> MakeFolderVolume(const std::string& folder);
// The FAT file system in a disk image or on a block device, read only.
// Gives 0, 71 (no medium) or 72 (no FAT file system, a damaged one, a read
// error).
int OpenFatVolume(const std::string& path, std::unique_ptr<Volume>& volume);
// The same on an open descriptor, which the volume takes over.
int OpenFatVolumeOn(int fd, std::unique_ptr<Volume>& volume);
class DiskBytes;
// The same on the bytes of a disk from any source. With 72, `why` (where
// given) says whether the boot sector cannot be read or holds no FAT, and
// why ("its boot sector cannot be read: sector 0 ...", "no FAT file system
// in it").
int OpenFatVolumeOnBytes(std::unique_ptr<DiskBytes> bytes, std::unique_ptr<Volume>& volume,
                         std::string* why = nullptr);
// Opens what a disk path names: a folder, or an image (a raw one or a
// sector image) or device. With 72, `why` (where given) gets the words
// after the disk's name that say why.
int OpenDisk(const std::string& path, std::unique_ptr<Volume>& volume, std::string* why = nullptr);
// Do the first bytes of a raw image (`head`, at least the first sector)
// start a FAT volume, an MBR disk with a FAT partition, or an early floppy
// of `size` bytes?
bool LooksLikeFatStart(const uint8_t* head, size_t n, uint64_t size);

// Natural name order: digits by their value, letters without regard to case
// ("Disk2" before "Disk10").
bool NaturalOrderLess(const std::string& a, const std::string& b);

// A disk opened by the start check and kept for the drive, which takes it
// when the disk goes in: its volume, or why it cannot be read.
struct OpenedDisk {
  std::unique_ptr<Volume> volume;
  int error = 0;
  std::string why;  // the words after the disk's name, as a refusal gives them
};

// A disk as the drive takes it: a folder, an image file or a device, or a
// disk image inside an archive.
struct DiskRef {
  std::string path;   // the folder, file or device given
  std::string entry;  // the image's name inside the archive `path`; empty for none
  // The file or device at `path` when it was looked at (none for a folder,
  // or when it was not looked at).
  std::optional<FileIdentity> file = std::nullopt;
  // A folder or a device, whose medium may be changed while it stays in the
  // drive: it is opened again each time it goes in.
  bool changes = false;
  // What the start check opened, taken by the drive the first time the disk
  // goes in; none where it was not opened (a device, a disk never checked).
  std::shared_ptr<OpenedDisk> opened = nullptr;
  std::string Shown() const { return entry.empty() ? path : path + ": " + entry; }
};
// The disks that a path given by the user stands for: the path itself, or
// each disk image inside an archive (and inside the archives in it, to three
// levels), in natural name order. Gives "" or why
// the path cannot serve as a disk; `notes` gets lines for the user (the
// entries of an archive that were passed over).
std::string ExpandDisk(const std::string& path, std::vector<DiskRef>& disks,
                       std::vector<std::string>& notes);
// Reads every sector of a disk that ExpandDisk gave, decoding every track of
// a track or flux image, and gives in `unreadable` for each sector that
// cannot be read the sentence that says which and why ("sector 14
// (cylinder 0, head 1, sector 6) fails its data CRC"), or why the disk
// cannot be opened. False for a disk without sectors: a host folder.
bool UnreadableSectors(const DiskRef& disk, std::vector<std::string>& unreadable);
// Why a disk path cannot serve as a disk, in words for the user: it does
// not exist, cannot be read, is an empty file or a file without a FAT file
// system, a character device, or neither a folder, a file nor a block
// device. Empty when it can; a block device without a medium can.
std::string CheckDisk(const std::string& path);

// The drive table: the default drive (the host's file system) and drive B:.
class Drives {
 public:
  Drives();
  ~Drives();

  int OpenInput(const std::string& path, std::unique_ptr<InputFile>& file);
  int OpenOutput(const std::string& path, bool append, const std::vector<FileIdentity>& busy,
                 std::unique_ptr<OutputFile>& file);
  int Search(const std::string& pattern, uint8_t attributes, std::vector<DirEntry>& found);
  int Visit(const std::string& pattern, uint8_t attributes, const EntryVisitor& visit);
  // Deletes the ordinary files matching `pattern`: 53 when there is none.
  int DeleteFiles(const std::string& pattern);
  // Free space of the drive of `path` (its letter, or the default drive).
  int FreeSpace(const std::string& path, uint64_t& bytes);
  // Is the existing file that `path` names the file or device of one of the
  // disks? Those are never written, appended to or deleted.
  bool IsDiskFile(const std::string& path);
  // The identity of the existing file that `path` names; none when there
  // is no such file.
  std::optional<FileIdentity> IdentityOf(const std::string& path);
  // The folder disk given that the host folder `folder` is, or lies inside
  // (links resolved), as it was given; empty for none.
  std::string FolderDiskHolding(const std::string& folder) const;
  // Why drive B: is empty, in words for the user.
  std::string EmptyDriveReason() const;
  // For a message about a failure `error` on drive B:: " on disk 2 (x.img)",
  // or why the drive is empty after error 71.
  std::string DiskNote(int error) const;
  // The sectors of the disk in drive B: that were read and could not be
  // read (see Volume::UnreadSectors), less those a call before gave.
  std::vector<UnreadSector> TakeUnreadSectors();

  // The disks that go into drive B: one after another; the first is in the
  // drive from now on. With none the drive is empty.
  void SetExpandedDisks(std::vector<DiskRef> disks);
  // The same for paths, each expanded as ExpandDisk does.
  void SetDisks(const std::vector<std::string>& paths);
  // Puts every volume behind `wrap` from now on: the default drive at once,
  // each disk in drive B: when it is opened. Tests use it to inject faults.
  using VolumeWrapper = std::function<std::unique_ptr<Volume>(std::unique_ptr<Volume>)>;
  void WrapVolumes(VolumeWrapper wrap);

  // Places the next disk of the list in drive B:. With a single disk it
  // stays in the drive (its medium may have been changed by hand); after the
  // last of several the drive is empty.
  void NextDisk();

  // What drive B: holds, in words for the user (see drive_status.cpp).
  // The number of disks given.
  size_t DisksGiven() const;
  // The place in the list of the disk in the drive, from 1; 0 when the
  // drive is empty.
  size_t DiskPlace() const;
  // The disk in the drive as given ("box/disk7.img", "set.zip: Disk2.img");
  // empty when the drive is empty.
  std::string DiskName() const;

 private:
  int Resolve(const DosPath& path, Volume*& volume);
  int OpenDiskInDrive(DiskRef& disk, std::unique_ptr<Volume>& volume);

  std::unique_ptr<Volume> default_drive_;
  std::vector<DiskRef> disks_;
  std::vector<FileIdentity> disk_files_;  // the disks that are files or devices
  size_t disk_ = 0;
  std::unique_ptr<Volume> drive_b_;  // the disk in the drive, once opened
  std::string drive_b_why_;          // why the disk in the drive could not be opened
  size_t unread_taken_ = 0;          // of the sectors of drive_b_ that could not be read
  VolumeWrapper wrap_;
};

}  // namespace platform
