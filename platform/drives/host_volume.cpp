// A part of the host's file system as a drive: the default drive (paths from
// the process's current directory) or a folder as the disk in drive B:. Every
// host name has an 8.3 name; a path component is found by its exact name, by
// its 8.3 name or without regard to case (FolderNames), in the names of its
// folder read once; in the current folder a plain 8.3 name is found without
// reading the folder, in the host names that can hold it (HostNamesToTry).
// New files are created under the name as given, without blanks at its end
// (the console layer gives it in upper case).
//
// A folder disk is a closed room: every path on it is resolved beneath the
// folder (openat2 with RESOLVE_BENEATH), so a link that leads out of the
// folder is treated as absent, for reading, writing, deleting and listing
// alike. Links that stay inside work. A listing looks at each entry where it
// lies (fstatat in its folder) and resolves only the links.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <utility>

#include "base/descriptor.h"
#include "drives/cp437.h"
#include "drives/enclosing_folder.h"
#include "drives/short_names.h"
#include "platform/drives.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/volume_details.h"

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
  explicit HostOutputFile(int fd) : fd_(fd) {}
  ~HostOutputFile() override { ::close(fd_); }

  int WriteLine(const char* data, size_t n) override {
    // The usual case, the whole line in one write, is kept apart from the
    // rest of the loop.
    if (n == 0) [[unlikely]]
      return kOk;
    ssize_t w = ::write(fd_, data, n);
    if (w == static_cast<ssize_t>(n)) [[likely]]
      return kOk;
    return WriteRest(data, n, w);
  }

 private:
  // Goes on from a first write `w` that did not take the whole line.
  [[gnu::cold, gnu::noinline]] int WriteRest(const char* data, size_t n, ssize_t w) {
    size_t done = 0;
    for (;;) {
      if (w > 0) {
        done += static_cast<size_t>(w);
        if (done == n) return kOk;
      } else if (w < 0 && errno == EINTR) {
        // tried again below
      } else {
        int err = w < 0 ? errno : ENOSPC;
        if (done > 0) CutBack(done);
        // A failure of the device while writing is no failure to read.
        return err == EIO ? kDeviceFault : ErrnoToDos(err);
      }
      w = ::write(fd_, data + done, n - done);
    }
  }

  // Part of the line is stored: the `done` bytes this write put at the end
  // are cut off, measured now (another program may have appended to the
  // file since this one last wrote), so that the file ends with a whole line.
  void CutBack(size_t done) {
    struct stat st;
    if (::fstat(fd_, &st) != 0 || st.st_size < static_cast<off_t>(done)) return;
    off_t end = st.st_size - static_cast<off_t>(done);
    (void)!::ftruncate(fd_, end);
    ::lseek(fd_, end, SEEK_SET);
  }

  int fd_;
};

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir == "/") return "/" + name;
  return dir + "/" + name;
}

// Is the file of `st` one of the `busy` files?
bool IsBusy(const std::vector<FileIdentity>& busy, const struct stat& st) {
  return std::find(busy.begin(), busy.end(), FileIdentity{st.st_dev, st.st_ino}) != busy.end();
}

class HostVolume final : public Volume {
 public:
  // The host's file system from the current directory.
  HostVolume() : folder_(false) {}
  // The folder of `root` as the whole disk; an invalid descriptor (a folder
  // that could not be opened) is a drive without its medium.
  explicit HostVolume(Descriptor root, std::string real_path)
      : root_(std::move(root)), real_path_(std::move(real_path)), folder_(true) {}

