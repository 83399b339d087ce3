// The disks given, opened, decoded and checked on several cores at once,
// and handed over in the order they were given: the start check of each
// path, and --check-sectors of each disk. What is handed over, and so all
// that is said of it, is the same for every number of jobs.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/disks.h"

namespace platform {

// The cores this process may run on (its CPU affinity), at least 1: the
// number of jobs when none is asked for.
size_t CoresToUse();

// A path given, expanded as ExpandDisk expands it.
struct ExpandedPath {
  DiskFailure failure;
  std::vector<DiskRef> disks;
  std::vector<std::string> notes;
  bool no_memory = false;  // its check ran out of memory
};
// Expands each of `paths`, up to `jobs` at once, and gives each to `take`
// with its place in `paths`, in their order, until `take` says false.
void ExpandInOrder(const std::vector<std::string>& paths, size_t jobs,
                   const std::function<bool(size_t, ExpandedPath&)>& take);

// A disk read sector by sector, as UnreadableSectors reads it.
struct SectorCheck {
  bool has_sectors = false;  // false for a host folder
  std::vector<std::string> unreadable;
  DiskFailure failure;
  bool no_memory = false;  // its decoding ran out of memory
};
// Checks every sector of each of `disks`, up to `jobs` at once, and gives
// each to `take` in the order of `disks`, until `take` says false. A disk
// whose medium may be changed (DiskRef::changes) is read only when its turn
// comes.
void CheckSectorsInOrder(const std::vector<DiskRef>& disks, size_t jobs,
                         const std::function<bool(const DiskRef&, SectorCheck&)>& take);

}  // namespace platform
