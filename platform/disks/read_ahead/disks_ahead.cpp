#include "disks/read_ahead/disks_ahead.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <new>

#include "platform/read_ahead.h"

namespace platform {

size_t CoresToUse() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<size_t>(n) : 1;
}

namespace {

// The descriptors this process has open; a guess where /proc cannot tell.
size_t OpenDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return kDescriptorsKept;
  size_t n = 0;
  while (const dirent* entry = ::readdir(dir)) n += entry->d_name[0] != '.';
  ::closedir(dir);
  return n > 0 ? n - 1 : 0;  // less the folder's own
}

}  // namespace

size_t JobsWithinDescriptors(size_t jobs) {
  rlimit limit{};
  if (jobs <= 1 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return jobs < 1 ? 1 : jobs;
  }
  size_t open = OpenDescriptors() + kDescriptorsKept;
  size_t free = limit.rlim_cur > open ? static_cast<size_t>(limit.rlim_cur) - open : 0;
  return std::max<size_t>(1, std::min(jobs, free / kDescriptorsADisk));
}

void ExpandInOrder(const std::vector<std::string>& paths, size_t jobs,
                   const std::function<bool(size_t, ExpandedPath&)>& take) {
  auto expand = [&](size_t i) {
    ExpandedPath path;
    try {
      path.failure = ExpandDisk(paths[i], path.disks, path.notes);
    } catch (const std::bad_alloc&) {
      path = ExpandedPath{};
      path.no_memory = true;
    }
    return path;
  };
  // Every path is looked at before the run, whatever it is: a folder or a
  // device is only looked at, and opened again when it goes in.
  jobs = paths.size() > 1 ? JobsWithinDescriptors(jobs) : 1;
  ReadAhead<ExpandedPath> ahead(paths.size(), jobs > 1 ? jobs : 0, jobs, expand,
                                [](size_t) { return true; });
  for (size_t i = 0; i < paths.size(); ++i) {
    std::optional<ExpandedPath> path = ahead.Take(i);
    if (!path) path = expand(i);
    if (!take(i, *path)) return;
  }
}

void CheckSectorsInOrder(const std::vector<DiskRef>& disks, size_t jobs,
                         const std::function<bool(const DiskRef&, SectorCheck&)>& take) {
  auto check = [&](size_t i) {
    SectorCheck disk;
    try {
      disk.has_sectors = UnreadableSectors(disks[i], disk.unreadable, disk.failure);
    } catch (const std::bad_alloc&) {
      disk = SectorCheck{};
      disk.no_memory = true;
    }
    return disk;
  };
  jobs = disks.size() > 1 ? JobsWithinDescriptors(jobs) : 1;
  ReadAhead<SectorCheck> ahead(disks.size(), jobs > 1 ? jobs : 0, jobs, check,
                               [&](size_t i) { return !disks[i].changes; });
  for (size_t i = 0; i < disks.size(); ++i) {
    std::optional<SectorCheck> disk = ahead.Take(i);
    if (!disk) disk = check(i);
    if (!take(disks[i], *disk)) return;
  }
}

DisksAhead::DisksAhead(const std::vector<DiskRef>& disks, size_t jobs)
    : disks_(disks), jobs_(jobs) {}

DisksAhead::~DisksAhead() = default;

std::optional<DiskOpening> DisksAhead::Take(size_t place) {
  if (!started_) {
    // The first disk to go in is the drive's; the reading ahead starts
    // with the next, the drive's one and N - 1 ahead open at once.
    started_ = true;
    first_ = place + 1;
    size_t ahead = JobsWithinDescriptors(jobs_) - 1;
    if (first_ >= disks_.size() || ahead == 0) return std::nullopt;
    auto open = [this](size_t i) {
      DiskOpening disk;
      disk.error = OpenGivenDisk(disks_[first_ + i], disk.opened, disk.why);
      return disk;
    };
    auto may = [this](size_t i) { return !disks_[first_ + i].changes; };
    ahead_ =
        std::make_unique<ReadAhead<DiskOpening>>(disks_.size() - first_, ahead, ahead, open, may);
    return std::nullopt;
  }
  if (!ahead_ || place < first_) return std::nullopt;
  return ahead_->Take(place - first_);
}

}  // namespace platform
