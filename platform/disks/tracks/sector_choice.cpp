/*
 * Merges sector copies into one entry per ID and counts the readable ones. An entry's state moves
 * only forward, from no data to bad data to good, or from good to conflict. The counts scan the
 * entries afresh, so a later copy that conflicts can lower them.
 */
#include "disks/tracks/sector_choice.h"

namespace platform {

std::string ChosenSector::Why() const {
  switch (state) {
    case State::kGood:
      return "";
    case State::kBadData:
      return "fails its data CRC";
    case State::kNoData:
      return "has an ID on its track but no data field";
    case State::kConflict:
      return "cannot be read: two good copies differ";
  }
  return "";
}

void SectorChoice::Add(const SectorCopy& copy) {
  using State = ChosenSector::State;
  // One byte per field keeps different IDs apart: cylinder 1, head 0, number 5, size code 2 gives
  // 0x01000502.
  uint32_t id = uint32_t{copy.cylinder} << 24 | uint32_t{copy.head} << 16 |
                uint32_t{copy.number} << 8 | copy.size_code;
  // The size before the push is the index the new entry will get.
  auto [place, fresh] = by_id_.try_emplace(id, sectors_.size());
  State state = copy.good ? State::kGood : copy.has_data ? State::kBadData : State::kNoData;
  if (fresh) {
    sectors_.push_back({copy.cylinder, copy.head, copy.number, copy.size_code, state, copy.data});
    return;
  }
  ChosenSector* kept = &sectors_[place->second];
  switch (kept->state) {
    case State::kConflict:
      // Final: a third copy cannot settle which of the two was right.
      return;
    case State::kGood:
      if (state == State::kGood && copy.data != kept->data) {
        kept->state = State::kConflict;
        kept->data.clear();
      }
      return;
    case State::kBadData:
    case State::kNoData:
      // A good copy wins; bad data is kept only where there was none.
      if (state == State::kGood || (state == State::kBadData && kept->state == State::kNoData)) {
        kept->state = state;
        kept->data = copy.data;
      }
      return;
  }
}

int SectorChoice::GoodIn(int first, int last) const {
  int good = 0;
  for (const ChosenSector& s : sectors_) {
    good += s.state == ChosenSector::State::kGood && s.size_code == 2 && s.number >= first &&
            s.number <= last;
  }
  return good;
}

int SectorChoice::GoodOf(const std::vector<SectorKey>& wanted) const {
  int good = 0;
  for (const ChosenSector& s : sectors_) {
    if (s.state != ChosenSector::State::kGood) continue;
    for (const SectorKey& key : wanted) {
      if (s.number == key.number && s.size_code == key.size_code) {
        ++good;
        // One match is enough; without this, a key listed twice would count the sector twice.
        break;
      }
    }
  }
  return good;
}

int SectorChoice::Good() const {
  int good = 0;
  for (const ChosenSector& s : sectors_) good += s.state == ChosenSector::State::kGood;
  return good;
}

}  // namespace platform
