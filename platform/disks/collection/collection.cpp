#include "platform/collection.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "base/descriptor.h"
#include "base/numbers.h"
#include "disks/containers/archive.h"
#include "disks/fat/partitions.h"
#include "disks/formats.h"
#include "disks/read_ahead/disks_ahead.h"
#include "disks/read_ahead/read_ahead.h"
#include "disks/tracks/track_formats.h"

namespace platform {
namespace {

// Natural order, and byte order between names that it holds equal
// ("a1" and "a01"), so that every walk of a folder gives one order.
bool PathLess(const std::string& a, const std::string& b) {
  if (NaturalOrderLess(a, b)) return true;
  if (NaturalOrderLess(b, a)) return false;
  return a < b;
}

// One path of the collection: given (a disk as the command line takes it),
// or found by the walk of a folder (a disk only when it holds one).
struct Item {
  std::string path;
  bool found = false;
};

// Where the paths come from, one at a time.
class Paths {
 public:
  virtual ~Paths() = default;
  virtual bool Next(Item& item) = 0;
  virtual std::vector<std::string> TakeNotes() { return {}; }
};

class GivenPaths final : public Paths {
 public:
  explicit GivenPaths(std::vector<std::string> paths) : paths_(std::move(paths)) {}
  bool Next(Item& item) override {
    if (next_ == paths_.size()) return false;
    item = {paths_[next_++], false};
    return true;
  }

 private:
  std::vector<std::string> paths_;
  size_t next_ = 0;
};

// The paths of a list, one a line (a CR before the LF is not part of it;
// empty lines are passed over), read as they are taken.
class ListedPaths final : public Paths {
 public:
  explicit ListedPaths(std::FILE* file) : file_(file) {}
  ~ListedPaths() override { std::fclose(file_); }
  bool Next(Item& item) override {
    for (;;) {
      std::string line;
      int c;
      while ((c = std::getc(file_)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
      if (c == EOF && line.empty()) return false;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      item = {std::move(line), false};
      return true;
    }
  }

 private:
  std::FILE* file_;
};

// The files under a folder at any depth, each folder's names in natural
// order, a folder's files in the place of its name. A folder of KryoFlux
// stream files is one path; any other folder is walked. A link is followed
// only where it leads inside the folder walked, and a folder met a second
// time (a loop, or a link to a folder walked already) is passed over.
class WalkedPaths final : public Paths {
 public:
  static std::unique_ptr<WalkedPaths> Open(const std::string& folder, std::string& refusal) {
    char resolved[PATH_MAX];
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || ::realpath(folder.c_str(), resolved) == nullptr) {
      refusal = "--from '" + folder + "': " + std::strerror(errno);
      return nullptr;
    }
    if (!S_ISDIR(st.st_mode)) {
      refusal = "--from '" + folder + "' is not a folder";
      return nullptr;
    }
    std::unique_ptr<WalkedPaths> walk(new WalkedPaths(resolved));
    std::string shown = folder;
    while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    if (!walk->Enter(shown, st)) {
      refusal = "--from '" + folder + "' cannot be read: " + std::strerror(errno);
      return nullptr;
    }
    return walk;
  }

  bool Next(Item& item) override {
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      if (frame.next == frame.names.size()) {
        frames_.pop_back();
        continue;
      }
      std::string path = frame.path + (frame.path == "/" ? "" : "/") + frame.names[frame.next++];
      if (Take(path)) {
        item = {std::move(path), true};
        return true;
      }
    }
    return false;
  }

  std::vector<std::string> TakeNotes() override { return std::exchange(notes_, {}); }

 private:
  struct Frame {
    std::string path;
    std::vector<std::string> names;
    size_t next = 0;
    FileIdentity id;
  };

  explicit WalkedPaths(std::string root) : root_(std::move(root)) {}

  // Does `path` (after links) lie inside the folder walked?
  bool Inside(const std::string& path) const {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return false;
    std::string at = resolved;
    return at == root_ || (at.size() > root_.size() && at.compare(0, root_.size(), root_) == 0 &&
                           (root_ == "/" || at[root_.size()] == '/'));
  }

