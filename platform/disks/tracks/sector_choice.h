// The copies of a track's sectors from every revolution and every try,
// each sector kept once by its ID: a good copy wins, a bad one never
// replaces it, and two good copies that differ leave the sector unreadable.
// Each copy is matched to its sector by a lookup of its ID, so that keeping
// the sectors of a track is linear in the IDs met.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "disks/tracks/ibm_decoder.h"

namespace platform {

// A sector a track should hold, by its ID's number and size code.
struct SectorKey {
  int number, size_code;
};

struct ChosenSector {
  enum class State { kGood, kBadData, kNoData, kConflict };
  uint8_t cylinder = 0, head = 0, number = 0, size_code = 0;
  State state = State::kNoData;
  std::vector<uint8_t> data;  // the good copy's, or a bad copy's salvaged bytes
  // Why it cannot be read, as the rest of a sentence about it; empty when good.
  std::string Why() const;
};

class SectorChoice {
 public:
  void Add(const SectorCopy& copy);
  void Add(const std::vector<SectorCopy>& copies) {
    for (const SectorCopy& copy : copies) Add(copy);
  }
  const std::vector<ChosenSector>& sectors() const { return sectors_; }
  // How many sectors of size code 2 numbered `first` to `last` are good.
  int GoodIn(int first, int last) const;
  // How many of the sectors `wanted` are good.
  int GoodOf(const std::vector<SectorKey>& wanted) const;
  int Good() const;

 private:
  std::vector<ChosenSector> sectors_;  // in the order first found
  // Each sector's place in sectors_ by its ID (cylinder, head, number, size code).
  std::unordered_map<uint32_t, size_t> by_id_;
};

}  // namespace platform
