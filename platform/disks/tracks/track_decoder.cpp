#include "disks/tracks/track_decoder.h"

#include <algorithm>

namespace platform {
namespace {

// A circular track's cells with its start again after its end, so that a
// sector written across the index is read whole.
CellStream Wrapped(const CellStream& cells) {
  constexpr size_t kWrap = 20000;  // a 1024-byte sector and its marks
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

SectorChoice DecodeCells(const Track& track, TrackGuess& guess, int first, int last) {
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
    if (good > 0 && best.GoodIn(first, last) == last - first + 1) break;
  }
  return best;
}

}  // namespace

SectorChoice DecodeTrack(const Track& track, TrackGuess& guess, int first, int last) {
  SectorChoice choice;
  switch (track.kind) {
    case Track::Kind::kMissing:
      break;
    case Track::Kind::kCells:
      return DecodeCells(track, guess, first, last);
    case Track::Kind::kFlux:
      break;
    case Track::Kind::kSectors:
      choice.Add(track.copies);
      break;
  }
  return choice;
}

}  // namespace platform
