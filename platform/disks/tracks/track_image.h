// A track or flux image as its container holds it: tracks by physical
// cylinder and head, each read when it is asked for, as bit cells (HFE,
// 86F, HxC MFM), as flux intervals (SCP, KryoFlux, DFI), or as sectors
// already decoded (DMK). Only the track asked for is held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "disks/tracks/cells.h"
#include "disks/tracks/ibm_decoder.h"

namespace platform {

// One revolution of a flux track: its intervals, and the time from index to
// index in ticks (0 where the image does not know it).
struct Revolution {
  size_t first = 0, count = 0;
  double index_ticks = 0;
};

struct Track {
  enum class Kind { kMissing, kCells, kFlux, kSectors };
  Kind kind = Kind::kMissing;
  // kCells: one revolution, circular; FM may be kept at twice its rate.
  CellStream cells;
  // kFlux: the ticks between transitions, the revolutions one after another.
  std::vector<uint32_t> flux;
  double tick_ns = 0;
  std::vector<Revolution> revolutions;
  // kFlux from a reader that turns a revolution into flux only when the
  // decoder reaches it (SCP): the revolutions not yet in `flux`, and what
  // appends the next of them to `flux` and `revolutions`.
  size_t unread = 0;
  std::function<void(Track&)> read_next;
  // kSectors: every copy the image holds.
  std::vector<SectorCopy> copies;
};

class TrackImage {
 public:
  virtual ~TrackImage() = default;
  // The physical cylinders and heads the image has room for.
  virtual int Cylinders() const = 0;
  virtual int Heads() const = 0;
  // Reads one track (kMissing when the image holds none there): 0, or 72
  // with why the image's data for it cannot be read.
  virtual int Read(int cylinder, int head, Track& track, std::string& why) = 0;
};

}  // namespace platform
