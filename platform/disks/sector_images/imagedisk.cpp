// ImageDisk (.IMD): a text header ended by 0x1A, then track records to the
// end of the file, each a 5-byte header, the sector numbering map, the
// optional cylinder and head maps and one data record per sector. A file
// cut short loses only the sectors from the cut on; a record that no
// ImageDisk file holds (a mode, a size or a sector type out of range) is
// damage of the file itself.
#include <algorithm>
#include <cstring>

#include "base/numbers.h"
#include "disks/sector_images/sector_images.h"
#include "platform/errors.h"

namespace platform {

bool IsImageDiskHeader(const uint8_t* head, size_t n) {
  return n >= 4 && std::memcmp(head, "IMD ", 4) == 0;
}

int DecodeImageDisk(const std::vector<uint8_t>& file, SectorArray& out, std::string& why) {
  const size_t size = file.size();
  if (!IsImageDiskHeader(file.data(), size)) {
    why = "its signature is not an ImageDisk signature";
    return kDiskMedia;
  }
  const void* mark = std::memchr(file.data(), 0x1A, size);
  if (mark == nullptr) {
    why = "its header has no end mark (byte 0x1A)";
    return kDiskMedia;
  }
  size_t p = static_cast<size_t>(static_cast<const uint8_t*>(mark) - file.data()) + 1;
  auto need = [&](size_t n) { return n <= size - p; };
  auto fail = [&](size_t at, const std::string& what) {
    why = "the track record at byte " + Thousands(at) + " " + what;
    return kDiskMedia;
  };
  const std::string cut_off = "is not in the file, which ends at byte " + Thousands(size);
  std::vector<TrackSector> sectors;
  uint64_t decoded = 0;
  bool cut = false;
  while (p < size && !cut) {
    size_t track = p;
    // Padding after the last track (0x1A to a block's end, as old transfers
    // leave it, or zeros) starts no track.
    if (std::all_of(file.begin() + static_cast<long>(p), file.end(),
                    [&](uint8_t b) { return b == file[p] && (b == 0x1A || b == 0x00); })) {
      break;
    }
    if (!need(5)) {
      cut = true;  // inside a track header: the track is not in the file
      break;
    }
    uint8_t mode = file[p], cylinder = file[p + 1], head = file[p + 2], count = file[p + 3],
            size_code = file[p + 4];
    p += 5;
    if (mode > 5) return fail(track, "has mode " + std::to_string(mode) + " (0 to 5 are known)");
    if ((head & 0x3E) != 0) {
      return fail(track, "has head byte " + std::to_string(head) + " (bits 1 to 5 are not used)");
    }
    if (count == 0) continue;
    if (size_code > 6) {
      return fail(track,
                  "has sector size code " + std::to_string(size_code) + " (0 to 6 are known)");
    }
    size_t sector_size = size_t{128} << size_code;
    if (!need(count)) {
      cut = true;
      break;
    }
    const uint8_t* numbers = &file[p];
    p += count;
    // The cylinder and head the sectors' IDs give, where they differ from
    // the track's (a 40-track disk stored on every other cylinder): the
    // sectors' place on the disk. A map the file's end cuts is not known.
    const uint8_t* maps[2] = {nullptr, nullptr};
    for (int m = 0; m < 2; ++m) {
      if ((head & (0x80 >> m)) == 0) continue;
      if (!need(count)) cut = true;
      if (cut) continue;
      maps[m] = &file[p];
      p += count;
    }
    for (int i = 0; i < count; ++i) {
      TrackSector s;
      s.cylinder = maps[0] ? maps[0][i] : cylinder;
      s.head = maps[1] ? maps[1][i] : head & 1;
      s.number = numbers[i];
      s.size_code = size_code;
      if (cut || !need(1)) {
        cut = true;
        s.why = cut_off;  // its place is known, its data is not in the file
        sectors.push_back(std::move(s));
        continue;
      }
      size_t record = p;
      uint8_t type = file[p++];
      if (type > 8) {
        why = "the sector record at byte " + Thousands(record) + " has type " +
              std::to_string(type) + " (0 to 8 are known)";
        return kDiskMedia;
      }
      if (type >= 5) {
        s.why = "was read with a data error (the image says so at byte " + Thousands(record) + ")";
      }
      if (type == 0) s.why = "has no data in the image (it could not be read when imaged)";
      if (type != 0) {
        if ((decoded += sector_size) > kLargestDecodedImage) {
          why = "it holds more sectors than any floppy";
          return kDiskMedia;
        }
        size_t take = type % 2 == 1 ? sector_size : 1;
        if (!need(take)) {
          cut = true;
          s.why = cut_off;
          sectors.push_back(std::move(s));
          continue;
        }
        s.has_data = true;
        if (type % 2 == 1) {
          s.data.assign(file.begin() + static_cast<long>(p),
                        file.begin() + static_cast<long>(p + sector_size));
        } else {
          s.data.assign(sector_size, file[p]);
        }
        p += take;
      }
      sectors.push_back(std::move(s));
    }
  }
  if (cut) out.past_end = cut_off;
  return LineariseTracks(sectors, out, why);
}

}  // namespace platform
