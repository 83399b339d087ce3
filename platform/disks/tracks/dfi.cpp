// DiscFerret DFI flux images: "DFE2" (or the older "DFER"), then blocks
// to the end, each a 10-byte big-endian header (cylinder, head, sector,
// data length) and its samples. In the new form a byte of 0x7F adds 127 to
// the running count; else bit 7 marks an index pulse there (its low bits
// added); else a transition after the count and its low bits, the count
// starting again. The old form has no index: 0 adds 127, else a transition.
// The sample clock is not in the file: it is the one of 25, 50 and 100 MHz
// that makes a revolution last as long as a floppy's does. A block is read
// when its track is, a piece at a time, and no more of it is held than a
// drive gives (flux_bounds.h).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

#include "base/numbers.h"
#include "disks/tracks/flux_bounds.h"
#include "disks/tracks/track_disk.h"
#include "disks/tracks/track_formats.h"
#include "platform/errors.h"

namespace platform {
namespace {

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The sample clock's period for a revolution of `samples`, or for none
// known, the fastest clock's.
double TickNs(double samples) {
  constexpr double kClocks[] = {25e6, 50e6, 100e6};
  constexpr double kRevolutions[] = {0.2, 0.2 * 300 / 360};
  double best = 1e9 / kClocks[2], error = 1e9;
  if (samples <= 0) return best;
  for (double clock : kClocks) {
    for (double revolution : kRevolutions) {
      double off = std::abs(samples / clock - revolution) / revolution;
      if (off < error) {
        error = off;
        best = 1e9 / clock;
      }
    }
  }
  return best;
}

class DfiImage final : public TrackImage {
 public:
  explicit DfiImage(std::unique_ptr<DiskBytes> file, bool old)
      : file_(std::move(file)), old_(old) {}
  int Load(std::string& why) {
    uint64_t size = file_->Size();
    for (uint64_t at = 4; at < size;) {
      uint8_t h[10];
      if (at + 10 > size || file_->ReadAt(at, h, sizeof h) != kOk) {
        why = "its block at byte " + Thousands(at) + " is cut short";
        return kDiskMedia;
      }
      int cylinder = (h[0] << 8) | h[1], head = (h[2] << 8) | h[3];
      uint64_t length = Be32(h + 6);
      if (at + 10 + length > size) {
        why = "its block at byte " + Thousands(at) + " runs past the end of the file";
        return kDiskMedia;
      }
      if (cylinder < 256 && head < 2) {
        blocks_.try_emplace({cylinder, head}, at + 10, length);
        cylinders_ = std::max(cylinders_, cylinder + 1);
        heads_ = std::max(heads_, head + 1);
      }
      at += 10 + length;
    }
    if (blocks_.empty()) {
      why = "it holds no track";
      return kDiskMedia;
    }
    return kOk;
  }
  int Cylinders() const override { return cylinders_; }
  int Heads() const override { return heads_; }
  int Read(int cylinder, int head, Track& track, std::string& why) override;

 private:
  std::unique_ptr<DiskBytes> file_;
  bool old_;
  int cylinders_ = 0, heads_ = 1;
  std::map<std::pair<int, int>, std::pair<uint64_t, uint64_t>> blocks_;  // offset, length
};

int DfiImage::Read(int cylinder, int head, Track& track, std::string& why) {
  auto it = blocks_.find({cylinder, head});
  if (it == blocks_.end()) return kOk;
  auto [offset, length] = it->second;
  std::string what =
      "its block of cylinder " + std::to_string(cylinder) + " head " + std::to_string(head) + " ";
  if (length > kMostTrackStreamBytes) {
    why = what + TooLongStream(length);
    return kDiskMedia;
  }
  track.kind = Track::Kind::kFlux;
  // The samples since the last transition, and from the start to it; the
  // block is read a piece at a time, each transition and index pulse held
  // to what a drive gives.
  uint64_t count = 0, clock = 0;
  std::vector<size_t> indexes;
  std::vector<uint64_t> index_at;  // in samples from the start
  std::vector<uint8_t> samples(static_cast<size_t>(std::min<uint64_t>(length, 64 * 1024)));
  for (uint64_t done = 0; done < length;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(length - done, samples.size()));
    if (int e = file_->ReadAt(offset + done, samples.data(), n, &why)) return e;
    done += n;
    for (size_t i = 0; i < n; ++i) {
      uint8_t b = samples[i];
      uint32_t low = b & 0x7F;
      if (old_ ? b == 0 : low == 0x7F) {
        count += 127;
      } else if (!old_ && (b & 0x80)) {
        if (indexes.size() == kMostIndexPulses) {
          why = what + TooManyIndexPulses();
          return kDiskMedia;
        }
        count += low;
        index_at.push_back(clock + count);
        indexes.push_back(track.flux.size());
      } else {
        if (track.flux.size() == kMostTrackTransitions) {
          why = what + TooManyTransitions();
          return kDiskMedia;
        }
        count += old_ ? b : low;
        track.flux.push_back(static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX)));
        clock += count;
        count = 0;
      }
    }
  }
  for (size_t r = 0; r + 1 < indexes.size(); ++r) {
    track.revolutions.push_back(
        {indexes[r], indexes[r + 1] - indexes[r], double(index_at[r + 1] - index_at[r])});
  }
  if (track.revolutions.empty()) track.revolutions.push_back({0, track.flux.size(), 0});
  track.tick_ns = TickNs(track.revolutions.front().index_ticks);
  return kOk;
}

}  // namespace

int OpenDfi(std::unique_ptr<DiskBytes> file, std::unique_ptr<DiskBytes>& disk, std::string& why) {
  uint8_t magic[4] = {};
  bool old = file->Size() >= 4 && file->ReadAt(0, magic, 4) == kOk && magic[3] == 'R';
  auto image = std::make_unique<DfiImage>(std::move(file), old);
  if (int e = image->Load(why)) return e;
  return OpenTrackDisk(std::move(image), disk, why);
}

}  // namespace platform
