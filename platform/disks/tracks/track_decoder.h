// One track of an image to its sectors, whatever its container holds: the
// cells decoded as MFM and else as FM, flux through the PLL at the rates a
// PC floppy is written at. The reading that served the last track is tried
// first on the next.
#pragma once

#include "disks/tracks/sector_choice.h"
#include "disks/tracks/track_image.h"

namespace platform {

// What the tracks read so far taught: the reading to try first.
struct TrackGuess {
  int reading = 0;
};

// The sectors of `track`. Readings are tried until the sectors of size
// code 2 numbered `first` to `last` are all good (the best one kept); flux
// is tried once more through the gentle PLL where they are not.
SectorChoice DecodeTrack(const Track& track, TrackGuess& guess, int first, int last);
// The same until the sectors `wanted` are all good (a track of several
// sizes).
SectorChoice DecodeTrack(const Track& track, TrackGuess& guess,
                         const std::vector<SectorKey>& wanted);

}  // namespace platform
