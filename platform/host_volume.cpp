// The host's file system as the default drive: paths from the process's
// current directory, names matched without regard to case, new files created
// under the name as given (the console layer gives it in upper case).
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/files.h"

namespace platform {
namespace {

// The host name in `dir` for `name`: the exact name when it exists, else the
// first in byte order of the names equal to it without regard to case.
bool FindHostName(const std::string& dir, const std::string& name, std::string& found) {
  struct stat st;
  if (::lstat((dir + "/" + name).c_str(), &st) == 0) {
    found = name;
    return true;
  }
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  bool any = false;
  while (dirent* e = ::readdir(d)) {
    if (strcasecmp(e->d_name, name.c_str()) != 0) continue;
    if (!any || found > e->d_name) found = e->d_name;
    any = true;
  }
  ::closedir(d);
  return any;
}

class HostInputFile final : public InputFile {
 public:
  HostInputFile(int fd, FileIdentity id) : fd_(fd), id_(id) {}
  ~HostInputFile() override { ::close(fd_); }
  long Read(uint8_t* buffer, size_t n) override {
    for (;;) {
      ssize_t r = ::read(fd_, buffer, n);
      if (r >= 0) return r;
      if (errno != EINTR) return -ErrnoToDos(errno);
    }
  }
  FileIdentity Identity() const override { return id_; }

 private:
  int fd_;
  FileIdentity id_;
};

class HostOutputFile final : public OutputFile {
 public:
  HostOutputFile(int fd, off_t end) : fd_(fd), end_(end) {}
  ~HostOutputFile() override { ::close(fd_); }

  int WriteLine(const char* data, size_t n) override {
    size_t done = 0;
    while (done < n) {
      ssize_t w = ::write(fd_, data + done, n - done);
      if (w > 0) {
        done += static_cast<size_t>(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      int err = w < 0 ? errno : ENOSPC;
      if (done == 0) return ErrnoToDos(err);
      // Part of the line is stored: cut the file back to its last whole line.
      (void)!::ftruncate(fd_, end_);
      ::lseek(fd_, end_, SEEK_SET);
      return kDiskFull;
    }
    end_ += static_cast<off_t>(n);
    return kOk;
  }

 private:
  int fd_;
  off_t end_;
};

class HostVolume final : public Volume {
 public:
  int OpenInput(const DosPath& path, std::unique_ptr<InputFile>& file) override {
    std::string host;
    if (int e = ResolveFile(path, host, true)) return e;
    int fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return ErrnoToDos(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return kAccessDenied;
    }
    ::fcntl(fd, F_SETFL, 0);
    file = std::make_unique<HostInputFile>(fd, FileIdentity{st.st_dev, st.st_ino});
    return kOk;
  }

  int OpenOutput(const DosPath& path, bool append, const std::vector<FileIdentity>& busy,
                 std::unique_ptr<OutputFile>& file) override {
    std::string host;
    if (int e = ResolveFile(path, host, false)) return e;
    int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0);
    int fd = ::open(host.c_str(), flags, 0666);
    if (fd < 0) return ErrnoToDos(errno, kPathNotFound);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return kAccessDenied;
    }
    for (const FileIdentity& id : busy) {
      if (id == FileIdentity{st.st_dev, st.st_ino}) {
        ::close(fd);
        return kAccessDenied;
      }
    }
    ::fcntl(fd, F_SETFL, append ? O_APPEND : 0);
    if (!append && ::ftruncate(fd, 0) != 0) {
      int e = ErrnoToDos(errno);
      ::close(fd);
      return e;
    }
    off_t end = ::lseek(fd, 0, SEEK_END);
    file = std::make_unique<HostOutputFile>(fd, end < 0 ? 0 : end);
    return kOk;
  }

  int Search(const DosPath& path, uint8_t attributes, std::vector<DirEntry>& found) override {
    std::string dir;
    if (int e = ResolveDirectory(path, dir)) return e;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return ErrnoToDos(errno, kPathNotFound);
    bool wild = path.last.find_first_of("*?") != std::string::npos;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
    for (const std::string& host : names) {
      if (host == "." || host == "..") continue;
      struct stat st;
      if (::lstat((dir + "/" + host).c_str(), &st) != 0) continue;
      uint8_t attr = 0;
      if (S_ISDIR(st.st_mode)) attr |= attribute::kDirectory;
      if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) attr |= attribute::kSystem;
      if (host[0] == '.') attr |= attribute::kHidden;
      if ((attr & (attribute::kHidden | attribute::kSystem | attribute::kDirectory)) &
          ~attributes) {
        continue;
      }
      DirEntry entry;
      size_t dot = host.rfind('.');
      entry.name = dot == std::string::npos || dot == 0 ? host : host.substr(0, dot);
      entry.extension = dot == std::string::npos || dot == 0 ? "" : host.substr(dot + 1);
      entry.attributes = attr;
      bool match = wild ? MatchesDosPattern(path.last, entry.name, entry.extension)
                        : strcasecmp(host.c_str(), path.last.c_str()) == 0;
      if (!match) continue;
      found.push_back(entry);
    }
    return kOk;
  }

  int Delete(const DosPath& path, const DirEntry& entry) override {
    std::string dir;
    if (int e = ResolveDirectory(path, dir)) return e;
    std::string name = entry.name + (entry.extension.empty() ? "" : "." + entry.extension);
    std::string host;
    if (!FindHostName(dir, name, host)) return kFileNotFound;
    std::string full = dir + "/" + host;
    if (::access(full.c_str(), W_OK) != 0 && errno == EACCES) return kAccessDenied;
    if (::unlink(full.c_str()) != 0) return ErrnoToDos(errno);
    return kOk;
  }

  int FreeSpace(uint64_t& bytes) override {
    struct statvfs sv;
    if (::statvfs(".", &sv) != 0) return ErrnoToDos(errno);
    bytes = static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
    return kOk;
  }

 private:
  int ResolveDirectory(const DosPath& path, std::string& dir) {
    dir.clear();
    if (!path.absolute) dir.push_back('.');
    for (const std::string& part : path.directories) {
      std::string host;
      if (part == "." || part == "..") {
        host = part;
      } else if (!FindHostName(dir.empty() ? std::string(1, '/') : dir, part, host)) {
        return kPathNotFound;
      }
      dir.push_back('/');
      dir.append(host);
      struct stat st;
      if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kPathNotFound;
    }
    if (dir.empty()) dir.push_back('/');
    return kOk;
  }

  int ResolveFile(const DosPath& path, std::string& host, bool must_exist) {
    std::string dir;
    if (int e = ResolveDirectory(path, dir)) return e;
    if (path.last.empty()) return must_exist ? kFileNotFound : kAccessDenied;
    std::string name;
    if (!FindHostName(dir, path.last, name)) {
      if (must_exist) return kFileNotFound;
      name = path.last;
    }
    host = (dir == "/" ? "" : dir) + "/" + name;
    return kOk;
  }
};

}  // namespace

std::unique_ptr<Volume> MakeHostVolume() {
  return std::make_unique<HostVolume>();
}

}  // namespace platform
