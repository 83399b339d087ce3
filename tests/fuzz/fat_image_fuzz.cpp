// Fuzz target for the disk image reader: any bytes as an image, listed
// directory by directory (one level down) and every file read to its end,
// and as a hard disk, each partition of its table the same. Whatever the
// bytes, the reader gives entries or an error number.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "disks/fat/partitions.h"
#include "visit_volume.h"

namespace {

void Visit(std::unique_ptr<platform::DiskBytes> bytes) {
  std::unique_ptr<platform::Volume> volume;
  std::string why;
  int e = platform::OpenFatVolumeOnBytes(std::move(bytes), volume, &why);
  if (e != 0) {
    if ((e != 71 && e != 72) || (e == 72 && why.empty())) std::abort();  // 72 says why
    return;
  }
  VisitVolume(*volume);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = ::memfd_create("image", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, data, size) != static_cast<ssize_t>(size)) {
    ::close(fd);
    return 0;
  }
  std::shared_ptr<platform::DiskBytes> disk = platform::FileBytes(::dup(fd));
  Visit(platform::FileBytes(fd));
  uint8_t boot[512];
  if (disk->Size() >= sizeof boot && disk->ReadAt(0, boot, sizeof boot) == 0 &&
      platform::IsPartitioned(boot)) {
    for (const platform::Partition& part : platform::ReadPartitions(*disk, boot)) {
      Visit(platform::PartitionBytes(disk, part));
    }
  }
  return 0;
}
