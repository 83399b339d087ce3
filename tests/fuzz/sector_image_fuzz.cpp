// Fuzz target for one reader of sector images (ImageDisk, Teledisk or
// CopyQM, chosen when built with FUZZ_FORMAT): any bytes as such a file,
// decoded, and when it decodes, read as a FAT volume through and through.
// Whatever the bytes, the reader gives a sector array or 72.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "disks/decoders/sector_images.h"
#include "disks/sources/disk_bytes.h"
#include "visit_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  platform::SectorArray sectors;
  int e = platform::DecodeSectorImage(platform::ImageFormat::FUZZ_FORMAT, file, sectors);
  if (e != 0) {
    if (e != 72) std::abort();
    return 0;
  }
  if (sectors.bytes.size() > platform::kLargestDecodedImage) std::abort();
  std::unique_ptr<platform::Volume> volume;
  if (platform::OpenFatVolumeOnBytes(platform::MemoryBytes(std::move(sectors)), volume) == 0) {
    VisitVolume(*volume);
  }
  return 0;
}
