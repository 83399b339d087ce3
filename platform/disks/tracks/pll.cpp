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

CellStream FluxToCells(const Track& track, double cell_ns, const PllSettings& pll) {
  CellStream cells;
  const std::vector<uint32_t>& flux = track.flux;
  cells.reserve(flux.size() * 3);
  const std::vector<Revolution>& revolutions = track.revolutions;
  size_t revolution = 0;
  auto nominal_of = [&](size_t r) {
    return r < revolutions.size() ? NominalTicks(cell_ns, track.tick_ns, revolutions[r].index_ticks)
                                  : cell_ns / track.tick_ns;
  };
  double nominal = nominal_of(0);
  double clock = nominal, time = 0;
  double low = nominal * (1 - kClockRange), high = nominal * (1 + kClockRange);
  // Where the next revolution begins; the flux before the first belongs
  // to it, and the flux after the last to the last.
  size_t next = revolutions.size() > 1 ? revolutions[1].first : flux.size();
  for (size_t i = 0; i < flux.size(); ++i) {
    if (i == next) {
      ++revolution;
      next = revolution + 1 < revolutions.size() ? revolutions[revolution + 1].first : flux.size();
      nominal = nominal_of(revolution);
      low = nominal * (1 - kClockRange);
      high = nominal * (1 + kClockRange);
    }
    time += flux[i];
    if (time < clock / 2) continue;  // too short for a cell: part of the next
    size_t zeros = 0;
    if (time > 16 * clock) {  // a long stretch without flux
      zeros = static_cast<size_t>(time / clock - 0.5) - 1;
      time -= static_cast<double>(zeros) * clock;
    }
    for (time -= clock; time > clock / 2; time -= clock) ++zeros;
    if (zeros < 56) {
      cells.Push(1, static_cast<int>(zeros) + 1);
    } else {
      // No field holds a stretch this long: how long it was is of no use,
      // and the cells of a file of such gaps stay few.
      cells.PushZeros(std::min(zeros, kLongestGap));
      cells.Push(1, 1);
    }
    // In sync the error corrects the clock; after a gap it goes home.
    clock += zeros <= 3 ? time * pll.period_adjust : (nominal - clock) * pll.period_adjust;
    clock = std::clamp(clock, low, high);
    time *= 1 - pll.phase_adjust;
  }
  return cells;
}

}  // namespace platform