  // Is `path` a path of the collection? A folder is entered instead.
  bool Take(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;  // gone since it was listed
    if (S_ISLNK(st.st_mode)) {
      if (!Inside(path)) {
        notes_.push_back("under '" + From() + "', not followed: the link '" + path +
                         "', which leads out of it or nowhere");
        return false;
      }
      if (::stat(path.c_str(), &st) != 0) return false;
    }
    if (S_ISREG(st.st_mode)) return true;
    if (!S_ISDIR(st.st_mode)) return false;
    if (IsKryoFluxFolder(path)) return true;
    FileIdentity id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    if (Walked(id)) {
      bool loop =
          std::any_of(frames_.begin(), frames_.end(), [&](const Frame& f) { return f.id == id; });
      notes_.push_back("under '" + From() + "', not walked again: '" + path + "', " +
                       (loop ? "a loop back to a folder that holds it"
                             : "a folder walked already under another name"));
      return false;
    }
    if (!Enter(path, st)) {
      notes_.push_back("under '" + From() + "', the folder '" + path +
                       "' cannot be read: " + std::strerror(errno));
    }
    return false;
  }

  bool Walked(const FileIdentity& id) const { return walked_.count({id.device, id.inode}) != 0; }

  // Lists the folder and puts it on top of the walk.
  bool Enter(const std::string& path, const struct stat& st) {
    FileIdentity id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    walked_.insert({id.device, id.inode});
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return false;
    Frame frame{path, {}, 0, id};
    while (dirent* entry = ::readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      frame.names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(frame.names.begin(), frame.names.end(), PathLess);
    if (frames_.empty()) from_ = path;
    frames_.push_back(std::move(frame));
    return true;
  }

  const std::string& From() const { return from_; }

  std::string root_;  // the folder walked, links resolved
  std::string from_;  // as given
  std::vector<Frame> frames_;
  std::set<std::pair<uint64_t, uint64_t>> walked_;
  std::vector<std::string> notes_;
};

// Is the file found a disk image, an archive or a capture, by its content
// (or, for one that cannot be read, by its name or a floppy's size, as an
// archive's entry is)?
bool HoldsDisk(const std::string& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return true;  // it says why when it is taken
  if (S_ISDIR(st.st_mode)) return true;                         // a KryoFlux folder
  if (st.st_size == 0) return false;
  uint8_t head[kHeadToIdentify];
  ssize_t n = ::pread(fd.get(), head, sizeof head, 0);
  if (n < 0) return true;
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (Identify(head, static_cast<size_t>(n), size) != nullptr) return true;
  std::string name = path.substr(path.find_last_of('/') + 1);
  return LooksLikeImage(name, size) || IsHardDiskStart(head, static_cast<size_t>(n));
}

}  // namespace

bool HoldsOnlyDiskImages(const std::string& folder) {
  if (IsKryoFluxFolder(folder)) return false;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  size_t images = 0;
  bool only = true;
  while (dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    std::string path = folder + "/" + entry->d_name;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !HoldsDisk(path)) {
      only = false;
      break;
    }
    ++images;
  }
  ::closedir(dir);
  return only && images > 0;
}

namespace {

// How many disks a path stands for, as ExpandDisk (each image its own
// place) gives them, told cheaply where it can be: a file that is neither
// an archive nor a partitioned image is one disk, whatever it holds.
size_t DisksOf(const std::string& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  // A folder, a device, a path that cannot be read: one place.
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    return 1;
  }
  uint8_t head[kHeadToIdentify];
  ssize_t n = ::pread(fd.get(), head, sizeof head, 0);
  if (n >= 512) {
    const Format* format =
        Identify(head, static_cast<size_t>(n), static_cast<uint64_t>(st.st_size));
    bool archive = format != nullptr && format->kind == FormatKind::kArchive;
    if (!archive && !IsPartitioned(head)) return 1;
  }
  fd.Reset();
  std::vector<DiskRef> disks;
  std::vector<std::string> notes;
  if (ExpandDisk(path, disks, notes, true)) return 1;
  return disks.size();
}

class Slices final : public Collection {
 public:
  Slices(std::unique_ptr<Paths> paths, size_t first, size_t end, size_t total, size_t jobs)
      : paths_(std::move(paths)), first_(first), end_(end), total_(total) {
    // Each path in the window may hold a disk's descriptors while it is
    // expanded, as may the disk in the drive.
    jobs = JobsWithinDescriptors(jobs);
    if (jobs > 1) {
      ahead_ = std::make_unique<ReadAhead<Expanded>>(
          static_cast<size_t>(-1), jobs, jobs, [this](size_t i) { return Work(i); },
          [](size_t) { return true; });
    }
  }

