// Fuzz target for the reader of VHD disks: any bytes as a VHD file, opened,
// the sectors of its first 4 MiB and its last read, and the disk read as a
// FAT volume through and through. Whatever the bytes, the reader gives a
// disk or 72 with its reason, and each sector its bytes or 72 with its
// reason; a disk of any size costs no more than its table of blocks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "disks/bytes/disk_bytes.h"
#include "disks/bytes/vhd.h"
#include "visit_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::SectorArray file{std::vector<uint8_t>(data, data + size), {}, "is not in the file"};
  std::unique_ptr<platform::DiskBytes> disk;
  std::string why;
  int e = platform::OpenVhd(platform::MemoryBytes(std::move(file)), disk, why);
  if (e != 0) {
    if (e != 72 || why.empty()) std::abort();  // a failure always says why
    return 0;
  }
  uint8_t sector[512];
  auto read = [&](uint64_t at) {
    std::string failure;
    int r = disk->ReadAt(at, sector, sizeof sector, &failure);
    if (r != 0 && (r != 72 || failure.empty())) std::abort();
  };
  for (uint64_t at = 0; at + sizeof sector <= disk->Size() && at < (4u << 20);
       at += sizeof sector) {
    read(at);
  }
  if (disk->Size() >= sizeof sector) read(disk->Size() - sizeof sector);
  std::unique_ptr<platform::Volume> volume;
  if (platform::OpenFatVolumeOnBytes(std::move(disk), volume) == 0) VisitVolume(*volume);
  return 0;
}
