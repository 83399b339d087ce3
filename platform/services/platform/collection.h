// A collection: what a batch run was given, as the disks it stands for, in
// order. The paths given, the files found at any depth under a folder walked,
// the paths of a list, or one of N contiguous slices of those. Each path is
// looked at only when the run comes to it, or up to `jobs` paths ahead of it,
// so that a collection of any size costs the memory of that many paths and
// of the disks they hold.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/disks.h"

namespace platform {

struct CollectionSpec {
  std::vector<std::string> paths;  // given as disks, each as ExpandDisk takes it
  bool natural = false;            // those in natural order
  std::string from;                // a folder walked; empty for none
  std::string list;                // a file of paths, one a line; "-" for standard input
  // The shard-th of `shards` contiguous slices of the paths (from 1); 0 for
  // the whole collection.
  size_t shard = 0;
  size_t shards = 0;
  // Count the paths before the first is taken, for PathsTotal, also without
  // a shard (a list on standard input is then not counted).
  bool count = false;
  // Up to `jobs` paths looked at and expanded at once, ahead of the one in
  // hand, and handed over in order; the disks and notes are the same for
  // every number.
  size_t jobs = 1;
};

// Does the folder hold at least one file and nothing but disk images,
// archives and captures (told as a folder walked tells them)? Such a folder
// given as a disk is catalogued by its files' names.
bool HoldsOnlyDiskImages(const std::string& folder);

class Collection {
 public:
  virtual ~Collection() = default;
  // None, with the reason in `refusal`, when a folder or list given cannot
  // be read.
  static std::unique_ptr<Collection> Open(const CollectionSpec& spec, std::string& refusal);

  // The next disk, and its place in the whole collection (from 1, as if no
  // shard were taken); false after the last. A disk that cannot be read has
  // its failure in `disk.refused` and keeps its place all the same.
  virtual bool Next(DiskRef& disk, size_t& place) = 0;
  // Lines for the user met since the last call: the entries of an archive
  // passed over, a link that leads out of the folder walked, a loop.
  virtual std::vector<std::string> TakeNotes() = 0;
  // Lines for the end of the run: what was passed over as not a disk image.
  virtual std::vector<std::string> EndNotes() const = 0;
  // The paths of the collection (of the shard) and how many of them have
  // been taken; `total` is 0 while it is not known (a list read as it comes).
  virtual size_t PathsTotal() const = 0;
  virtual size_t PathsTaken() const = 0;
};

}  // namespace platform
