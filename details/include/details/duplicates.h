// The copies among a run's disks: files with the digest and size of a file
// on another disk, and disks whose decoded sectors have one digest (an IMD
// and a raw image of one disk are one disk). A few bytes a file and a disk
// are kept, so that a run of many disks stays small.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "details/records.h"

namespace details {

class Duplicates {
 public:
  void Add(const DiskRecord& disk, const std::vector<EntryRecord>& entries);
  // Files (not empty, not deleted) that are copies of a file on another disk.
  uint64_t CopiedFiles() const;
  // The disks, by their numbers as shown, that hold the same sectors: one
  // list each set of copies, in the order of their first disk.
  std::vector<std::vector<std::string>> CopiedDisks() const;
  bool any_digest() const { return any_digest_; }

 private:
  struct Key {
    uint64_t digest;
    uint32_t disk;
  };
  std::vector<Key> files_, disks_;
  std::vector<std::string> numbers_;
  bool any_digest_ = false;
};

// The first 64 bits of the strongest digest in `d`; false where it has none.
bool DigestKey(const Digests& d, uint64_t& key);

}  // namespace details
