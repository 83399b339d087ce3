// Fuzz target for one reader of sector images (ImageDisk, Teledisk, CopyQM,
// DiskCopy 4.2, SaveDskF, Atari MSA, D88 or PC-98 FDI, chosen when built
// with FUZZ_FORMAT): any bytes as such a file, decoded, and when it decodes,
// read as a FAT volume through and through. A D88 file's disks after its
// first are each decoded as well.
// Whatever the bytes, the reader gives a sector array or 72 with its reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "disks/bytes/disk_bytes.h"
#include "disks/sector_images/sector_images.h"
#include "visit_volume.h"

namespace {

// Does the reader's file hold disks one after another (D88)?
template <auto decode>
struct SeveralDisks : std::false_type {};
template <>
struct SeveralDisks<platform::DecodeD88> : std::true_type {};

void Decode(const std::vector<uint8_t>& file) {
  platform::SectorArray sectors;
  std::string why;
  int e = platform::FUZZ_FORMAT(file, sectors, why);
  if (e != 0) {
    if (e != 72 || why.empty()) std::abort();  // a failure always says why
    return;
  }
  if (sectors.bytes.size() > platform::kLargestDecodedImage) std::abort();
  std::unique_ptr<platform::Volume> volume;
  if (platform::OpenFatVolumeOnBytes(platform::MemoryBytes(std::move(sectors)), volume) == 0) {
    VisitVolume(*volume);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  Decode(file);
  if constexpr (SeveralDisks<platform::FUZZ_FORMAT>::value) {
    uint64_t at = 0, disk = 0;
    while (platform::D88DiskSize(data + at, size - at, size - at, disk)) {
      if (at != 0) Decode(std::vector<uint8_t>(data + at, data + at + disk));
      at += disk;
    }
  }
  return 0;
}
