// A disk as a short chain: where its bytes come from (a file or device, a
// folder, an archive's entry, a partition), the reader of its format (none
// for a raw image), and the FAT volume on top. The start check turns each
// disk given into a small description of where it lies (a DiskLocation),
// and every disk is opened from it by one opener, whether by the start
// check, by the drive or by --check-sectors: nothing of a disk stays open or
// in memory once it is out of the drive.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disks/bytes/disk_bytes.h"
#include "disks/containers/archive.h"
#include "disks/fat/partitions.h"
#include "disks/formats.h"
#include "platform/disks.h"
#include "platform/files.h"

namespace platform {

// Where a disk given lies, as the start check found it.
struct DiskLocation {
  enum class Place {
    kLookAgain,       // a folder or a device: what it holds is looked at each time
    kFile,            // an image file
    kKryoFluxFolder,  // a folder of KryoFlux stream files
    kArchive,         // an image inside archives
  };
  Place place = Place::kLookAgain;
  const Format* format = nullptr;  // told at start; none: told when opened
  BytesWay image;                  // kArchive
  // kArchive: the stream files of a KryoFlux folder in it, each with its
  // name there.
  std::vector<std::pair<std::string, BytesWay>> streams;
  std::optional<Partition> partition;
  // One of the disks that a file holds one after another (a D88 file's):
  // its start and size in the file.
  std::optional<std::pair<uint64_t, uint64_t>> in_file;
  // The file given as the start check saw it, to tell a file put in its
  // place since.
  uint64_t size = 0;
  int64_t changed_ns = 0;
};

// What the opener gives: the disk's sectors, the format it was told as, the
// doubt of a reader that read it all the same (a checksum that does not
// match), or that it is a host folder.
struct OpenedSectors {
  std::unique_ptr<DiskBytes> sectors;
  const Format* format = nullptr;
  std::string doubt;
  bool host_folder = false;
  bool device = false;  // a device, read as it is
};

// The one opener below the FAT volume: the sectors of a disk given. Gives 0,
// or the error with why. `raw`,
// where given, is the disk's bytes as its location gives them (its partition
// taken), which the start check has open already.
int OpenDiskSectors(const DiskRef& disk, OpenedSectors& opened, DiskFailure& why,
                    std::unique_ptr<DiskBytes> raw = nullptr);

}  // namespace platform
