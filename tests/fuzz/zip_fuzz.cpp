// Fuzz target for the archive readers (a plain zip's central directory and
// the lazy unpacking of its entries, and libarchive behind them for every
// other archive): any bytes as an archive given as a disk, opened, and each
// of its images read to its end.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disks/containers/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = ::memfd_create("archive", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, data, size) == static_cast<ssize_t>(size)) {
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::vector<platform::ArchiveImage> images;
    std::vector<std::string> passed_over;
    int own = ::dup(fd);
    if (own >= 0 && !platform::OpenArchive(path, platform::FileBytes(own), images, passed_over)) {
      for (platform::ArchiveImage& image : images) {
        uint8_t buffer[4096];
        platform::DiskBytes& bytes = *image.bytes;
        for (uint64_t at = 0; at < bytes.Size() && at < (8u << 20); at += sizeof buffer) {
          size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, bytes.Size() - at));
          if (bytes.ReadAt(at, buffer, n) != 0) break;
        }
      }
    }
  }
  ::close(fd);
  return 0;
}
