// Fuzz target for the zip reader (the central directory and the lazy
// unpacking of entries, and libarchive behind it for what is not a plain
// zip): any bytes as an archive given as a disk, its images listed and each
// read to its end.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = ::memfd_create("archive", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, data, size) == static_cast<ssize_t>(size)) {
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::vector<std::string> images, passed_over;
    if (platform::ListArchiveImages(path, images, passed_over).empty()) {
      for (const std::string& name : images) {
        std::unique_ptr<platform::DiskBytes> bytes = platform::OpenZipEntry(path, name);
        if (!bytes) continue;
        uint8_t buffer[4096];
        for (uint64_t at = 0; at < bytes->Size() && at < (8u << 20); at += sizeof buffer) {
          size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, bytes->Size() - at));
          if (bytes->ReadAt(at, buffer, n) != 0) break;
        }
      }
    }
  }
  ::close(fd);
  return 0;
}
