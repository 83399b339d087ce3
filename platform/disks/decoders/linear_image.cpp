// The sectors of a track-based image in PC order: tracks by their physical
// cylinder and head, sectors by their ID number, the geometry from what the
// tracks hold.
#include <algorithm>
#include <map>
#include <tuple>

#include "disks/decoders/sector_images.h"
#include "platform/errors.h"

namespace platform {

int LineariseTracks(const std::vector<TrackSector>& sectors, SectorArray& out) {
  if (sectors.empty()) return kDiskMedia;
  // The first copy of each sector that has data and no error wins; a track
  // (cylinder, head) counts once.
  std::map<std::tuple<int, int, int>, const TrackSector*> chosen;
  int cylinders = 0, heads = 1, first = 256;
  for (const TrackSector& s : sectors) {
    if (s.size_code != 2) return kDiskMedia;  // PC order needs 512-byte sectors
    if (s.cylinder < 0 || s.cylinder > 255 || s.head < 0 || s.head > 1) return kDiskMedia;
    auto key = std::make_tuple(s.cylinder, s.head, s.number);
    auto [it, fresh] = chosen.try_emplace(key, &s);
    if (!fresh && (!it->second->has_data || it->second->damaged) && s.has_data && !s.damaged) {
      it->second = &s;
    }
    cylinders = std::max(cylinders, s.cylinder + 1);
    if (s.head == 1) heads = 2;
    first = std::min(first, s.number);
  }
  // Sectors a track: the most common (highest number - first + 1).
  std::map<std::pair<int, int>, int> highest;
  for (const auto& [key, s] : chosen) {
    auto& h = highest[{std::get<0>(key), std::get<1>(key)}];
    h = std::max(h, std::get<2>(key));
  }
  std::map<int, int> votes;
  for (const auto& [track, h] : highest) ++votes[h - first + 1];
  int per_track = 0, best = 0;
  for (const auto& [count, n] : votes) {
    if (n > best) {
      best = n;
      per_track = count;
    }
  }
  if (per_track <= 0) return kDiskMedia;
  uint64_t total = uint64_t(cylinders) * heads * per_track;
  if (total * SectorArray::kSectorSize > kLargestDecodedImage) return kDiskMedia;
  out.bytes.assign(total * SectorArray::kSectorSize, 0);
  out.bad.assign(total, true);  // missing until a sector is placed
  for (const auto& [key, s] : chosen) {
    auto [c, h, number] = key;
    if (number < first || number >= first + per_track) continue;  // a stray ID
    uint64_t index = (uint64_t(c) * heads + h) * per_track + (number - first);
    if (s->has_data) {
      if (s->data.size() != SectorArray::kSectorSize) return kDiskMedia;
      std::copy(s->data.begin(), s->data.end(),
                out.bytes.begin() + static_cast<long>(index * SectorArray::kSectorSize));
    }
    out.bad[index] = s->has_data ? s->damaged : s->counts_as_missing;
  }
  return kOk;
}

}  // namespace platform
