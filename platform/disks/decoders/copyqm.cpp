// CopyQM (.CQM): a 133-byte header whose bytes sum to 0, a comment, then the
// sectors of the stored cylinders in PC order, run-length encoded.
#include "base/little_endian.h"
#include "disks/decoders/sector_images.h"
#include "platform/errors.h"

namespace platform {

bool IsCopyQmHeader(const uint8_t* head, size_t n) {
  constexpr size_t kHeader = 133;
  if (n < kHeader || head[0] != 'C' || head[1] != 'Q' || head[2] != 0x14) return false;
  uint8_t sum = 0;  // the header's bytes sum to 0
  for (size_t i = 0; i < kHeader; ++i) sum = static_cast<uint8_t>(sum + head[i]);
  return sum == 0;
}

int DecodeCopyQm(const std::vector<uint8_t>& file, SectorArray& out) {
  constexpr size_t kHeader = 133;
  const size_t size = file.size();
  if (!IsCopyQmHeader(file.data(), size)) return kDiskMedia;
  uint32_t sector_size = Le16(&file[0x03]);
  uint32_t per_track = Le16(&file[0x10]);
  uint32_t heads = Le16(&file[0x12]);
  uint32_t used = file[0x5A], total = file[0x5B];
  size_t comment = Le16(&file[0x6F]);
  if (sector_size != SectorArray::kSectorSize) return kDiskMedia;  // PC order: 512-byte sectors
  if (per_track < 1 || per_track > 255 || heads < 1 || heads > 2) return kDiskMedia;
  if (total < 1 || used > total) return kDiskMedia;
  uint64_t cylinder_bytes = uint64_t{per_track} * heads * sector_size;
  uint64_t image = total * cylinder_bytes;
  if (image > kLargestDecodedImage) return kDiskMedia;
  if (comment > size - kHeader) return kDiskMedia;
  size_t p = kHeader + comment;
  const uint64_t want = used * cylinder_bytes;
  out.bytes.clear();
  out.bytes.reserve(static_cast<size_t>(image));
  while (p < size && out.bytes.size() < want) {
    if (size - p < 2) return kDiskMedia;
    auto run = static_cast<int16_t>(Le16(&file[p]));
    p += 2;
    if (run > 0) {
      auto n = static_cast<size_t>(run);
      if (n > size - p || out.bytes.size() + n > want) return kDiskMedia;
      out.bytes.insert(out.bytes.end(), file.begin() + static_cast<long>(p),
                       file.begin() + static_cast<long>(p + n));
      p += n;
    } else if (run < 0) {
      auto n = static_cast<size_t>(-static_cast<int32_t>(run));
      if (p >= size || out.bytes.size() + n > want) return kDiskMedia;
      out.bytes.insert(out.bytes.end(), n, file[p++]);
    }
  }
  size_t stored = out.bytes.size();
  out.bytes.resize(static_cast<size_t>(image), 0);
  // Sectors the data ended before are unreadable; the cylinders that were
  // never stored hold no data of the file system.
  size_t sectors = static_cast<size_t>(image / sector_size);
  out.bad.assign(sectors, false);
  for (size_t s = (stored + sector_size - 1) / sector_size; s < want / sector_size; ++s) {
    out.bad[s] = true;
  }
  if (stored % sector_size != 0) out.bad[stored / sector_size] = true;
  return kOk;
}

}  // namespace platform