  bool Next(DiskRef& disk, size_t& place) override {
    while (held_next_ == held_.size()) {
      if (ended_) return false;
      held_.clear();
      held_next_ = 0;
      std::optional<Expanded> path = ahead_ ? ahead_->Take(expanded_) : std::nullopt;
      if (!path) path = Work(expanded_);
      ++expanded_;
      before_taken_ = path->found.before;
      paths_taken_ = path->found.taken;
      notes_.insert(notes_.end(), path->found.walk_notes.begin(), path->found.walk_notes.end());
      notes_.insert(notes_.end(), path->notes.begin(), path->notes.end());
      if (path->found.end) {
        ended_ = true;
        ahead_.reset();  // what was looked at past the end is dropped
        return false;
      }
      held_ = std::move(path->disks);
    }
    disk = std::move(held_[held_next_++]);
    place = before_taken_ + ++given_;
    return true;
  }

  std::vector<std::string> TakeNotes() override { return std::exchange(notes_, {}); }

  std::vector<std::string> EndNotes() const override {
    std::lock_guard lock(find_mutex_);
    if (not_disks_ == 0) return {};
    constexpr size_t kNamed = 20;
    std::string note =
        "passed over " + Thousands(not_disks_) +
        (not_disks_ == 1 ? " file that is not a disk image:" : " files that are not disk images:");
    for (size_t i = 0; i < named_.size(); ++i) note += (i ? ", " : " ") + named_[i];
    if (not_disks_ > kNamed) note += " and " + Thousands(not_disks_ - kNamed) + " more";
    return {note};
  }

  size_t PathsTotal() const override { return std::min(end_, total_) - std::min(first_, total_); }
  size_t PathsTaken() const override { return paths_taken_ > first_ ? paths_taken_ - first_ : 0; }

 private:
  // The next path of the slice, with the notes of the walk met on the way
  // to it; `end` after the last, with those met after it.
  struct Found {
    bool end = false;
    std::string path;
    std::vector<std::string> walk_notes;
    size_t before = 0;  // disks before the slice
    size_t taken = 0;   // paths taken from the start
  };
  struct Expanded {
    Found found;
    std::vector<DiskRef> disks;
    std::vector<std::string> notes;
  };

  // Called with find_mutex_ held.
  Found Find() {
    Found found;
    Item item;
    for (;;) {
      if (finished_ || taken_ == end_ || !paths_->Next(item)) {
        finished_ = found.end = true;
        break;
      }
      size_t index = taken_++;
      if (item.found && !HoldsDisk(item.path)) {
        if (index >= first_) NotDisk(item.path);  // each shard names its own
        continue;
      }
      if (index < first_) {
        before_ += DisksOf(item.path);  // numbered as in the whole collection
        continue;
      }
      found.path = std::move(item.path);
      break;
    }
    found.walk_notes = paths_->TakeNotes();
    found.before = before_;
    found.taken = taken_;
    return found;
  }

  // The `i`-th path of the slice found (the paths are found in order,
  // whichever thread comes first) and expanded.
  Expanded Work(size_t i) {
    Expanded path;
    {
      std::lock_guard lock(find_mutex_);
      while (found_count_ <= i) found_.emplace(found_count_++, Find());
      auto at = found_.find(i);
      path.found = std::move(at->second);
      found_.erase(at);
    }
    if (path.found.end) return path;
    DiskFailure why = ExpandDisk(path.found.path, path.disks, path.notes, true);
    if (why) {
      path.disks.clear();
      DiskRef whole{path.found.path, ""};
      whole.refused = std::make_shared<const DiskFailure>(std::move(why));
      path.disks.push_back(std::move(whole));
    }
    return path;
  }

  void NotDisk(const std::string& path) {
    if (named_.size() < 20) named_.push_back(path);
    ++not_disks_;
  }

