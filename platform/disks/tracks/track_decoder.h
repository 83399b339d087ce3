// One track of an image to its sectors, whatever its container holds: the
// cells decoded as MFM and else as FM, flux through the PLL at the rates a
// PC floppy is written at, a revolution at a time until the sectors the
// track should hold are whole. The reading that served the last track is
// tried first on the next.
#pragma once

#include <vector>

#include "disks/tracks/sector_choice.h"
#include "disks/tracks/track_image.h"

namespace platform {

// What the tracks read so far taught: the reading to try first.
struct TrackGuess {
  int reading = 0;
};

// The sectors a track should hold, where the layout of the disk is known
// only once a track is read: judged from the copies read so far.
class WantedSectors {
 public:
  virtual ~WantedSectors() = default;
  // True with the sectors in `wanted` once `choice` tells them; false while
  // it does not yet. `reading_done`: a reading's every revolution is in
  // `choice`, which holds a good sector. Once true, it is asked no more.
  virtual bool Of(const SectorChoice& choice, bool reading_done,
                  std::vector<SectorKey>& wanted) = 0;
};

// The sectors of `track`. Readings are tried until the sectors wanted are
// all good (the best one kept), each revolution of flux decoded only while
// they are not; flux is tried once more through the gentle PLL where they
// are not. A break request (Ctrl+C) ends the decoding early: `interrupted`
// is then set, and the sectors are those found so far.
SectorChoice DecodeTrack(const Track& track, TrackGuess& guess, WantedSectors& wanted,
                         bool* interrupted = nullptr);
// The same for the sectors of size code 2 numbered `first` to `last`.
SectorChoice DecodeTrack(const Track& track, TrackGuess& guess, int first, int last);
// The same for the sectors `wanted` (a track of several sizes).
SectorChoice DecodeTrack(const Track& track, TrackGuess& guess,
                         const std::vector<SectorKey>& wanted);

}  // namespace platform
