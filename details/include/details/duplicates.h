// The copies among a run's disks: files with the digest and size of a file
// on another disk, and disks whose decoded sectors have one digest (an IMD
// and a raw image of one disk are one disk). A few bytes a file and a disk
// are kept, so that a run of many disks stays small.
#pragma once

#include <cstdint>
#include <deque>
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

  // A digest's first 64 bits and the place of its disk among those added,
  // in 12 bytes; kept in pieces, so that the keys of many disks never
  // move as they grow.
#pragma pack(push, 4)
  struct Key {
    uint64_t digest;
    uint32_t disk;
  };
#pragma pack(pop)
  struct DiskKey {
    Key key;
    long number;
  };

 private:
  std::deque<Key> files_;
  std::deque<DiskKey> disks_;
  uint32_t added_ = 0;
  bool any_digest_ = false;
};

// The first 64 bits of the strongest digest in `d`; false where it has none.
bool DigestKey(const Digests& d, uint64_t& key);

}  // namespace details
