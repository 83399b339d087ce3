// What a real drive can give for one track, whatever a flux file says: the
// bounds every reader of flux holds a track to. A track past one is damaged,
// with the bound in its reason, so that no file makes a track cost more
// than a drive's capture of it (a few MiB, never the file's size).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/numbers.h"

namespace platform {

// A PC drive turns at 300 rpm (360 for a 1.2 MB drive), within 1.5 %: one
// revolution takes 200 ms at most, and 250 ms for a drive 25 % slow, beyond
// any that still reads.
constexpr double kLongestRevolutionNs = 250e6;

// The closest two transitions of a written track lie two cells apart at the
// fastest rate, 1,000 kbit/s (2.88 MB disks, cells of 0.5 us): 1 us. The
// longest revolution holds 250,000 of them; noise on a damaged or blank
// track gives some closer, so twice that.
constexpr size_t kMostTransitionsPerRevolution = 500'000;

// Capture tools take 1 to 5 revolutions a track (the usual settings of
// KryoFlux, SuperCard Pro and Greaseweazle), a few more when asked to for a
// damaged disk; 16 is more than any keeps.
constexpr size_t kMostRevolutions = 16;

// A capture of n revolutions holds n + 1 index pulses; a tool that starts
// and ends between two gives one more at most.
constexpr size_t kMostIndexPulses = kMostRevolutions + 2;

// The transitions of a whole track: its revolutions at their most (8
// million, 32 MiB of flux held).
constexpr size_t kMostTrackTransitions = kMostRevolutions * kMostTransitionsPerRevolution;

// The transitions decoded for one track, through every reading (the rates
// and encodings, and the gentle PLL) together: four times the most a track
// holds. A capture of a real disk needs at most its seven readings of a few
// hundred thousand transitions each (a 1.44 MB revolution holds 77,000); a
// track at the bounds that no reading decodes is left after four readings'
// worth, about a second of work.
constexpr size_t kMostTransitionsDecoded = 4 * kMostTrackTransitions;

// The bytes of a track's stream or block of samples: a KryoFlux stream takes
// at most 3 bytes a transition (a 0C code) and a DiscFerret DFI block at
// 100 MHz about as many, plus their blocks of information; what holds more
// holds more than the track can.
constexpr uint64_t kMostTrackStreamBytes = 3 * uint64_t{kMostTrackTransitions} + (1 << 20);

// The reasons a track past a bound gives, as the rest of a sentence about
// it ("its track 3 ...").
inline std::string TooManyTransitions() {
  return "holds more than " + Thousands(kMostTrackTransitions) +
         " flux transitions, more than a drive gives in " + std::to_string(kMostRevolutions) +
         " revolutions";
}
inline std::string TooManyRevolutions(uint64_t revolutions) {
  return "holds " + Thousands(revolutions) + " revolutions, more than the " +
         std::to_string(kMostRevolutions) + " a capture tool takes";
}
inline std::string TooManyIndexPulses() {
  return "holds more than " + std::to_string(kMostIndexPulses) +
         " index pulses, more than a capture of " + std::to_string(kMostRevolutions) +
         " revolutions gives";
}
inline std::string TooLongStream(uint64_t bytes) {
  return "is " + Thousands(bytes) + " bytes long, more than the " +
         Thousands(kMostTrackStreamBytes) + " a track's capture takes";
}

}  // namespace platform
