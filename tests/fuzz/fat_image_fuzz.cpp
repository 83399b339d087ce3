// Fuzz target for the disk image reader: any bytes as an image, listed
// directory by directory (one level down) and every file read to its end.
// Whatever the bytes, the reader gives entries or an error number.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "visit_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = ::memfd_create("image", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, data, size) != static_cast<ssize_t>(size)) {
    ::close(fd);
    return 0;
  }
  std::unique_ptr<platform::Volume> volume;
  int e = platform::OpenFatVolumeOn(fd, volume);
  if (e != 0) {
    if (e != 71 && e != 72) std::abort();
    return 0;
  }
  VisitVolume(*volume);
  return 0;
}
