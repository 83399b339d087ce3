// Fuzz target for one reader of track and flux images (chosen when built
// with FUZZ_OPENER): any bytes as such a file, opened, every sector of the
// disk read, and the disk read as a FAT volume through and through. A KryoFlux
// stream is the one file of a folder's track 0. Whatever the bytes, the
// reader gives a disk or 72 with its reason, and each sector its bytes or
// 72 with its reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "disks/bytes/disk_bytes.h"
#include "disks/tracks/track_formats.h"
#include "visit_volume.h"

namespace platform {
namespace {

[[maybe_unused]] int OpenStream(std::unique_ptr<DiskBytes> file, std::unique_ptr<DiskBytes>& disk,
                                std::string& why) {
  std::vector<StreamFile> files;
  files.push_back({"disk/track00.0.raw", std::move(file)});
  return OpenKryoFluxStreams(std::move(files), disk, why);
}

}  // namespace
}  // namespace platform

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::SectorArray file{std::vector<uint8_t>(data, data + size), {}, "is not in the file"};
  std::unique_ptr<platform::DiskBytes> disk;
  std::string why;
  int e = platform::FUZZ_OPENER(platform::MemoryBytes(std::move(file)), disk, why);
  if (e != 0) {
    if (e != 72 || why.empty()) std::abort();  // a failure always says why
    return 0;
  }
  uint8_t sector[512];
  for (uint64_t at = 0; at + sizeof sector <= disk->Size(); at += sizeof sector) {
    std::string failure;
    int r = disk->ReadAt(at, sector, sizeof sector, &failure);
    if (r != 0 && (r != 72 || failure.empty())) std::abort();
  }
  std::unique_ptr<platform::Volume> volume;
  if (platform::OpenFatVolumeOnBytes(std::move(disk), volume) == 0) VisitVolume(*volume);
  return 0;
}
