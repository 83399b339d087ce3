// A disk as a short chain: where its bytes come from (a file or device, an
// archive's entry), the decoder of its format (none for a raw image), and
// the FAT volume on top. The start check builds each disk once through
// here, and the drive takes the disk it built.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "disks/bytes/disk_bytes.h"
#include "platform/disks.h"
#include "platform/files.h"

namespace platform {

// The volume of a disk image from any source, told by the table of formats
// and decoded when it is a sector image. Gives 0 (with, in `why`, the doubt
// of a decoder that read the image all the same: "is a DiskCopy 4.2 image
// read as it is, though its data checksum is ..."), or the error with why in
// words for the user after the image's name ("is not a disk image that can
// be read: no FAT file system in it", "is an ImageDisk image that cannot be
// read: ...").
int OpenImage(std::unique_ptr<DiskBytes> bytes, std::unique_ptr<Volume>& volume, std::string& why);

// Adds to `disks` the disk that an image's bytes hold, opened, or the disks
// of its FAT partitions, each as one disk of the set ("partition 5" in
// `entry`); `notes` names the partitions of other kinds. Gives "" or why
// the image cannot be read, in the words of a refusal.
std::string AddDisk(const DiskRef& ref, std::unique_ptr<DiskBytes> bytes,
                    std::vector<DiskRef>& disks, std::vector<std::string>& notes);

}  // namespace platform
