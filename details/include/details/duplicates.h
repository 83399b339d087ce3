// The copies among a run's disks: files with the digest and size of a file
// on another disk, and disks whose decoded sectors have one digest (an IMD
// and a raw image of one disk are one disk). A few bytes a file and a disk
// are kept, so that a run of many disks stays small.
#pragma once

#include <cstdint>
#include <vector>

#include "details/records.h"

namespace details {

class Duplicates {
 public:
  void Add(const DiskRecord& disk, const std::vector<EntryRecord>& entries);
  // Files (not empty, not deleted) that are copies of a file on another
  // disk. Sorts what it keeps, in place.
  uint64_t CopiedFiles();
  // The sets of disks that hold the same sectors, each by its disks'
  // numbers in their order (up to `named` of them) and how many it holds;
  // the sets in the order of their first disks. Sorts what it keeps.
  struct DiskSet {
    std::vector<long> numbers;
    size_t count = 0;
  };
  std::vector<DiskSet> CopiedDisks(size_t named);
  bool any_digest() const { return any_digest_; }

  struct Key {
    uint64_t digest;
    uint32_t disk;  // its place among the disks added
  };

 private:
  std::vector<Key> files_, disks_;
  std::vector<long> numbers_;
  bool any_digest_ = false;
};

// The first 64 bits of the strongest digest in `d`; false where it has none.
bool DigestKey(const Digests& d, uint64_t& key);

}  // namespace details
