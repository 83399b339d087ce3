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

struct DetailsRequest;
class DetailsVisitor;
struct VolumeFacts;

// One disk, as a drive letter names it.
class Volume {
 public:
  virtual ~Volume() = default;
  virtual int OpenInput(const DosPath& path, std::unique_ptr<InputFile>& file) = 0;
  // Opens a file for writing, unless it is one of the `busy` files (75) or
  // lies in a host folder that is, or lies inside, one of them (70: a
  // folder given as a disk is only ever read).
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
  // it is one of the `busy` files (75) or lies inside a busy folder (70).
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
  // Walks the volume for its details (platform/volume_details.h), apart
  // from its own reading: `facts`, every entry at every depth to the
  // visitor, and in `unreadable` each sector the walk could not read. False
  // for a volume that gives no details.
  virtual bool WalkDetails(const DetailsRequest&, DetailsVisitor&, VolumeFacts&,
                           std::vector<UnreadSector>& unreadable) {
    unreadable.clear();
    return false;
  }
};

}  // namespace platform
