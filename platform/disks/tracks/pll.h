// Flux to bit cells: a software PLL keeps a clock (the cell time) and the
// time since the last cell; each flux interval gives 0 cells while more
// than half a clock remains, then a 1. What remains is the phase error:
// only part of it is kept, so that the window does not snap to every
// transition, and after a short run of zeros it corrects the clock too,
// which stays near its nominal value. Each revolution is first scaled by
// its index time to the nominal revolution, which takes the drive's speed
// out.
#pragma once

#include "disks/tracks/cells.h"
#include "disks/tracks/track_image.h"

namespace platform {

struct PllSettings {
  double period_adjust;  // the share of the phase error that corrects the clock
  double phase_adjust;   // the share of the phase error dropped at each transition
};
// The usual PLL follows long and variable tracks; the gentle one ignores
// noise better, for a dirty disk whose sectors the first could not read.
constexpr PllSettings kUsualPll{0.05, 0.60};
constexpr PllSettings kGentlePll{0.01, 0.10};

// The cells of every revolution of a flux track as one stream, read with a
// nominal cell of `cell_ns` nanoseconds.
CellStream FluxToCells(const Track& track, double cell_ns, const PllSettings& pll);

// The same a revolution at a time: the cells of all calls together are
// FluxToCells's. The flux before the first revolution belongs to it, and
// the flux after the last to the last.
class FluxPll {
 public:
  // The revolutions of `track` not yet read are read as the loop reaches
  // them: the track grows, what it held unchanged.
  FluxPll(const Track& track, double cell_ns, const PllSettings& pll);
  // Appends the cells of the next revolution; false when none is left.
  bool Revolution(CellStream& cells);
  bool Done() const { return i_ >= track_.flux.size() && track_.unread == 0; }
  // The transitions through it so far.
  size_t Position() const { return i_; }

 private:
  double NominalOf(size_t revolution) const;
  void Step(uint32_t flux, CellStream& cells);

  Track& track_;
  double cell_ns_;
  PllSettings pll_;
  size_t revolution_ = 0, i_ = 0, next_ = 0;
  double nominal_ = 0, clock_ = 0, time_ = 0, low_ = 0, high_ = 0;
};

}  // namespace platform
