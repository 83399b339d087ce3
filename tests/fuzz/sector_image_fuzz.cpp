// Fuzz target for one reader of sector images (ImageDisk, Teledisk, CopyQM,
// DiskCopy 4.2 or SaveDskF, chosen when built with FUZZ_FORMAT): any bytes
// as such a file, decoded, and when it decodes, read as a FAT volume through
// and through.
// Whatever the bytes, the reader gives a sector array or 72 with its reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "disks/bytes/disk_bytes.h"
#include "disks/sector_images/sector_images.h"
#include "visit_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  platform::SectorArray sectors;
  std::string why;
  int e = platform::FUZZ_FORMAT(file, sectors, why);
  if (e != 0) {
    if (e != 72 || why.empty()) std::abort();  // a failure always says why
    return 0;
  }
  if (sectors.bytes.size() > platform::kLargestDecodedImage) std::abort();
  std::unique_ptr<platform::Volume> volume;
  if (platform::OpenFatVolumeOnBytes(platform::MemoryBytes(std::move(sectors)), volume) == 0) {
    VisitVolume(*volume);
  }
  return 0;
}
