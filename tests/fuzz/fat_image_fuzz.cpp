// Fuzz target for the disk image reader: any bytes as an image, listed
// directory by directory (one level down) and every file read to its end.
// Whatever the bytes, the reader gives entries or an error number.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/files.h"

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
  uint64_t free_bytes = 0;
  volume->FreeSpace(free_bytes);
  constexpr uint8_t kAll = platform::attribute::kDirectory | platform::attribute::kHidden |
                           platform::attribute::kSystem | platform::attribute::kVolume;
  auto visit = [&](const platform::DosPath& dir, bool descend, auto& self) -> void {
    std::vector<platform::DirEntry> found;
    platform::DosPath pattern = dir;
    pattern.last = "*.*";
    if (volume->Search(pattern, kAll, found) != 0) return;
    for (const platform::DirEntry& entry : found) {
      std::string name = platform::FullName(entry);
      if (name == "." || name == "..") continue;
      platform::DosPath path = dir;
      if (entry.attributes & platform::attribute::kDirectory) {
        if (!descend) continue;
        path.directories.push_back(name);
        self(path, false, self);
        continue;
      }
      path.last = name;
      std::unique_ptr<platform::InputFile> file;
      if (volume->OpenInput(path, file) != 0) continue;
      uint8_t buffer[4096];
      for (int reads = 0; reads < 1024 && file->Read(buffer, sizeof buffer) > 0; ++reads) {
      }
    }
  };
  platform::DosPath root;
  root.absolute = true;
  visit(root, true, visit);
  return 0;
}