  // Found under find_mutex_, by whichever thread comes to it.
  std::unique_ptr<Paths> paths_;
  size_t first_, end_, total_;  // the slice of the paths taken, of `total_`
  size_t taken_ = 0;            // paths taken from the start
  size_t before_ = 0;           // disks before the slice
  std::vector<std::string> named_;
  size_t not_disks_ = 0;
  bool finished_ = false;  // the last path found
  size_t found_count_ = 0;
  std::map<size_t, Found> found_;  // found and not yet expanded
  mutable std::mutex find_mutex_;

  // The taker's.
  size_t expanded_ = 0;  // paths of the slice taken, the end among them
  bool ended_ = false;
  size_t before_taken_ = 0, paths_taken_ = 0;
  size_t given_ = 0;           // disks given from the slice
  std::vector<DiskRef> held_;  // the disks of the path in hand
  size_t held_next_ = 0;
  std::vector<std::string> notes_;
  std::unique_ptr<ReadAhead<Expanded>> ahead_;  // last: its threads stop first
};

// Opens the list `name` ("-": standard input); when it must be read twice,
// standard input is copied into a temporary file first.
std::FILE* OpenList(const std::string& name, bool twice, std::string& refusal) {
  std::FILE* file =
      name == "-" ? ::fdopen(::dup(STDIN_FILENO), "r") : std::fopen(name.c_str(), "r");
  if (file == nullptr) {
    refusal = "--list '" + name + "' cannot be read: " + std::strerror(errno);
    return nullptr;
  }
  if (name != "-" || !twice) return file;
  std::FILE* copy = std::tmpfile();
  if (copy == nullptr) {
    refusal = "--list -: standard input cannot be kept for the shard: " +
              std::string(std::strerror(errno));
    std::fclose(file);
    return nullptr;
  }
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) std::fwrite(buffer, 1, n, copy);
  std::fclose(file);
  std::rewind(copy);
  return copy;
}

std::unique_ptr<Paths> OpenPaths(const CollectionSpec& spec, std::FILE* list,
                                 std::string& refusal) {
  // A folder of KryoFlux streams given to walk is the one disk it holds.
  if (!spec.from.empty() && IsKryoFluxFolder(spec.from)) {
    return std::make_unique<GivenPaths>(std::vector<std::string>{spec.from});
  }
  if (!spec.from.empty()) return WalkedPaths::Open(spec.from, refusal);
  if (!spec.list.empty()) return std::make_unique<ListedPaths>(list);
  std::vector<std::string> paths = spec.paths;
  if (spec.natural) std::stable_sort(paths.begin(), paths.end(), NaturalOrderLess);
  return std::make_unique<GivenPaths>(std::move(paths));
}

}  // namespace

std::unique_ptr<Collection> Collection::Open(const CollectionSpec& spec, std::string& refusal) {
  bool sharded = spec.shards > 0;
  std::FILE* list = nullptr;
  if (!spec.list.empty()) {
    list = OpenList(spec.list, sharded, refusal);
    if (list == nullptr) return nullptr;
  }
  size_t total = 0;
  bool counted = sharded || (spec.count && spec.list != "-");
  if (counted) {
    // The paths counted by a walk of their own, so that the slice is known
    // before the first of them is looked at.
    std::FILE* again = list ? ::fdopen(::dup(::fileno(list)), "r") : nullptr;
    if (list && again == nullptr) {
      refusal = "--list '" + spec.list + "' cannot be read twice: " + std::strerror(errno);
      std::fclose(list);
      return nullptr;
    }
    std::unique_ptr<Paths> count = OpenPaths(spec, again, refusal);
    if (!count) return nullptr;
    Item item;
    while (count->Next(item)) ++total;
    if (list) {
      count.reset();  // closes `again`
      ::lseek(::fileno(list), 0, SEEK_SET);
      std::rewind(list);
    }
  }
  std::unique_ptr<Paths> paths = OpenPaths(spec, list, refusal);
  if (!paths) return nullptr;
  size_t first = 0, end = static_cast<size_t>(-1);
  if (sharded) {
    first = (spec.shard - 1) * total / spec.shards;
    end = spec.shard * total / spec.shards;
  }
  if (!counted) total = spec.from.empty() && spec.list.empty() ? spec.paths.size() : 0;
  return std::make_unique<Slices>(std::move(paths), first, end, total, spec.jobs);
}

}  // namespace platform
