// The sectors of a track-based image in PC order: tracks by their physical
// cylinder and head, sectors by their ID number, the geometry from what the
// tracks hold.
#include <algorithm>
#include <map>
#include <tuple>

#include "base/numbers.h"
#include "disks/decoders/sector_images.h"
#include "platform/errors.h"

namespace platform {

int LineariseTracks(const std::vector<TrackSector>& sectors, SectorArray& out, std::string& why) {
  if (sectors.empty()) {
    why = "it holds no sector";
    return kDiskMedia;
  }
  // The first good copy of each sector wins, else its first copy; a track
  // (cylinder, head) counts once.
  std::map<std::tuple<int, int, int>, const TrackSector*> chosen;
  int cylinders = 0, heads = 1, first = 256;
  for (const TrackSector& s : sectors) {
    if (s.size_code != 2) {
      why = "its sectors of cylinder " + std::to_string(s.cylinder) + " are " +
            Thousands(size_t{128} << std::min(s.size_code, 16)) +
            " bytes, not the 512 of a PC disk";
      return kDiskMedia;
    }
    if (s.cylinder < 0 || s.cylinder > 255 || s.head < 0 || s.head > 1) {
      why = "it places a track at cylinder " + std::to_string(s.cylinder) + ", head " +
            std::to_string(s.head);
      return kDiskMedia;
    }
    auto key = std::make_tuple(s.cylinder, s.head, s.number);
    auto [it, fresh] = chosen.try_emplace(key, &s);
    if (!fresh && !it->second->good() && s.good()) it->second = &s;
    cylinders = std::max(cylinders, s.cylinder + 1);
    if (s.head == 1) heads = 2;
    first = std::min(first, s.number);
  }
  // Sectors a track: the most common (highest number - first + 1) of the
  // tracks read whole; a track the file's end cuts counts where it is the
  // only one.
  std::map<std::pair<int, int>, int> highest, highest_cut;
  for (const auto& [key, s] : chosen) {
    auto& h = (s->track_cut ? highest_cut : highest)[{std::get<0>(key), std::get<1>(key)}];
    h = std::max(h, std::get<2>(key));
  }
  if (highest.empty()) highest = highest_cut;
  std::map<int, int> votes;
  for (const auto& [track, h] : highest) ++votes[h - first + 1];
  int per_track = 0, best = 0;
  for (const auto& [count, n] : votes) {
    if (n > best) {
      best = n;
      per_track = count;
    }
  }
  uint64_t total = uint64_t(cylinders) * heads * per_track;
  if (total * SectorArray::kSectorSize > kLargestDecodedImage) {
    why = "it holds more sectors than any floppy";
    return kDiskMedia;
  }
  out.bytes.assign(total * SectorArray::kSectorSize, 0);
  out.heads = heads;
  out.per_track = per_track;
  out.first_number = first;
  std::vector<bool> placed(total, false);
  for (const auto& [key, s] : chosen) {
    auto [c, h, number] = key;
    if (number < first || number >= first + per_track) continue;  // a stray ID
    uint64_t index = (uint64_t(c) * heads + h) * per_track + (number - first);
    placed[index] = true;
    if (s->has_data) {
      if (s->data.size() != SectorArray::kSectorSize) {
        why = "a sector of cylinder " + std::to_string(c) + " holds " + Thousands(s->data.size()) +
              " bytes, not 512";
        return kDiskMedia;
      }
      std::copy(s->data.begin(), s->data.end(),
                out.bytes.begin() + static_cast<long>(index * SectorArray::kSectorSize));
    }
    if (!s->why.empty()) {
      out.MarkDamaged(index, c, h, number, s->why);
    } else if (!s->has_data && !s->unused) {
      out.MarkDamaged(index, c, h, number, "has no data in the image");
    }
  }
  // A sector no track holds is missing.
  for (uint64_t index = 0; index < total; ++index) {
    if (placed[index]) continue;
    int number = first + static_cast<int>(index % per_track);
    int h = static_cast<int>(index / per_track % heads);
    int c = static_cast<int>(index / per_track / heads);
    out.MarkDamaged(index, c, h, number,
                    out.past_end.empty() ? "is not in the image" : out.past_end);
  }
  return kOk;
}

}  // namespace platform
