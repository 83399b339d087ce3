#include "disks/tracks/track_decoder.h"

#include <algorithm>

#include "disks/tracks/pll.h"

namespace platform {
namespace {

// A circular track's cells with its start again after its end, so that a
// sector written across the index is read whole.
CellStream Wrapped(const CellStream& cells) {
  // An 8192-byte sector (the largest of XDF tracks) and its marks.
  constexpr size_t kWrap = 140000;
  CellStream out = cells;
  size_t n = std::min(kWrap, cells.size());
  for (size_t i = 0; i + 32 <= n; i += 32) out.Push(cells.Window(i) >> 32, 32);
  return out;
}

// The readings of cells: MFM, FM at twice its rate, FM at its own.
constexpr int kCellReadings = 3;

std::vector<SectorCopy> ReadCells(const CellStream& cells, int reading) {
  if (reading == 0) return DecodeIbmCells(cells, Encoding::kMfm);
  if (reading == 1) return DecodeIbmCells(HalveRate(cells), Encoding::kFm);
  return DecodeIbmCells(cells, Encoding::kFm);
}

SectorChoice DecodeCells(const Track& track, TrackGuess& guess,
                         const std::vector<SectorKey>& wanted) {
  CellStream cells = Wrapped(track.cells);
  SectorChoice best;
  int best_good = -1;
  int start = std::clamp(guess.reading, 0, kCellReadings - 1);
  for (int k = 0; k < kCellReadings; ++k) {
    int reading = (start + k) % kCellReadings;
    SectorChoice choice;
    choice.Add(ReadCells(cells, reading));
    int good = choice.Good();
    if (good > best_good) {
      best_good = good;
      best = std::move(choice);
      if (good > 0) guess.reading = reading;
    }
    if (good > 0 && best.GoodOf(wanted) == static_cast<int>(wanted.size())) break;
  }
  return best;
}

// The readings of flux: the encodings and rates of PC floppies, most
// usual first.
struct FluxReading {
  Encoding encoding;
  double cell_ns;
};
constexpr FluxReading kFluxReadings[] = {
    {Encoding::kMfm, 1000},       // 500 kbit/s: 1.2 and 1.44 MB
    {Encoding::kMfm, 2000},       // 250 kbit/s: 360 and 720 KB
    {Encoding::kMfm, 5000 / 3.},  // 300 kbit/s: a 300 rpm disk in a 360 rpm drive
    {Encoding::kFm, 4000},        // 125 kbit/s
    {Encoding::kFm, 2000},        // 250 kbit/s
    {Encoding::kMfm, 500},        // 1000 kbit/s: 2.88 MB
};
constexpr int kFluxReadingCount = sizeof kFluxReadings / sizeof kFluxReadings[0];

std::vector<SectorCopy> ReadFlux(const Track& track, int reading, const PllSettings& pll) {
  const FluxReading& r = kFluxReadings[reading];
  return DecodeIbmCells(FluxToCells(track, r.cell_ns, pll), r.encoding);
}

// Flux: every reading through the usual PLL until one serves, the best
// kept; where sectors are still wanted, the gentle PLL at the same reading.
SectorChoice DecodeFlux(const Track& track, TrackGuess& guess,
                        const std::vector<SectorKey>& wanted) {
  SectorChoice best;
  int best_good = -1, best_reading = 0;
  int start = std::clamp(guess.reading, 0, kFluxReadingCount - 1);
  bool complete = false;
  for (int k = 0; k < kFluxReadingCount && !complete; ++k) {
    int reading = (start + k) % kFluxReadingCount;
    SectorChoice choice;
    choice.Add(ReadFlux(track, reading, kUsualPll));
    int good = choice.Good();
    if (good > best_good) {
      best_good = good;
      best = std::move(choice);
      best_reading = reading;
    }
    complete = good > 0 && best.GoodOf(wanted) == static_cast<int>(wanted.size());
  }
  if (best_good <= 0) return best;
  guess.reading = best_reading;
  if (!complete && !wanted.empty()) best.Add(ReadFlux(track, best_reading, kGentlePll));
  return best;
}

}  // namespace

SectorChoice DecodeTrack(const Track& track, TrackGuess& guess, int first, int last) {
  std::vector<SectorKey> wanted;
  for (int number = first; number <= last; ++number) wanted.push_back({number, 2});
  return DecodeTrack(track, guess, wanted);
}

SectorChoice DecodeTrack(const Track& track, TrackGuess& guess,
                         const std::vector<SectorKey>& wanted) {
  SectorChoice choice;
  switch (track.kind) {
    case Track::Kind::kMissing:
      break;
    case Track::Kind::kCells:
      return DecodeCells(track, guess, wanted);
    case Track::Kind::kFlux:
      return DecodeFlux(track, guess, wanted);
    case Track::Kind::kSectors:
      choice.Add(track.copies);
      break;
  }
  return choice;
}

}  // namespace platform