  int OpenInput(const DosPath& path, std::unique_ptr<InputFile>& file) override {
    StartOperation();
    std::string host;
    if (int e = ResolveFile(path, host, true)) return e;
    Descriptor fd(Open(host, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return ErrnoToDos(Absent(errno));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return kAccessDenied;
    ::fcntl(fd.get(), F_SETFL, 0);
    file = std::make_unique<HostInputFile>(fd.Release(), FileIdentity{st.st_dev, st.st_ino});
    return kOk;
  }

  int OpenOutput(const DosPath& path, bool append, const std::vector<FileIdentity>& busy,
                 std::unique_ptr<OutputFile>& file) override {
    StartOperation();
    std::string host;
    if (int e = ResolveFile(path, host, false)) return e;
    if (!folder_ && EnclosingFolder(FolderWritten(host), busy)) return kWriteProtected;
    int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0);
    Descriptor fd(Open(host, flags, 0666));
    if (!fd.valid()) return ErrnoToDos(Absent(errno), kPathNotFound);
    folders_.clear();  // the file may be new: its folder's names have changed
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return kAccessDenied;
    if (IsBusy(busy, st)) return kAccessDenied;
    ::fcntl(fd.get(), F_SETFL, append ? O_APPEND : 0);
    if (!append && ::ftruncate(fd.get(), 0) != 0) return ErrnoToDos(errno);
    file = std::make_unique<HostOutputFile>(fd.Release());
    return kOk;
  }

  // Entries in the byte order of their 8.3 names; "." and ".." first in a
  // subdirectory of the disk.
  int Visit(const DosPath& path, uint8_t attributes, const EntryVisitor& visit) override {
    StartOperation();
    std::string dir;
    bool at_root = false;
    if (int e = ResolveDirectory(path, dir, &at_root)) return e;
    SearchFilter filter(path, attributes);
    if (!folder_ && filter.needs_key()) {
      std::vector<std::string> tries = HostNamesToTry(path.last);
      if (!tries.empty()) return VisitOne(dir, tries, filter, visit);
    }
    Folder folder(nullptr, ::closedir);
    std::vector<std::string> names;
    if (int e = ReadFolder(dir, folder, names)) return e;
    FolderNames index(std::move(names));
    // Every entry is taken before the first visit, which may change the
    // volume.
    std::vector<DirEntry> all;
    if (!at_root) {
      all.push_back({".", "", attribute::kDirectory});
      all.push_back({"..", "", attribute::kDirectory});
    }
    for (const ShortName& s : index.entries()) {
      uint8_t attr = 0;
      if (EntryAttributes(::dirfd(folder.get()), dir, s.host, attr)) {
        all.push_back({s.name, s.extension, attr});
      }
    }
    // The names read replace the folder's index, if it has one.
    if (auto known = folders_.find(dir); known != folders_.end()) known->second = std::move(index);
    for (const DirEntry& entry : all) {
      std::string key = filter.needs_key() ? FullName(entry) : std::string();
      if (filter.Finds(entry.name, entry.extension, entry.attributes, key)) {
        visit({entry.name, entry.extension, entry.attributes});
      }
    }
    return kOk;
  }

  // A folder can be listed when it can be found and read: its entries
  // need not be looked at.
  int CanList(const DosPath& path) override {
    StartOperation();
    std::string dir;
    if (int e = ResolveDirectory(path, dir, nullptr)) return e;
    Folder folder(nullptr, ::closedir);
    std::vector<std::string> names;
    return ReadFolder(dir, folder, names);
  }

  int Delete(const DosPath& path, const DirEntry& entry,
             const std::vector<FileIdentity>& busy) override {
    StartOperation();
    std::string dir;
    if (int e = ResolveDirectory(path, dir, nullptr)) return e;
    // The entry that a search of one name found in the current folder is
    // the first of the host names tried that exists; any other by its 8.3
    // name.
    std::vector<std::string> tries =
        folder_ ? std::vector<std::string>() : HostNamesToTry(path.last);
    std::string host;
    int found =
        tries.empty() ? FindHostName(dir, FullName(entry), host) : FindAmong(dir, tries, host);
    if (found != kOk) return found;
    std::string full = Join(dir, host);
    struct stat st;
    if (Stat(full, st, true) != 0) return ErrnoToDos(Absent(errno));
    if (IsBusy(busy, st)) return kAccessDenied;
    if (!folder_ && EnclosingFolder(dir, busy)) return kWriteProtected;
    Descriptor parent(Open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) return ErrnoToDos(Absent(errno), kPathNotFound);
    if (::faccessat(parent.get(), host.c_str(), W_OK, 0) != 0 && errno == EACCES) {
      return kAccessDenied;
    }
    if (::unlinkat(parent.get(), host.c_str(), 0) != 0) return ErrnoToDos(errno);
    folders_.clear();
    return kOk;
  }

  int FreeSpace(uint64_t& bytes) override {
    struct statvfs sv;
    int r = folder_ ? ::fstatvfs(root_.get(), &sv) : ::statvfs(".", &sv);
    if (r != 0) return folder_ && !root_.valid() ? kDriveNotReady : ErrnoToDos(errno);
    bytes = static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
    return kOk;
  }

  // A folder disk's details: every entry at every depth with its host name,
  // size and modified time (the host's local time), its short name shown,
  // and each file's data. A link to a folder is not followed.
  bool WalkDetails(const DetailsRequest& request, DetailsVisitor& visitor, VolumeFacts& facts,
                   std::vector<UnreadSector>& unreadable) override {
    unreadable.clear();
    if (!folder_) return false;
    struct statvfs sv;
    if (root_.valid() && ::fstatvfs(root_.get(), &sv) == 0) {
      facts.free_bytes = static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
    }
    std::set<std::pair<uint64_t, uint64_t>> above;
    WalkFolder("", "", "", 1, request, visitor, facts, above);
    return true;
  }

  int Identify(const DosPath& path, FileIdentity& id) override {
    StartOperation();
    std::string host;
    if (int e = ResolveFile(path, host, true)) return e;
    struct stat st;
    if (Stat(host, st, true) != 0) return ErrnoToDos(Absent(errno));
    id = FileIdentity{st.st_dev, st.st_ino};
    return kOk;
  }

 private:
  using Folder = std::unique_ptr<DIR, int (*)(DIR*)>;

  static std::string LocalTime(const struct timespec& t) {
    struct tm parts;
    time_t seconds = t.tv_sec;
    if (::localtime_r(&seconds, &parts) == nullptr) return "";
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    return text;
  }

  void WalkFolder(const std::string& dir, const std::string& path, const std::string& host_path,
                  int depth, const DetailsRequest& request, DetailsVisitor& visitor,
                  VolumeFacts& facts, std::set<std::pair<uint64_t, uint64_t>>& above) const {
    Folder folder(nullptr, ::closedir);
    std::vector<std::string> names;
    if (int e = ReadFolder(dir, folder, names)) {
      if (dir.empty())
        facts.root_unreadable = "it cannot be read (error " + std::to_string(e) + ")";
      return;
    }
    struct stat here;
    if (::fstat(::dirfd(folder.get()), &here) == 0) above.insert({here.st_dev, here.st_ino});
    for (const ShortName& s : ShortNames(std::move(names))) {
      EntryFacts e;
      e.depth = depth;
      e.host_name = s.host;
      e.short_name = s.extension.empty() ? s.name : s.name + "." + s.extension;
      std::string shown;
      for (char c : e.short_name) AppendGlyphUtf8(static_cast<uint8_t>(c), shown);
      e.short_name = shown;
      e.path = path.empty() ? e.short_name : path + "\\" + e.short_name;
      e.long_path = host_path.empty() ? s.host : host_path + "\\" + s.host;
      if (!EntryAttributes(::dirfd(folder.get()), dir, s.host, e.attributes)) continue;
      std::string full = Join(dir, s.host);
      struct stat st;
      bool link = ::fstatat(::dirfd(folder.get()), s.host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                  S_ISLNK(st.st_mode);
      if (Stat(full, st, true) != 0) {
        e.unreadable = std::strerror(errno);
        visitor.Entry(e);
        continue;
      }
      e.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
      e.modified = LocalTime(st.st_mtim);
      e.directory = S_ISDIR(st.st_mode);
      if (e.directory) {
        if (link) {
          e.unreadable = "a link to a folder, which is not followed";
        } else if (above.count({st.st_dev, st.st_ino}) != 0) {
          e.unreadable = "a folder that holds itself";
        } else if (depth >= kDeepestDetails) {
          e.unreadable =
              "it lies " + std::to_string(depth) + " levels deep, where entries are not read";
        }
        visitor.Entry(e);
        if (e.unreadable.empty()) {
          WalkFolder(full, e.path, e.long_path, depth + 1, request, visitor, facts, above);
        }
        continue;
      }
      if (request.data && S_ISREG(st.st_mode)) ReadHostData(full, e, visitor);
      visitor.Entry(e);
    }
    if (::fstat(::dirfd(folder.get()), &here) == 0) above.erase({here.st_dev, here.st_ino});
  }

  void ReadHostData(const std::string& full, EntryFacts& e, DetailsVisitor& visitor) const {
    visitor.DataStart();
    Descriptor fd(Open(full, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
      e.unreadable = std::strerror(errno);
      return;
    }
    std::vector<uint8_t> buffer(256 * 1024);
    for (;;) {
      ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        e.unreadable = std::strerror(errno);
        return;
      }
      if (n == 0) return;
      visitor.Data(buffer.data(), static_cast<size_t>(n));
    }
  }

  // A link that leads out of the folder disk stands for nothing.
  static int Absent(int err) { return err == EXDEV ? ENOENT : err; }

  // The folders of the default drive are shared with every other program
  // and the drive lasts as long as the program: what it has learned of them
  // lasts one operation. A folder disk keeps it while it is in the drive.
  void StartOperation() {
    if (!folder_) folders_.clear();
  }

  // Opens a host path: on a folder disk relative to the folder ("" is the
  // folder itself) and never leading out of it.
  int Open(const std::string& path, int flags, mode_t mode = 0) const {
    if (!folder_) return ::open(path.c_str(), flags, mode);
    if (!root_.valid()) {
      errno = ENOMEDIUM;
      return -1;
    }
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const char* p = path.empty() ? "." : path.c_str();
    long fd = OpenBeneath(p, how);
    // A link with an absolute target inside the folder leads where a
    // relative one would: the path is tried again with its links resolved
    // against the folder's own path. Outside, it stays absent.
    std::string inside;
    if (fd < 0 && errno == EXDEV && Inside(path, (flags & O_NOFOLLOW) == 0, inside)) {
      fd = OpenBeneath(inside.empty() ? "." : inside.c_str(), how);
    }
    return static_cast<int>(fd);
  }

  long OpenBeneath(const char* path, const open_how& how) const {
    for (;;) {
      long fd = ::syscall(SYS_openat2, root_.get(), path, &how, sizeof how);
      if (fd >= 0 || errno != EINTR) {
        if (fd < 0 && errno == EAGAIN) errno = EACCES;  // a race with a rename
        return fd;
      }
    }
  }

  // `path` with every link in it resolved, relative to the folder disk's
  // root: an absolute target is taken from below the folder's own path.
  // False (errno EXDEV) when the path leads out of the folder.
  bool Inside(const std::string& path, bool follow_last, std::string& inside) const {
    if (real_path_.empty()) return false;
    std::vector<std::string> done, left;
    auto push = [&left](std::string_view text) {  // in front of what is left, in order
      std::vector<std::string> parts;
      for (size_t at = 0; at <= text.size();) {
        size_t slash = std::min(text.find('/', at), text.size());
        if (slash > at) parts.emplace_back(text.substr(at, slash - at));
        at = slash + 1;
      }
      left.insert(left.begin(), parts.begin(), parts.end());
    };
    push(path);
    bool outside = false;
    for (int links = 0; !left.empty() && !outside;) {
      std::string part = std::move(left.front());
      left.erase(left.begin());
      if (part == ".") continue;
      if (part == "..") {
        outside = done.empty();  // above the folder
        if (!outside) done.pop_back();
        continue;
      }
      std::string so_far;
      for (const std::string& d : done) so_far += d + "/";
      so_far += part;
      char target[4096];
      ssize_t n = left.empty() && !follow_last
                      ? -1
                      : ::readlinkat(root_.get(), so_far.c_str(), target, sizeof target);
      if (n < 0 || static_cast<size_t>(n) >= sizeof target) {
        done.push_back(std::move(part));  // not a link: a name of its own
        continue;
      }
      std::string_view to(target, static_cast<size_t>(n));
      outside = ++links > 40;  // a loop of links
      if (!to.empty() && to[0] == '/') {
        outside = outside ||
                  (to != real_path_ && to.substr(0, real_path_.size() + 1) != real_path_ + "/");
        to.remove_prefix(std::min(to.size(), real_path_.size() + 1));
        done.clear();
      }
      push(to);
    }
    if (outside) {
      errno = EXDEV;
      return false;
    }
    inside.clear();
    for (const std::string& d : done) inside += (inside.empty() ? "" : "/") + d;
    return true;
  }

  // Stats a host path; `follow` follows a link at its end (on a folder disk
  // only a link that stays inside).
  int Stat(const std::string& path, struct stat& st, bool follow) const {
    if (!folder_) {
      const char* p = path.empty() ? "." : path.c_str();
      return follow ? ::stat(p, &st) : ::lstat(p, &st);
    }
    Descriptor fd(Open(path, O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
    if (!fd.valid()) return -1;
    return ::fstat(fd.get(), &st);
  }

  // Opens the host folder `dir` into `folder` and reads its names, "." and
  // ".." left out.
  int ReadFolder(const std::string& dir, Folder& folder, std::vector<std::string>& names) const {
    int fd = Open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    folder.reset(fd < 0 ? nullptr : ::fdopendir(fd));
    if (!folder) {
      int err = errno;
      if (fd >= 0) ::close(fd);
      return ErrnoToDos(Absent(err), kPathNotFound);
    }
    while (dirent* e = ::readdir(folder.get())) {
      std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    return kOk;
  }

  // The attributes of the entry `host` of the host folder `dir`, open at
  // `fd`; false for a link that leads out of the folder disk. Only a link is
  // resolved, on a folder disk beneath the folder.
  bool EntryAttributes(int fd, const std::string& dir, const std::string& host,
                       uint8_t& attr) const {
    struct stat st;
    int r = ::fstatat(fd, host.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    if (r == 0 && S_ISLNK(st.st_mode)) {
      r = folder_ ? Stat(Join(dir, host), st, true) : ::fstatat(fd, host.c_str(), &st, 0);
    }
    attr = host[0] == '.' ? attribute::kHidden : 0;
    if (r != 0) {
      if (errno == EXDEV) return false;  // a link out of the folder disk
      attr |= attribute::kSystem;        // a broken link
    } else if (S_ISDIR(st.st_mode)) {
      attr |= attribute::kDirectory;
    } else if (!S_ISREG(st.st_mode)) {
      attr |= attribute::kSystem;
    }
    return true;
  }

  // Opens the host folder `dir` for reading, as a listing of it would be:
  // a name in another case is found only in a folder that can be listed.
  int OpenToList(const std::string& dir, Descriptor& fd) const {
    fd = Descriptor(Open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.valid() ? kOk : ErrnoToDos(Absent(errno), kPathNotFound);
  }

  // The first of the host names `tries` (see HostNamesToTry) that the
  // folder `dir` holds: each is looked up by its name, the folder is not
  // read.
  int FindAmong(const std::string& dir, const std::vector<std::string>& tries,
                std::string& found) const {
    Descriptor fd;
    if (int e = OpenToList(dir, fd)) return e;
    for (const std::string& host : tries) {
      struct stat st;
      if (::fstatat(fd.get(), host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        found = host;
        return kOk;
      }
      if (errno != ENOENT) return ErrnoToDos(errno);
    }
    return kFileNotFound;
  }

  // A search of one plain 8.3 name in the current folder, without reading
  // the folder: the first of the host names `tries` that exists holds the
  // 8.3 name, and it is visited when the filter takes it.
  int VisitOne(const std::string& dir, const std::vector<std::string>& tries,
               const SearchFilter& filter, const EntryVisitor& visit) const {
    Descriptor fd;
    if (int e = OpenToList(dir, fd)) return e;
    for (const std::string& host : tries) {
      struct stat st;
      if (::fstatat(fd.get(), host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        continue;
      }
      uint8_t attr = 0;
      if (!EntryAttributes(fd.get(), dir, host, attr)) return kOk;
      std::string key = ComponentName(host);
      size_t dot = key.find('.');
      std::string_view name = std::string_view(key).substr(0, dot);
      std::string_view extension =
          dot == std::string::npos ? std::string_view() : std::string_view(key).substr(dot + 1);
      if (filter.Finds(name, extension, attr, key)) visit({name, extension, attr});
      return kOk;
    }
    return kOk;
  }

  // The host name in `dir` for a path component, as FolderNames finds it.
  // Gives 53 when there is none, or the error that kept the folder from
  // being searched. Without an index of the folder the exact name is tried
  // first. In the current folder, which other programs share and which may
  // hold any number of files, a plain 8.3 name is then looked for in the
  // forms HostNamesToTry gives; the folder is read only for a name that
  // needs its listing (a generated short name, a long name in another case).
  int FindHostName(const std::string& dir, const std::string& component, std::string& found) {
    auto index = folders_.find(dir);
    if (index == folders_.end()) {
      std::string name(WithoutTrailingBlanks(component));
      struct stat st;
      if (!name.empty() && name.find('/') == std::string::npos && name != "." && name != "..") {
        if (Stat(Join(dir, name), st, false) == 0) {
          found = name;
          return kOk;
        }
        if (errno != ENOENT && errno != ENAMETOOLONG) return ErrnoToDos(Absent(errno));
      }
      if (!folder_) {
        std::vector<std::string> tries = HostNamesToTry(component);
        if (!tries.empty()) return FindAmong(dir, tries, found);
      }
      Folder folder(nullptr, ::closedir);
      std::vector<std::string> names;
      if (int e = ReadFolder(dir, folder, names)) return e;
      index = folders_.emplace(dir, FolderNames(std::move(names))).first;
    }
    const std::string* host = index->second.Find(component);
    if (host == nullptr) return kFileNotFound;
    found = *host;
    return kOk;
  }

  // The host folder of the directory parts of `path`; `at_root` tells
  // whether it is the root of a folder disk.
  int ResolveDirectory(const DosPath& path, std::string& dir, bool* at_root) {
    // On a folder disk the path stays inside the folder: ".." at its root
    // stays at the root.
    std::vector<std::string> parts;
    dir.clear();
    if (!folder_ && !path.absolute) dir = ".";
    if (!folder_ && path.absolute) dir = "/";
    for (const std::string& part : path.directories) {
      std::string host;
      if (part == ".") continue;
      if (part == "..") {
        if (folder_) {
          if (!parts.empty()) parts.pop_back();
          dir.clear();
          for (const std::string& p : parts) dir = Join(dir, p);
          continue;
        }
        host = part;
      } else if (int e = FindHostName(dir, part, host)) {
        return e == kFileNotFound ? kPathNotFound : e;
      }
      parts.push_back(host);
      dir = Join(dir, host);
      struct stat st;
      if (Stat(dir, st, true) != 0) {
        int e = ErrnoToDos(Absent(errno), kPathNotFound);
        return e == kAccessDenied ? e : kPathNotFound;
      }
      if (!S_ISDIR(st.st_mode)) return kPathNotFound;
    }
    if (at_root) *at_root = folder_ && parts.empty();
    return kOk;
  }

  int ResolveFile(const DosPath& path, std::string& host, bool must_exist) {
    std::string dir;
    if (int e = ResolveDirectory(path, dir, nullptr)) return e;
    std::string_view last = WithoutTrailingBlanks(path.last);
    if (last.empty()) return must_exist ? kFileNotFound : kAccessDenied;
    std::string name;
    if (int e = FindHostName(dir, path.last, name)) {
      if (e != kFileNotFound || must_exist) return e;
      name = last;
    }
    host = Join(dir, name);
    return kOk;
  }

  Descriptor root_;        // the folder of a folder disk
  std::string real_path_;  // its path with every link resolved, "" where unknown
  bool folder_;
  // The index of each host folder where a name was looked up, by its path
  // on the volume; dropped when the volume creates or deletes a file.
  std::map<std::string, FolderNames> folders_;
};

}  // namespace

std::unique_ptr<Volume> MakeHostVolume() {
  return std::make_unique<HostVolume>();
}

std::unique_ptr<Volume> MakeFolderVolume(const std::string& folder) {
  Descriptor root(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  char real[4096];
  std::string proc = "/proc/self/fd/" + std::to_string(root.get());
  ssize_t n = root.valid() ? ::readlink(proc.c_str(), real, sizeof real) : -1;
  std::string real_path = n > 0 && static_cast<size_t>(n) < sizeof real && real[0] == '/'
                              ? std::string(real, static_cast<size_t>(n))
                              : std::string();
  if (real_path == "/") real_path.clear();  // a disk of the whole tree: no target is outside
  return std::make_unique<HostVolume>(std::move(root), std::move(real_path));
}

}  // namespace platform
