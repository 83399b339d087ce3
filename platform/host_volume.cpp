// A part of the host's file system as a drive: the default drive (paths from
// the process's current directory) or a folder as the disk in drive B:. Every
// host name has an 8.3 name; a path component is found by its exact name, by
// its 8.3 name or without regard to case. New files are created under the
// name as given (the console layer gives it in upper case).
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/short_names.h"

namespace platform {
namespace {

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

// The names of a host folder, "." and ".." left out.
bool ReadNames(const std::string& dir, std::vector<std::string>& names, int& error) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    error = ErrnoToDos(errno, kPathNotFound);
    return false;
  }
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  return true;
}

// The host name in `dir` for a path component: the exact name when it
// exists, else the entry whose 8.3 name it is, else the first in byte order
// of the names equal to it without regard to case.
bool FindHostName(const std::string& dir, const std::string& component, std::string& found) {
  struct stat st;
  if (component.find('/') == std::string::npos &&
      ::lstat((dir + "/" + component).c_str(), &st) == 0) {
    found = component;
    return true;
  }
  std::vector<std::string> names;
  int error = 0;
  if (!ReadNames(dir, names, error)) return false;
  std::string wanted = ComponentName(component);
  for (const ShortName& s : ShortNames(names)) {
    if (FullName(s.name, s.extension) == wanted) {
      found = s.host;
      return true;
    }
  }
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    if (strcasecmp(n.c_str(), component.c_str()) == 0) {
      found = n;
      return true;
    }
  }
  return false;
}

class HostVolume final : public Volume {
 public:
  // An empty root is the host's file system from the current directory;
  // otherwise the folder `root` is the whole disk.
  explicit HostVolume(std::string root) : root_(std::move(root)) {}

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

  // Entries in the byte order of their 8.3 names; "." and ".." first in a
  // subdirectory of the disk.
  int Search(const DosPath& path, uint8_t attributes, std::vector<DirEntry>& found) override {
    std::string dir;
    bool at_root = false;
    if (int e = ResolveDirectory(path, dir, &at_root)) return e;
    std::vector<std::string> names;
    int error = 0;
    if (!ReadNames(dir, names, error)) return error;
    std::vector<DirEntry> all;
    if (!at_root) {
      all.push_back({".", "", attribute::kDirectory});
      all.push_back({"..", "", attribute::kDirectory});
    }
    for (const ShortName& s : ShortNames(names)) {
      struct stat st;
      uint8_t attr = 0;
      if (::stat((dir + "/" + s.host).c_str(), &st) != 0) {
        attr |= attribute::kSystem;  // a broken link
      } else if (S_ISDIR(st.st_mode)) {
        attr |= attribute::kDirectory;
      } else if (!S_ISREG(st.st_mode)) {
        attr |= attribute::kSystem;
      }
      if (s.host[0] == '.') attr |= attribute::kHidden;
      all.push_back({s.name, s.extension, attr});
    }
    bool wild = path.last.find_first_of("*?") != std::string::npos;
    std::string wanted = ComponentName(path.last);
    for (const DirEntry& entry : all) {
      if ((entry.attributes & (attribute::kHidden | attribute::kSystem | attribute::kDirectory)) &
          ~attributes) {
        continue;
      }
      bool dots = entry.name == "." || entry.name == "..";
      bool match = !wild  ? FullName(entry) == wanted
                   : dots ? MatchesDosPattern(path.last, "", "")
                          : MatchesDosPattern(path.last, entry.name, entry.extension);
      if (match) found.push_back(entry);
    }
    return kOk;
  }

  int Delete(const DosPath& path, const DirEntry& entry) override {
    std::string dir;
    if (int e = ResolveDirectory(path, dir, nullptr)) return e;
    std::string host;
    if (!FindHostName(dir, FullName(entry), host)) return kFileNotFound;
    std::string full = dir + "/" + host;
    if (::access(full.c_str(), W_OK) != 0 && errno == EACCES) return kAccessDenied;
    if (::unlink(full.c_str()) != 0) return ErrnoToDos(errno);
    return kOk;
  }

  int FreeSpace(uint64_t& bytes) override {
    struct statvfs sv;
    if (::statvfs(root_.empty() ? "." : root_.c_str(), &sv) != 0) return ErrnoToDos(errno);
    bytes = static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
    return kOk;
  }

 private:
  // The host folder of the directory parts of `path`; `at_root` tells
  // whether it is the root of a folder disk.
  int ResolveDirectory(const DosPath& path, std::string& dir, bool* at_root) {
    // On a folder disk the path stays inside the folder: ".." at its root
    // stays at the root.
    std::vector<std::string> parts;
    dir.clear();
    if (root_.empty()) {
      if (!path.absolute) dir.push_back('.');
    } else {
      dir = root_;
    }
    for (const std::string& part : path.directories) {
      std::string host;
      if (part == ".") continue;
      if (part == "..") {
        if (!root_.empty()) {
          if (!parts.empty()) parts.pop_back();
          dir = root_;
          for (const std::string& p : parts) {
            dir.push_back('/');
            dir.append(p);
          }
          continue;
        }
        host = part;
      } else if (!FindHostName(dir.empty() ? std::string(1, '/') : dir, part, host)) {
        return kPathNotFound;
      }
      parts.push_back(host);
      dir.push_back('/');
      dir.append(host);
      struct stat st;
      if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kPathNotFound;
    }
    if (dir.empty()) dir.push_back('/');
    if (at_root) *at_root = !root_.empty() && parts.empty();
    return kOk;
  }

  int ResolveFile(const DosPath& path, std::string& host, bool must_exist) {
    std::string dir;
    if (int e = ResolveDirectory(path, dir, nullptr)) return e;
    if (path.last.empty()) return must_exist ? kFileNotFound : kAccessDenied;
    std::string name;
    if (!FindHostName(dir, path.last, name)) {
      if (must_exist) return kFileNotFound;
      name = path.last;
    }
    host = (dir == "/" ? "" : dir) + "/" + name;
    return kOk;
  }

  std::string root_;
};

}  // namespace

std::unique_ptr<Volume> MakeHostVolume() {
  return std::make_unique<HostVolume>("");
}

std::unique_ptr<Volume> MakeFolderVolume(const std::string& folder) {
  return std::make_unique<HostVolume>(folder);
}

}  // namespace platform
