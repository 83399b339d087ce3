#include "disks/tracks/pll.h"

#include <algorithm>
#include <cmath>

namespace platform {
namespace {

// The nominal revolutions: 300 and 360 rpm.
constexpr double kRevolutionsNs[] = {200e6, 200e6 * 300 / 360};
// The zero cells kept of a longer stretch without flux.
constexpr size_t kLongestGap = 64;
// The clock may stray this far from its nominal value.
constexpr double kClockRange = 0.10;

// The nominal cell in ticks for a revolution of `index_ticks`: the cell
// scaled as the revolution is to the nominal one nearest it.
double NominalTicks(double cell_ns, double tick_ns, double index_ticks) {
  double cell = cell_ns / tick_ns;
  if (index_ticks <= 0) return cell;
  double measured = index_ticks * tick_ns;
  double nominal = kRevolutionsNs[0];
  for (double r : kRevolutionsNs) {
    if (std::abs(r - measured) < std::abs(nominal - measured)) nominal = r;
  }
  // A revolution far from both is no index to scale by.
  if (measured < nominal * 0.75 || measured > nominal * 1.25) return cell;
  return cell * measured / nominal;
}

}  // namespace

// The track's flux still to be read is part of it, though it is not held
// yet: the track given is a track of the caller's own, never a constant.
FluxPll::FluxPll(const Track& track, double cell_ns, const PllSettings& pll)
    : track_(const_cast<Track&>(track)), cell_ns_(cell_ns), pll_(pll) {
  nominal_ = NominalOf(0);
  clock_ = nominal_;
  low_ = nominal_ * (1 - kClockRange);
  high_ = nominal_ * (1 + kClockRange);
  // Where the next revolution begins.
  next_ = track.revolutions.size() > 1 ? track.revolutions[1].first : track.flux.size();
}

double FluxPll::NominalOf(size_t r) const {
  const std::vector<platform::Revolution>& revolutions = track_.revolutions;
  return r < revolutions.size() ? NominalTicks(cell_ns_, track_.tick_ns, revolutions[r].index_ticks)
                                : cell_ns_ / track_.tick_ns;
}

bool FluxPll::Revolution(CellStream& cells) {
  const std::vector<uint32_t>& flux = track_.flux;
  const std::vector<platform::Revolution>& revolutions = track_.revolutions;
  if (Done()) return false;
  if (i_ >= flux.size()) {
    // The next revolution, read now: it begins where the flux held ends.
    --track_.unread;
    if (track_.read_next) track_.read_next(track_);
    if (i_ >= flux.size()) return false;
  }
  bool begun = false;
  for (; i_ < flux.size(); ++i_) {
    if (i_ == next_) {
      if (begun) break;  // the next call's
      ++revolution_;
      next_ =
          revolution_ + 1 < revolutions.size() ? revolutions[revolution_ + 1].first : flux.size();
      nominal_ = NominalOf(revolution_);
      low_ = nominal_ * (1 - kClockRange);
      high_ = nominal_ * (1 + kClockRange);
    }
    begun = true;
    Step(flux[i_], cells);
  }
  return true;
}

void FluxPll::Step(uint32_t flux, CellStream& cells) {
  time_ += flux;
  if (time_ < clock_ / 2) return;  // too short for a cell: part of the next
  size_t zeros = 0;
  if (time_ > 16 * clock_) {  // a long stretch without flux
    zeros = static_cast<size_t>(time_ / clock_ - 0.5) - 1;
    time_ -= static_cast<double>(zeros) * clock_;
  }
  for (time_ -= clock_; time_ > clock_ / 2; time_ -= clock_) ++zeros;
  if (zeros < 56) {
    cells.Push(1, static_cast<int>(zeros) + 1);
  } else {
    // No field holds a stretch this long: how long it was is of no use,
    // and the cells of a file of such gaps stay few.
    cells.PushZeros(std::min(zeros, kLongestGap));
    cells.Push(1, 1);
  }
  // In sync the error corrects the clock; after a gap it goes home.
  clock_ += zeros <= 3 ? time_ * pll_.period_adjust : (nominal_ - clock_) * pll_.period_adjust;
  clock_ = std::clamp(clock_, low_, high_);
  time_ *= 1 - pll_.phase_adjust;
}

CellStream FluxToCells(const Track& track, double cell_ns, const PllSettings& pll) {
  CellStream cells;
  cells.reserve(track.flux.size() * 3);
  FluxPll loop(track, cell_ns, pll);
  while (loop.Revolution(cells)) {
  }
  return cells;
}

}  // namespace platform
