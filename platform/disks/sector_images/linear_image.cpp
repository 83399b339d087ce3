// The sectors of a track-based image in PC order: each sector at the
// cylinder and head its ID gives and by its ID number, in the geometry the
// boot sector's parameter block gives (or, without one, the geometry of
// what the tracks hold). Sectors outside that geometry are stray: they take
// no place and move no other sector.
#include <algorithm>
#include <map>
#include <tuple>

#include "base/numbers.h"
#include "disks/fat/boot_sector.h"
#include "disks/sector_images/sector_images.h"
#include "platform/errors.h"

namespace platform {
namespace {

// A copy of a sector with data whole beats one read with an error, which
// beats one without data.
int Worth(const TrackSector& s) {
  return s.good() ? 2 : s.has_data ? 1 : 0;
}

struct Geometry {
  int cylinders = 0, heads = 1, per_track = 0, first = 1;
  // 2: cylinder c of the disk is stored as cylinder 2c (and no sector of
  // it lies on an odd one).
  int step = 1;
  bool Holds(int cylinder, int head, int number) const {
    return cylinder / step < cylinders && head < heads && number >= first &&
           number < first + per_track;
  }
};

// The parameter block of a boot sector whose fields fit a floppy of sectors
// of `size` bytes, of no more than the largest image decoded.
bool ParameterBlock(const std::vector<uint8_t>& boot, size_t size, Geometry& g) {
  BootParameters p;
  if (boot.size() < SectorArray::kSectorSize || !ReadBootParameters(boot.data(), p) ||
      p.bytes_per_sector != size || p.sectors_per_track < 1 || p.sectors_per_track > 63 ||
      p.heads < 1 || p.heads > 2) {
    return false;
  }
  uint64_t per_cylinder = uint64_t{p.sectors_per_track} * p.heads;
  uint64_t cylinders = (p.total_sectors + per_cylinder - 1) / per_cylinder;
  if (cylinders * per_cylinder * size > kLargestDecodedImage) return false;
  g.per_track = static_cast<int>(p.sectors_per_track);
  g.heads = static_cast<int>(p.heads);
  g.cylinders = static_cast<int>(cylinders);
  return true;
}

// The copy of a place kept, and whether two good copies of it differ.
struct Kept {
  const TrackSector* copy;
  bool conflict = false;
  bool good() const { return copy->good() && !conflict; }
};
using Chosen = std::map<std::tuple<int, int, int>, Kept>;

// Keeps the copy of a place worth most, the first of those worth as much;
// two good copies that differ leave the place unreadable, whatever copies
// come after them.
void Keep(Kept& kept, const TrackSector& s) {
  if (kept.conflict) return;
  if (kept.copy->good() && s.good()) {
    kept.conflict = kept.copy->data != s.data;
  } else if (Worth(s) > Worth(*kept.copy)) {
    kept.copy = &s;
  }
}

// The geometry of what the tracks hold, for a disk whose boot sector gives
// none: the cylinders and heads seen; numbers from the lowest number most
// tracks start with (the lower of two as common), so that a stray number
// below the others on a few tracks moves no sector; and the most common
// (highest number - first + 1) of the tracks read whole (a track the
// file's end cuts counts where it is the only one).
Geometry FromTracks(const Chosen& chosen) {
  Geometry g;
  std::map<std::pair<int, int>, int> lowest;
  for (const auto& [key, s] : chosen) {
    auto [c, h, number] = key;
    g.cylinders = std::max(g.cylinders, c + 1);
    if (h == 1) g.heads = 2;
    lowest.try_emplace({c, h}, number);  // the map holds a track's numbers in order
  }
  std::map<int, int> starts;
  for (const auto& [track, number] : lowest) ++starts[number];
  int most = 0;
  for (const auto& [number, n] : starts) {
    if (n > most) {
      most = n;
      g.first = number;
    }
  }
  std::map<std::pair<int, int>, int> highest, highest_cut;
  for (const auto& [key, s] : chosen) {
    auto& h = (s.copy->track_cut ? highest_cut : highest)[{std::get<0>(key), std::get<1>(key)}];
    h = std::max(h, std::get<2>(key));
  }
  if (highest.empty()) highest = highest_cut;
  std::map<int, int> votes;
  for (const auto& [track, h] : highest) {
    if (h >= g.first) ++votes[h - g.first + 1];
  }
  int best = 0;
  for (const auto& [count, n] : votes) {
    if (n > best) {
      best = n;
      g.per_track = count;
    }
  }
  return g;
}

// A 40-track disk stored as every other cylinder of an 80-track drive:
// its tracks reach past the cylinders the boot sector gives, and none lies
// on an odd cylinder.
int Step(const Chosen& chosen, const Geometry& g) {
  if (g.cylinders > 45) return 1;
  bool beyond = false;
  for (const auto& [key, s] : chosen) {
    auto [c, h, number] = key;
    if (h >= g.heads || number < g.first || number >= g.first + g.per_track) continue;
    if (c % 2 != 0) return 1;
    if (c >= g.cylinders) beyond = true;
  }
  return beyond ? 2 : 1;
}

}  // namespace

int LineariseTracks(const std::vector<TrackSector>& sectors, SectorArray& out, std::string& why,
                    int size_code) {
  const size_t size = size_t{128} << size_code;
  // Of each place (cylinder, head, number) the copy kept.
  Chosen chosen;
  for (const TrackSector& s : sectors) {
    if (s.size_code != size_code) {
      why = "its sectors of cylinder " + std::to_string(s.cylinder) + " are " +
            Thousands(size_t{128} << std::min(s.size_code, 16)) + " bytes, not the " +
            Thousands(size) + (size_code == 2 ? " of a PC disk" : " of its other sectors");
      return kDiskMedia;
    }
    if (s.cylinder < 0 || s.cylinder > 255 || s.head < 0 || s.head > 1) continue;  // no disk's ID
    auto [it, fresh] = chosen.try_emplace({s.cylinder, s.head, s.number}, Kept{&s});
    if (!fresh) Keep(it->second, s);
  }
  if (chosen.empty()) {
    why = "it holds no sector";
    return kDiskMedia;
  }
  // The boot sector: the lowest number of cylinder 0, head 0 whose data
  // holds a parameter block.
  Geometry g;
  bool from_boot = false;
  for (auto it = chosen.begin(); it != chosen.end(); ++it) {
    auto [c, h, number] = it->first;
    if (c != 0 || h != 0) break;
    if (it->second.good() && ParameterBlock(it->second.copy->data, size, g)) {
      g.first = number;
      from_boot = true;
      break;
    }
  }
  if (from_boot) {
    g.step = Step(chosen, g);
  } else {
    g = FromTracks(chosen);
  }
  uint64_t total = uint64_t(g.cylinders) * g.heads * g.per_track;
  if (total * size > kLargestDecodedImage) {
    why = "it holds more sectors than any floppy";
    return kDiskMedia;
  }
  out.bytes.assign(total * size, 0);
  out.sector_size = size;
  out.heads = g.heads;
  out.per_track = g.per_track;
  out.first_number = g.first;
  std::vector<bool> placed(total, false);
  for (const auto& [key, kept] : chosen) {
    auto [stored, h, number] = key;
    if (!g.Holds(stored, h, number)) continue;  // a stray ID
    const TrackSector* s = kept.copy;
    int c = stored / g.step;
    uint64_t index = (uint64_t(c) * g.heads + h) * g.per_track + (number - g.first);
    placed[index] = true;
    if (kept.conflict) {
      out.MarkDamagedSector(index, c, h, number, "cannot be read: two good copies differ");
      continue;
    }
    if (s->has_data) {
      if (s->data.size() != size) {
        why = "a sector of cylinder " + std::to_string(c) + " holds " + Thousands(s->data.size()) +
              " bytes, not " + Thousands(size);
        return kDiskMedia;
      }
      std::copy(s->data.begin(), s->data.end(),
                out.bytes.begin() + static_cast<long>(index * size));
    }
    if (!s->why.empty()) {
      out.MarkDamagedSector(index, c, h, number, s->why);
    } else if (!s->has_data && !s->unused) {
      out.MarkDamagedSector(index, c, h, number, "has no data in the image");
    }
  }
  // A sector no track holds is missing.
  for (uint64_t index = 0; index < total; ++index) {
    if (placed[index]) continue;
    int number = g.first + static_cast<int>(index % g.per_track);
    int h = static_cast<int>(index / g.per_track % g.heads);
    int c = static_cast<int>(index / g.per_track / g.heads);
    out.MarkDamagedSector(index, c, h, number,
                          out.past_end.empty() ? "is not in the image" : out.past_end);
  }
  return kOk;
}

}  // namespace platform
