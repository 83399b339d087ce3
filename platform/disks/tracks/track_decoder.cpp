#include "disks/tracks/track_decoder.h"

#include <algorithm>

#include "disks/tracks/flux_bounds.h"
#include "disks/tracks/pll.h"
#include "platform/machine.h"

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

// The wanted sectors as known so far: fixed once the track's judge names
// them.
class Wants {
 public:
  explicit Wants(WantedSectors& judge) : judge_(judge) {}
  bool Known() const { return known_; }
  // Are the sectors wanted all good in `choice`, as far as it tells?
  bool WholeIn(const SectorChoice& choice, bool reading_done) {
    if (!known_) known_ = judge_.Of(choice, reading_done, wanted_);
    return known_ && choice.Good() > 0 &&
           choice.GoodOf(wanted_) == static_cast<int>(wanted_.size());
  }
  bool Empty() const { return known_ && wanted_.empty(); }

 private:
  WantedSectors& judge_;
  bool known_ = false;
  std::vector<SectorKey> wanted_;
};

// The end of a reading: is the best so far complete? It is, before the
// sectors wanted are known, as soon as it holds a good sector (the first
// track of a disk, whose boot sector tells them).
bool Complete(Wants& wants, const SectorChoice& best, int good) {
  if (good <= 0) return false;
  return wants.WholeIn(best, true);
}

SectorChoice DecodeCells(const Track& track, TrackGuess& guess, Wants& wants, bool& interrupted) {
  CellStream cells = Wrapped(track.cells);
  SectorChoice best;
  int best_good = -1;
  int start = std::clamp(guess.reading, 0, kCellReadings - 1);
  for (int k = 0; k < kCellReadings; ++k) {
    if (BreakPending()) {
      interrupted = true;
      break;
    }
    int reading = (start + k) % kCellReadings;
    SectorChoice choice;
    choice.Add(ReadCells(cells, reading));
    int good = choice.Good();
    if (good > best_good) {
      best_good = good;
      best = std::move(choice);
      if (good > 0) guess.reading = reading;
    }
    if (Complete(wants, best, good)) break;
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

// One reading of flux: the revolutions one after another through the PLL
// and the sector decoder, as one stream of cells (a sector may straddle
// the index), their copies added to `choice` until the sectors wanted are
// whole; the cells decoded are dropped as it goes.
// `decoded` counts the transitions through the PLL, every reading's: once
// past what a track may cost, no more are decoded.
void ReadFlux(const Track& track, int reading, const PllSettings& pll, Wants& wants,
              bool& interrupted, SectorChoice& choice, size_t& decoded) {
  const FluxReading& r = kFluxReadings[reading];
  FluxPll loop(track, r.cell_ns, pll);
  IbmCellDecoder decoder(r.encoding);
  CellStream cells;
  std::vector<SectorCopy> found;
  for (size_t before = decoded; decoded < kMostTransitionsDecoded && loop.Revolution(cells);) {
    decoded = before + loop.Position();
    bool last = loop.Done();
    found.clear();
    decoder.Decode(cells, last, found);
    choice.Add(found);
    cells.DropBefore(decoder.Needed());
    if (last) break;
    if (BreakPending()) {
      interrupted = true;
      break;
    }
    if (wants.WholeIn(choice, false)) break;
  }
}

// Flux: every reading through the usual PLL until one serves, the best
// kept; where sectors are still wanted, the gentle PLL at the same reading.
SectorChoice DecodeFlux(const Track& track, TrackGuess& guess, Wants& wants, bool& interrupted) {
  SectorChoice best;
  int best_good = -1, best_reading = 0;
  int start = std::clamp(guess.reading, 0, kFluxReadingCount - 1);
  bool complete = false;
  size_t decoded = 0;
  for (int k = 0;
       k < kFluxReadingCount && !complete && !interrupted && decoded < kMostTransitionsDecoded;
       ++k) {
    int reading = (start + k) % kFluxReadingCount;
    SectorChoice choice;
    ReadFlux(track, reading, kUsualPll, wants, interrupted, choice, decoded);
    int good = choice.Good();
    if (good > best_good) {
      best_good = good;
      best = std::move(choice);
      best_reading = reading;
    }
    complete = Complete(wants, best, good);
  }
  if (best_good <= 0 || interrupted) return best;
  guess.reading = best_reading;
  if (!complete && !wants.Empty()) {
    ReadFlux(track, best_reading, kGentlePll, wants, interrupted, best, decoded);
  }
  return best;
}

// Sectors known from the start.
class FixedWants final : public WantedSectors {
 public:
  explicit FixedWants(const std::vector<SectorKey>& wanted) : wanted_(wanted) {}
  bool Of(const SectorChoice&, bool, std::vector<SectorKey>& wanted) override {
    wanted = wanted_;
    return true;
  }

 private:
  const std::vector<SectorKey>& wanted_;
};

}  // namespace

SectorChoice DecodeTrack(const Track& track, TrackGuess& guess, int first, int last) {
  std::vector<SectorKey> wanted;
  for (int number = first; number <= last; ++number) wanted.push_back({number, 2});
  return DecodeTrack(track, guess, wanted);
}

SectorChoice DecodeTrack(const Track& track, TrackGuess& guess,
                         const std::vector<SectorKey>& wanted) {
  FixedWants fixed(wanted);
  return DecodeTrack(track, guess, fixed);
}

SectorChoice DecodeTrack(const Track& track, TrackGuess& guess, WantedSectors& judge,
                         bool* interrupted) {
  Wants wants(judge);
  bool stopped = false;
  SectorChoice choice;
  switch (track.kind) {
    case Track::Kind::kMissing:
      break;
    case Track::Kind::kCells:
      choice = DecodeCells(track, guess, wants, stopped);
      break;
    case Track::Kind::kFlux:
      choice = DecodeFlux(track, guess, wants, stopped);
      break;
    case Track::Kind::kSectors:
      choice.Add(track.copies);
      break;
  }
  if (interrupted) *interrupted = stopped;
  return choice;
}

}  // namespace platform
