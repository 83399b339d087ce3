// CopyQM (.CQM): a 133-byte header whose bytes sum to 0, a comment, then the
// sectors of the stored cylinders in PC order, run-length encoded.
#include <algorithm>

#include "base/little_endian.h"
#include "base/numbers.h"
#include "disks/sector_images/sector_images.h"
#include "platform/errors.h"

namespace platform {

bool IsCopyQmHeader(const uint8_t* head, size_t n) {
  constexpr size_t kHeader = 133;
  if (n < kHeader || head[0] != 'C' || head[1] != 'Q' || head[2] != 0x14) return false;
  uint8_t sum = 0;  // the header's bytes sum to 0
  for (size_t i = 0; i < kHeader; ++i) sum = static_cast<uint8_t>(sum + head[i]);
  return sum == 0;
}

int DecodeCopyQm(const std::vector<uint8_t>& file, SectorArray& out, std::string& why) {
  constexpr size_t kHeader = 133;
  const size_t size = file.size();
  auto fail = [&](const std::string& what) {
    why = what;
    return kDiskMedia;
  };
  if (!IsCopyQmHeader(file.data(), size)) {
    return fail("its header's signature or check sum is not a CopyQM header's");
  }
  uint32_t sector_size = Le16(&file[0x03]);
  uint32_t per_track = Le16(&file[0x10]);
  uint32_t heads = Le16(&file[0x12]);
  uint32_t used = file[0x5A], total = file[0x5B];
  size_t comment = Le16(&file[0x6F]);
  if (sector_size != SectorArray::kSectorSize) {
    return fail("its header gives sectors of " + Thousands(sector_size) +
                " bytes, not the 512 of a PC disk");
  }
  if (per_track < 1 || per_track > 255 || heads < 1 || heads > 2) {
    return fail("its header gives " + std::to_string(per_track) + " sectors a track and " +
                std::to_string(heads) + " heads");
  }
  if (total < 1 || used > total) {
    return fail("its header gives " + std::to_string(used) + " cylinders used of " +
                std::to_string(total));
  }
  uint64_t cylinder_bytes = uint64_t{per_track} * heads * sector_size;
  uint64_t image = total * cylinder_bytes;
  if (image > kLargestDecodedImage) return fail("its header gives a disk larger than any floppy");
  if (comment > size - kHeader) return fail("its comment is not in the file");
  size_t p = kHeader + comment;
  const uint64_t want = used * cylinder_bytes;
  out.bytes.clear();
  out.bytes.reserve(static_cast<size_t>(image));
  while (p < size && out.bytes.size() < want) {
    size_t run_at = p;
    if (size - p < 2) break;  // cut inside a run's length
    auto run = static_cast<int16_t>(Le16(&file[p]));
    p += 2;
    auto over = [&](size_t n) {
      return fail("the run at byte " + Thousands(run_at) + " of " + Thousands(n) +
                  " bytes goes past the cylinders the header gives");
    };
    if (run > 0) {
      auto n = static_cast<size_t>(run);
      if (out.bytes.size() + n > want) return over(n);
      n = std::min(n, size - p);  // a run the file's end cuts: what is there of it is kept
      out.bytes.insert(out.bytes.end(), file.begin() + static_cast<long>(p),
                       file.begin() + static_cast<long>(p + n));
      p += n;
    } else if (run < 0) {
      auto n = static_cast<size_t>(-static_cast<int32_t>(run));
      if (out.bytes.size() + n > want) return over(n);
      if (p >= size) break;
      out.bytes.insert(out.bytes.end(), n, file[p++]);
    }
  }
  size_t stored = out.bytes.size();
  out.bytes.resize(static_cast<size_t>(image), 0);
  out.heads = static_cast<int>(heads);
  out.per_track = static_cast<int>(per_track);
  // Sectors the data ended before are not in the file; the cylinders that
  // were never stored hold no data of the file system.
  const std::string cut_off = "is not in the file, which ends at byte " + Thousands(size);
  for (size_t s = stored / sector_size; s < want / sector_size; ++s) {
    size_t track = s / per_track;
    out.MarkDamaged(s, static_cast<int>(track / heads), static_cast<int>(track % heads),
                    static_cast<int>(s % per_track + 1), cut_off);
  }
  return kOk;
}

}  // namespace platform
