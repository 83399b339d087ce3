// D88 (.d88, .d77, .1dd: PC-88, PC-98, FM-7 and MSX disks): a disk header
// of 0x2B0 bytes (its name, write protection, media type, its size in bytes
// with the header, and a table of the tracks' offsets from the disk's
// start), then the tracks, each its sectors back to back, every sector a
// 16-byte header (the cylinder, head, number and size code of its ID, the
// sectors of its track, density, data mark, the controller's status, the
// bytes of data that follow) and its data. All numbers are little-endian.
// Disks may follow one another in one file, each of the size its header
// gives. A sector is placed by its ID; a status other than none is damage,
// with its reason, the sector's data kept where the image holds it.
#include <algorithm>
#include <cstdio>
#include <map>

#include "base/little_endian.h"
#include "base/numbers.h"
#include "disks/sector_images/sector_images.h"
#include "platform/errors.h"

namespace platform {
namespace {

constexpr size_t kHeader = 0x2B0, kTable = 0x20, kMostTracks = 164;
constexpr size_t kSectorHeader = 16;

bool Absent(uint32_t offset, uint64_t disk) {
  return offset == 0 || offset == 0xFFFFFFFF || offset >= disk;
}

// The tracks of the table: as many entries as lie before the first track
// (164 at most, 160 where the first track starts at 0x2A0).
size_t TableEntries(const uint8_t* h, uint64_t disk) {
  uint64_t lowest = disk;
  for (size_t i = 0; i < kMostTracks; ++i) {
    uint32_t offset = Le32(h + kTable + 4 * i);
    if (!Absent(offset, disk) && offset >= kTable) lowest = std::min<uint64_t>(lowest, offset);
  }
  return static_cast<size_t>(std::min<uint64_t>(kMostTracks, (lowest - kTable) / 4));
}

// The words of a sector's status byte, the controller's code, as the rest
// of a sentence about it; "" for none.
std::string StatusWords(uint8_t status, size_t at) {
  const char* what = nullptr;
  switch (status) {
    case 0x00:
    case 0x10:  // a deleted data mark, read whole
      return "";
    case 0xA0:
      what = "a CRC error in its ID field";
      break;
    case 0xB0:
      what = "a CRC error in its data";
      break;
    case 0xC0:
      what = "no data found";
      break;
    case 0xE0:
      what = "no ID address mark";
      break;
    case 0xF0:
      what = "no data address mark";
      break;
    default:
      what = "an error";
  }
  char code[8];
  std::snprintf(code, sizeof code, "0x%02X", status);
  return std::string("was read with ") + what + " (the image's status " + code + " at byte " +
         Thousands(at) + ")";
}

}  // namespace

bool IsD88Header(const uint8_t* h, size_t n, uint64_t size) {
  if (n < kHeader || size < kHeader) return false;
  if (h[0x1A] != 0x00 && h[0x1A] != 0x10) return false;
  if (h[0x1B] != 0x00 && h[0x1B] != 0x10 && h[0x1B] != 0x20 && h[0x1B] != 0x30 && h[0x1B] != 0x40)
    return false;
  uint64_t disk = Le32(h + 0x1C);
  if (disk < kHeader) return false;
  // Every track the table gives lies in the disk, past the table; the
  // first one starts where the table ends, at 0x2A0 or 0x2B0 as a rule.
  size_t entries = TableEntries(h, disk);
  if (entries < 160) return false;
  size_t tracks = 0;
  for (size_t i = 0; i < entries; ++i) {
    uint32_t offset = Le32(h + kTable + 4 * i);
    if (offset == 0 || offset == 0xFFFFFFFF) continue;
    if (offset < kTable + 4 * entries || offset >= disk) return false;
    ++tracks;
  }
  return tracks > 0;
}

bool D88DiskSize(const uint8_t* h, size_t n, uint64_t rest, uint64_t& size) {
  if (n < kHeader || rest < kHeader || !IsD88Header(h, n, rest)) return false;
  size = std::min<uint64_t>(Le32(h + 0x1C), rest);  // a disk the file's end cuts ends there
  return true;
}

int DecodeD88(const std::vector<uint8_t>& file, SectorArray& out, std::string& why) {
  const uint8_t* h = file.data();
  const uint64_t size = file.size();
  if (size < kHeader || !IsD88Header(h, size, size)) {
    why = "its header is not a D88 disk's";
    return kDiskMedia;
  }
  const uint64_t disk = Le32(h + 0x1C);
  const uint64_t end = std::min(disk, size);  // the disk's bytes in the file
  const bool short_file = disk > size;        // a file its end cuts
  const std::string cut_off = "is not in the file, which ends at byte " + Thousands(size);
  // The tracks by their start: each ends where the next begins, or at the
  // disk's end.
  std::map<uint64_t, size_t> starts;
  size_t entries = TableEntries(h, disk);
  for (size_t i = 0; i < entries; ++i) {
    uint32_t offset = Le32(h + kTable + 4 * i);
    if (!Absent(offset, disk) && offset >= kTable + 4 * entries) starts.try_emplace(offset, i);
  }
  std::vector<TrackSector> sectors;
  std::map<int, int> codes;  // the sectors of each size code
  uint64_t decoded = 0;
  bool cut = false;
  for (auto it = starts.begin(); it != starts.end(); ++it) {
    auto next = std::next(it);
    uint64_t p = it->first, stop = next == starts.end() ? end : std::min(next->first, end);
    const bool cut_here = short_file && stop == end;  // the track runs to the file's end
    if (p >= size) {
      cut = true;  // the track is not in the file: its sectors are missing
      continue;
    }
    size_t count = 0;
    for (size_t k = 0; k == 0 || k < count; ++k) {
      if (stop - std::min(stop, p) < kSectorHeader) {
        if (cut_here) cut = true;  // a sector header the file's end cuts
        break;
      }
      const uint8_t* s = h + p;
      if (k == 0) {
        count = Le16(s + 4);
        if (count == 0x1000) count = 0x10;  // as one converter wrote it
        count = std::min<size_t>(count, 256);
        if (count == 0) break;
      }
      TrackSector sector;
      sector.cylinder = s[0];
      sector.head = s[1];
      sector.number = s[2];
      sector.size_code = std::min<int>(s[3], 7);
      size_t data = Le16(s + 14);
      size_t at = static_cast<size_t>(p);
      p += kSectorHeader;
      sector.why = StatusWords(s[8], at + 8);
      size_t wanted = size_t{128} << sector.size_code;
      if (data > stop - p) {
        // The data runs past its track: cut by the file's end, or by the
        // next track of a damaged table.
        sector.why = cut_here ? cut_off
                              : "is cut short in the image: its data at byte " + Thousands(p) +
                                    " runs past its track's end";
        cut = cut || cut_here;
        sectors.push_back(std::move(sector));
        break;
      }
      if (data == wanted) {
        if ((decoded += data) > kLargestDecodedImage) {
          why = "it holds more sectors than any floppy";
          return kDiskMedia;
        }
        sector.has_data = true;
        sector.data.assign(file.begin() + static_cast<long>(p),
                           file.begin() + static_cast<long>(p + data));
      } else if (sector.why.empty()) {
        sector.why = data == 0
                         ? "has no data in the image"
                         : "holds " + Thousands(data) + " bytes in the image (at byte " +
                               Thousands(p) + "), not the " + Thousands(wanted) + " its ID gives";
      }
      p += data;
      ++codes[sector.size_code];
      sectors.push_back(std::move(sector));
    }
  }
  if (sectors.empty()) {
    why = "it holds no sector";
    return kDiskMedia;
  }
  // The disk's sector size: that of most of its sectors (the smaller of two
  // as common).
  int code = 2, most = 0;
  for (const auto& [c, n] : codes) {
    if (n > most) most = n, code = c;
  }
  // Sectors of another size than the disk's (a track of another format)
  // take no place.
  std::vector<TrackSector> kept;
  for (TrackSector& s : sectors) {
    if (s.size_code == code) kept.push_back(std::move(s));
  }
  if (code < 2) {
    why = "its sectors are " + Thousands(size_t{128} << code) +
          " bytes, fewer than the 512 of a FAT disk";
    return kDiskMedia;
  }
  if (cut) out.past_end = cut_off;
  return LineariseTracks(kept, out, why, code);
}

}  // namespace platform
