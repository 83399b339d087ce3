// Atari MSA (.msa): a 10-byte header of big-endian words (the signature
// 0E 0F, sectors a track, sides less one, the first and last cylinder
// stored), then one record a track, cylinder by cylinder and side by side:
// its length, and its bytes stored as they are (the length of a whole track)
// or packed, 0xE5 starting a run (the byte, then a 16-bit count). A file
// cut short loses the sectors from the cut on; a track whose packing is
// damaged loses the sectors from the damage on, each with its reason; a
// record no MSA file holds (of no bytes, or longer than its track) is damage
// of the file itself.
#include <algorithm>

#include "base/numbers.h"
#include "disks/fat/boot_sector.h"
#include "disks/sector_images/sector_images.h"
#include "platform/errors.h"

namespace platform {
namespace {

constexpr size_t kHeader = 10;
// The cylinders the header may name: a drive steps a little past 80.
constexpr int kLastCylinder = 85;

int Be16(const uint8_t* p) {
  return p[0] << 8 | p[1];
}

// What unpacking a track record gave: the whole track, a record that ends
// first (its last run cut), or one whose packing is damaged.
enum class Unpacked { kWhole, kShort, kDamaged };

// Unpacks a track record of `n` bytes at `in` into `out` (a whole track):
// the bytes unpacked in `done`, and where the record falls short or is
// damaged, what it holds in `fault` ("a run of no bytes").
Unpacked Unpack(const uint8_t* in, size_t n, std::vector<uint8_t>& out, size_t& done,
                std::string& fault) {
  const size_t track = out.size();
  size_t i = 0, o = 0;
  while (i < n && o < track) {
    if (in[i] != 0xE5) {
      out[o++] = in[i++];
      continue;
    }
    done = o;
    if (n - i < 4) {
      fault = "a run that the record's end cuts";
      return Unpacked::kShort;
    }
    uint8_t value = in[i + 1];
    size_t count = static_cast<size_t>(Be16(in + i + 2));
    if (count == 0) {
      fault = "a run of no bytes";
      return Unpacked::kDamaged;
    }
    if (count > track - o) {
      fault = "a run of " + Thousands(count) + " bytes, past the track's end";
      return Unpacked::kDamaged;
    }
    std::fill_n(out.begin() + static_cast<long>(o), count, value);
    o += count;
    i += 4;
  }
  done = o;
  if (o < track) {
    fault = "an end " + Thousands(track - o) + " bytes short of the track's";
    return Unpacked::kShort;
  }
  if (i < n) {
    fault = Thousands(n - i) + " bytes past the track's end";
    done = 0;  // a record that says more than its track holds: none of it is sure
    return Unpacked::kDamaged;
  }
  return Unpacked::kWhole;
}

}  // namespace

bool IsMsaHeader(const uint8_t* head, size_t n) {
  if (n < kHeader || head[0] != 0x0E || head[1] != 0x0F) return false;
  int per_track = Be16(head + 2), sides = Be16(head + 4);
  int first = Be16(head + 6), last = Be16(head + 8);
  return per_track >= 1 && per_track <= 12 && sides <= 1 && first <= last && last <= kLastCylinder;
}

int DecodeMsa(const std::vector<uint8_t>& file, SectorArray& out, std::string& why) {
  const size_t size = file.size();
  if (!IsMsaHeader(file.data(), size)) {
    why = "its header is not an MSA header";
    return kDiskMedia;
  }
  const int per_track = Be16(&file[2]), heads = Be16(&file[4]) + 1;
  const int first = Be16(&file[6]), last = Be16(&file[8]);
  const size_t track = size_t(per_track) * SectorArray::kSectorSize;
  out = {};
  out.heads = heads;
  out.per_track = per_track;
  out.bytes.assign(size_t(last + 1) * heads * track, 0);
  auto mark_track = [&](int c, int h, int from, const std::string& reason) {
    for (int s = from; s < per_track; ++s) {
      out.MarkDamaged((uint64_t(c) * heads + h) * per_track + s, c, h, s + 1, reason);
    }
  };
  // The cylinders before the first one stored are not in the file.
  for (int c = 0; c < first; ++c) {
    for (int h = 0; h < heads; ++h) {
      mark_track(c, h, 0,
                 "is not in the image, whose tracks start at cylinder " + std::to_string(first));
    }
  }
  const std::string cut_off = "is not in the file, which ends at byte " + Thousands(size);
  std::vector<uint8_t> unpacked(track);
  size_t p = kHeader;
  bool cut = false;
  for (int c = first; c <= last; ++c) {
    for (int h = 0; h < heads; ++h) {
      size_t at = (size_t(c) * heads + h) * track;
      if (cut || size - p < 2) {
        cut = true;
        mark_track(c, h, 0, cut_off);
        continue;
      }
      size_t record = p;
      size_t length = static_cast<size_t>(Be16(&file[p]));
      p += 2;
      if (length == 0 || length > track) {
        why = "the track record of cylinder " + std::to_string(c) + ", head " + std::to_string(h) +
              " at byte " + Thousands(record) + " says it holds " + Thousands(length) +
              " bytes (1 to " + Thousands(track) + " are possible)";
        return kDiskMedia;
      }
      size_t held = std::min(length, size - p);
      size_t done = held;
      std::string fault;
      Unpacked result = Unpacked::kWhole;
      if (length == track) {
        std::copy_n(file.begin() + static_cast<long>(p), held, unpacked.begin());
      } else {
        result = Unpack(&file[p], held, unpacked, done, fault);
      }
      std::copy_n(unpacked.begin(), done, out.bytes.begin() + static_cast<long>(at));
      int whole = static_cast<int>(done / SectorArray::kSectorSize);
      // A record the file's end cuts ends short for want of its bytes.
      if (held < length) cut = true;
      if (result == Unpacked::kDamaged || (result == Unpacked::kShort && held == length)) {
        mark_track(c, h, whole,
                   "cannot be read: its track's packing is damaged (the record at byte " +
                       Thousands(record) + " holds " + fault + ")");
      } else if (held < length) {
        mark_track(c, h, whole, cut_off);
      }
      p += held;
    }
  }
  if (cut) out.past_end = cut_off;
  why.clear();
  // A writer that puts one sector too many on each track (all zeros, as
  // MAME's floptool does) against the boot sector's own count: those
  // sectors are dropped.
  BootParameters boot;
  if (first == 0 && !out.IsDamaged(0) && ReadBootParameters(out.bytes.data(), boot) &&
      boot.bytes_per_sector == 512 && boot.sectors_per_track >= 1 &&
      static_cast<int>(boot.sectors_per_track) < per_track) {
    const size_t keep = boot.sectors_per_track * SectorArray::kSectorSize;
    const size_t tracks = out.bytes.size() / track;
    bool zeros = true;
    for (size_t t = 0; t < tracks && zeros; ++t) {
      zeros = std::all_of(out.bytes.begin() + static_cast<long>(t * track + keep),
                          out.bytes.begin() + static_cast<long>((t + 1) * track),
                          [](uint8_t b) { return b == 0; });
    }
    bool damaged = !out.damaged.empty();
    if (zeros && !damaged) {
      for (size_t t = 0; t < tracks; ++t) {
        std::copy_n(out.bytes.begin() + static_cast<long>(t * track), keep,
                    out.bytes.begin() + static_cast<long>(t * keep));
      }
      out.bytes.resize(tracks * keep);
      out.per_track = static_cast<int>(boot.sectors_per_track);
      why = "its header gives " + std::to_string(per_track) + " sectors a track and its boot " +
            "sector " + std::to_string(boot.sectors_per_track) +
            ": the sectors past those on each track, all zeros, were left out";
    }
  }
  if (!cut && p < size && why.empty()) {
    why = "it holds " + Thousands(size - p) + " bytes past its last track";
  }
  return kOk;
}

}  // namespace platform
