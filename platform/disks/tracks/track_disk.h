// The disk of a track or flux image as the linear array of 512-byte
// sectors the FAT reader reads, in PC order (cylinder, head, sector number
// as the IDs say). A track is decoded when a sector of it is first read,
// and its sectors kept; the geometry comes from the boot sector's
// parameter block and the IDs of the first tracks.
#pragma once

#include <memory>
#include <string>

#include "disks/bytes/disk_bytes.h"
#include "disks/tracks/track_image.h"

namespace platform {

// Gives 0 and the disk, or 72 with why no disk can be read from the image
// ("no track of it holds a sector").
int OpenTrackDisk(std::unique_ptr<TrackImage> image, std::unique_ptr<DiskBytes>& disk,
                  std::string& why);

}  // namespace platform
