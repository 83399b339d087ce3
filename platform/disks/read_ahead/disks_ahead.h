// The drive's read-ahead: the disks after the one in drive B: opened on
// other threads through the one opener while the flow catalogues it, each
// handed to the drive when it goes in.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "disks/read_ahead/read_ahead.h"
#include "platform/disks.h"

namespace platform {

// How many disks may be open at once within the process's limit of open
// files: each may hold kDescriptorsADisk while it is opened and checked,
// and kDescriptorsKept stay free for the run's own files. At most `jobs`,
// and at least 1.
size_t JobsWithinDescriptors(size_t jobs);
constexpr size_t kDescriptorsADisk = 4;
constexpr size_t kDescriptorsKept = 16;

// What the one opener gave for a disk.
struct DiskOpening {
  int error = 0;
  OpenedDisk opened;
  DiskFailure why;
};

class DisksAhead {
 public:
  // `disks` outlives it. With `jobs` N, the disk in the drive and up to
  // N - 1 after it are open at once.
  DisksAhead(const std::vector<DiskRef>& disks, size_t jobs);
  ~DisksAhead();

  // The opening of the disk at `place` when it was opened ahead; none for
  // the drive to open it itself (the first disk that goes in, a disk whose
  // medium may be changed, one taken already). The first call starts the
  // reading ahead of the disks after `place`.
  std::optional<DiskOpening> Take(size_t place);

 private:
  const std::vector<DiskRef>& disks_;
  size_t jobs_;
  bool started_ = false;
  size_t first_ = 0;  // the first disk read ahead
  std::unique_ptr<ReadAhead<DiskOpening>> ahead_;
};

}  // namespace platform
