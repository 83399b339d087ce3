// Fuzz target for the PLL and the sector decoder: the first byte chooses a
// reading (a rate and encoding) and the PLL, the next four give a tick in
// nanoseconds and a revolution's index time, and the rest are big-endian
// 16-bit flux intervals, two revolutions of them. The cells are decoded to
// sectors, and the track decoder tries every reading.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "disks/tracks/pll.h"
#include "disks/tracks/track_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  platform::Track track;
  track.kind = platform::Track::Kind::kFlux;
  track.tick_ns = 5 + data[1] % 64;
  for (size_t i = 5; i + 1 < size; i += 2) {
    uint32_t v = (uint32_t{data[i]} << 8) | data[i + 1];
    track.flux.push_back(v == 0 ? 65536 : v);
  }
  double index = double((uint32_t{data[2]} << 16) | (uint32_t{data[3]} << 8) | data[4]) * 16;
  size_t half = track.flux.size() / 2;
  track.revolutions = {{0, half, index}, {half, track.flux.size() - half, index}};
  const platform::PllSettings& pll = data[0] & 1 ? platform::kGentlePll : platform::kUsualPll;
  double cell_ns = 250.0 * (1 + (data[0] >> 1) % 16);
  platform::CellStream cells = platform::FluxToCells(track, cell_ns, pll);
  for (platform::Encoding encoding : {platform::Encoding::kMfm, platform::Encoding::kFm}) {
    for (const platform::SectorCopy& copy : platform::DecodeIbmCells(cells, encoding)) {
      if (copy.has_data && copy.data.size() != platform::SectorBytes(copy.size_code)) std::abort();
    }
  }
  platform::TrackGuess guess;
  platform::SectorChoice choice = platform::DecodeTrack(track, guess, 1, 18);
  for (const platform::ChosenSector& s : choice.sectors()) {
    bool good = s.state == platform::ChosenSector::State::kGood;
    if (good && s.data.size() != platform::SectorBytes(s.size_code)) std::abort();
    if (good != s.Why().empty()) std::abort();  // an unreadable sector says why
  }
  return 0;
}
