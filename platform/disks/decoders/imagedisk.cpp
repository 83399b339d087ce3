// ImageDisk (.IMD): a text header ended by 0x1A, then track records to the
// end of the file, each a 5-byte header, the sector numbering map, the
// optional cylinder and head maps and one data record per sector.
#include <cstring>

#include "disks/decoders/sector_images.h"
#include "platform/errors.h"

namespace platform {

int DecodeImageDisk(const std::vector<uint8_t>& file, SectorArray& out) {
  const size_t size = file.size();
  if (size < 4 || std::memcmp(file.data(), "IMD ", 4) != 0) return kDiskMedia;
  const void* mark = std::memchr(file.data(), 0x1A, size);
  if (mark == nullptr) return kDiskMedia;
  size_t p = static_cast<size_t>(static_cast<const uint8_t*>(mark) - file.data()) + 1;
  auto need = [&](size_t n) { return n <= size - p; };
  std::vector<TrackSector> sectors;
  uint64_t decoded = 0;
  while (p < size) {
    if (!need(5)) return kDiskMedia;
    uint8_t mode = file[p], cylinder = file[p + 1], head = file[p + 2], count = file[p + 3],
            size_code = file[p + 4];
    p += 5;
    if (mode > 5 || (head & 0x3E) != 0) return kDiskMedia;
    if (count == 0) continue;
    if (size_code > 6) return kDiskMedia;
    size_t sector_size = size_t{128} << size_code;
    if (!need(count)) return kDiskMedia;
    const uint8_t* numbers = &file[p];
    p += count;
    for (uint8_t map : {uint8_t(0x80), uint8_t(0x40)}) {
      if (head & map) {
        if (!need(count)) return kDiskMedia;
        p += count;  // ID values: sectors are placed by the physical ones
      }
    }
    for (int i = 0; i < count; ++i) {
      if (!need(1)) return kDiskMedia;
      uint8_t type = file[p++];
      if (type > 8) return kDiskMedia;
      TrackSector s;
      s.cylinder = cylinder;
      s.head = head & 1;
      s.number = numbers[i];
      s.size_code = size_code;
      s.damaged = type >= 5;
      if (type != 0) {
        if ((decoded += sector_size) > kLargestDecodedImage) return kDiskMedia;
        s.has_data = true;
        if (type % 2 == 1) {
          if (!need(sector_size)) return kDiskMedia;
          s.data.assign(file.begin() + static_cast<long>(p),
                        file.begin() + static_cast<long>(p + sector_size));
          p += sector_size;
        } else {
          if (!need(1)) return kDiskMedia;
          s.data.assign(sector_size, file[p++]);
        }
      }
      sectors.push_back(std::move(s));
    }
  }
  return LineariseTracks(sectors, out);
}

}  // namespace platform
