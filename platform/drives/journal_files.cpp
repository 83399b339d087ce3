/*
 * Handles whole files by host name for a journal: measuring, digesting, cutting, syncing,
 * replacing, appending, reading and removing. Failures of host calls mostly come back as DOS error
 * numbers through LastError, and kOk is zero, so a caller can test a result directly in an if.
 * Changes that create or remove a directory entry end in SyncFolder when syncing is asked for.
 * That function opens the current directory, so it covers only names lying directly in it.
 */
#include "platform/journal_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/descriptor.h"
#include "platform/errors.h"

namespace platform {
namespace {

constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

int LastError() {
  return ErrnoToDos(errno);
}

// A write may take fewer bytes than asked, so the loop goes on from where the last one stopped.
int WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return kOk;
}

}  // namespace

// Chaining calls gives the same digest as one call over the joined bytes, which lets ExtendMark
// work in blocks of any size.
uint64_t ContinueDigest(uint64_t digest, const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) digest = (digest ^ p[i]) * kFnvPrime;
  return digest;
}

// An exact match wins; otherwise the first entry in readdir order that matches without regard to
// case. With no match the name comes back unchanged.
std::string HostNameOf(const std::string& name) {
  struct stat st;
  if (::lstat(name.c_str(), &st) == 0) return name;
  DIR* dir = ::opendir(".");
  if (dir == nullptr) return name;
  std::string found = name;
  while (dirent* entry = ::readdir(dir)) {
    if (::strcasecmp(entry->d_name, name.c_str()) == 0) {
      found = entry->d_name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

int FileLength(const std::string& name, uint64_t& length) {
  struct stat st;
  length = 0;
  // A missing file counts as empty, with length 0.
  if (::stat(name.c_str(), &st) != 0) return errno == ENOENT ? kOk : LastError();
  length = static_cast<uint64_t>(st.st_size);
  return kOk;
}

// Digests only the bytes after mark.length: from 100000 to 200000 it asks for 65536, then 34464 if
// the first read is full. Length and digest advance together, so after a failure the mark still
// describes a prefix that was read.
int ExtendMark(const std::string& name, uint64_t length, FileMark& mark) {
  if (length == mark.length) return kOk;
  Descriptor fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOENT ? kInputPastEnd : LastError();
  char buffer[64 * 1024];
  while (mark.length < length) {
    uint64_t left = length - mark.length;
    size_t want = left < sizeof buffer ? static_cast<size_t>(left) : sizeof buffer;
    ssize_t r = ::pread(fd.get(), buffer, want, static_cast<off_t>(mark.length));
    if (r < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (r == 0) return kInputPastEnd;
    mark.digest = ContinueDigest(mark.digest, buffer, static_cast<size_t>(r));
    mark.length += static_cast<uint64_t>(r);
  }
  return kOk;
}

int CutFile(const std::string& name, uint64_t length) {
  uint64_t now = 0;
  if (int e = FileLength(name, now)) return e;
  if (now == length) return kOk;
  if (::truncate(name.c_str(), static_cast<off_t>(length)) != 0) return LastError();
  return SyncFile(name);
}

int SyncFile(const std::string& name) {
  Descriptor fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOENT ? kOk : LastError();
  if (::fdatasync(fd.get()) != 0) return LastError();
  return kOk;
}

int ReplaceFile(const std::string& name, const std::string& bytes, bool sync) {
  std::string fresh = name + ".new";
  {
    Descriptor fd(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) return LastError();
    int e = WriteAll(fd.get(), bytes.data(), bytes.size());
    // The data must reach the disk before the rename, or a crash could leave the name on
    // incomplete contents.
    if (e == kOk && sync && ::fdatasync(fd.get()) != 0) e = LastError();
    if (e != kOk) {
      ::unlink(fresh.c_str());
      return e;
    }
  }
  if (::rename(fresh.c_str(), name.c_str()) != 0) {
    // Taken before unlink, which may overwrite errno.
    int e = LastError();
    ::unlink(fresh.c_str());
    return e;
  }
  return sync ? SyncFolder() : kOk;
}

int AppendToFile(const std::string& name, const std::string& bytes, bool sync) {
  // Without O_CREAT, a missing file is an error here.
  Descriptor fd(::open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!fd.valid()) return LastError();
  if (int e = WriteAll(fd.get(), bytes.data(), bytes.size())) return e;
  if (sync && ::fdatasync(fd.get()) != 0) return LastError();
  return kOk;
}

int ReadFile(const std::string& name, std::string& bytes, bool& exists) {
  bytes.clear();
  exists = false;
  Descriptor fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOENT ? kOk : LastError();
  exists = true;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t r = ::read(fd.get(), buffer, sizeof buffer);
    if (r < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (r == 0) return kOk;
    bytes.append(buffer, static_cast<size_t>(r));
  }
}

int SyncFolder() {
  Descriptor dir(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return LastError();
  // EINVAL means the file system cannot sync a directory, which is tolerated.
  if (::fsync(dir.get()) != 0 && errno != EINVAL) return LastError();
  return kOk;
}

int RemoveFile(const std::string& name, bool sync) {
  // A file already gone counts as removed.
  if (::unlink(name.c_str()) != 0) return errno == ENOENT ? kOk : LastError();
  return sync ? SyncFolder() : kOk;
}

bool FileChangeOf(const std::string& path, FileChange& change) {
  struct stat st;
  // On false, `change` is left untouched.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  change.size = static_cast<uint64_t>(st.st_size);
  change.seconds = static_cast<uint64_t>(st.st_mtim.tv_sec);
  change.nanoseconds = static_cast<uint64_t>(st.st_mtim.tv_nsec);
  return true;
}

}  // namespace platform
