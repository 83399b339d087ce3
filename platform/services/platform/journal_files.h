// What the journal of a batch run needs of the host's files in the current
// folder: their lengths, a digest of their bytes, a cut back to a length,
// and writes that are on the disk once they return (fdatasync, and the
// folder synced after a file is made, renamed or deleted).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/disks.h"

namespace platform {

// A file's bytes up to a length and their digest: 64-bit FNV-1a, which
// goes on from one length to a longer one without reading the bytes before.
struct FileMark {
  static constexpr uint64_t kEmptyDigest = 0xcbf29ce484222325ULL;
  uint64_t length = 0;
  uint64_t digest = kEmptyDigest;
  bool operator==(const FileMark&) const = default;
};
uint64_t ContinueDigest(uint64_t digest, const void* data, size_t n);

// The name in the current folder under which the program's file `name`
// (in upper case) lies: `name`, or a name that differs from it only in
// case, as the drive finds it; `name` when there is none yet.
std::string HostNameOf(const std::string& name);

// Each gives 0 or a DOS error number. A file that does not exist is one of
// length 0.
int FileLength(const std::string& name, uint64_t& length);
// Moves `mark` on to `length` bytes of the file, reading those after
// mark.length; kInputPastEnd when the file is shorter.
int ExtendMark(const std::string& name, uint64_t length, FileMark& mark);
// Makes the file `length` bytes long, which must be at most its length.
int CutFile(const std::string& name, uint64_t length);
// Puts the bytes already written to the file on the disk.
int SyncFile(const std::string& name);
// Makes `name` hold `bytes` and nothing else: a new file under another
// name, renamed over it; with `sync` on the disk when it returns.
int ReplaceFile(const std::string& name, const std::string& bytes, bool sync);
// Adds `bytes` at the end of the existing file in one write; with `sync`
// on the disk when it returns.
int AppendToFile(const std::string& name, const std::string& bytes, bool sync);
// The whole file; `exists` false (and 0) when there is none.
int ReadFile(const std::string& name, std::string& bytes, bool& exists);
// Deletes the file, if any; with `sync` the folder synced after.
int RemoveFile(const std::string& name, bool sync);
// Puts the current folder's names (of files made, renamed or deleted) on
// the disk.
int SyncFolder();

// The size and time of change of a file; false for what is not a file (a
// folder, a device, nothing).
struct FileChange {
  uint64_t size = 0, seconds = 0, nanoseconds = 0;
};
bool FileChangeOf(const std::string& path, FileChange& change);

}  // namespace platform
