// IBM MFM and FM sectors from a track's bit cells: the marks found by their
// sync patterns, each ID field checked by its CRC, each data field paired
// with the good ID just before it. Every copy found is given, good or bad;
// choosing among the copies of a sector is sector_copies.h's concern.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "disks/tracks/cells.h"

namespace platform {

enum class Encoding { kMfm, kFm };

// One copy of a sector as a track gave it: its ID (cylinder, head, sector
// number, size code) and its data, whole or failing its CRC.
struct SectorCopy {
  uint8_t cylinder = 0, head = 0, number = 0, size_code = 0;
  bool has_data = false;  // a data field followed the ID
  bool good = false;      // the data field's CRC holds
  bool deleted = false;   // a deleted-data mark (F8)
  std::vector<uint8_t> data;
  size_t at = 0;  // the cell where the ID's mark ends
};

// The bytes of a sector of size code `n`: 128 << n, codes past 8 as 8.
inline size_t SectorBytes(uint8_t n) {
  return size_t{128} << (n > 8 ? 8 : n);
}

// Every sector copy in `cells` read as `encoding`, in the order found, with
// the good IDs that no data field followed as copies without data.
std::vector<SectorCopy> DecodeIbmCells(const CellStream& cells, Encoding encoding);

// The same of a stream of cells that grows (a flux track read a revolution
// at a time): each call gives the copies the cells so far hold whole, and
// waits at a field they cut short; the copies of all calls are those of
// DecodeIbmCells on the whole stream, in the same order.
class IbmCellDecoder {
 public:
  explicit IbmCellDecoder(Encoding encoding);
  // Appends the copies found to `found`; `last` when no more cells follow.
  void Decode(const CellStream& cells, bool last, std::vector<SectorCopy>& found);
  // The first cell it may still read: those before it may be dropped.
  size_t Needed() const { return at_; }

 private:
  bool mfm_;
  size_t at_ = 0;  // where the search for the next mark begins
  SectorCopy id_;  // the last good ID no data field has followed yet
  bool pending_ = false;
  size_t id_end_ = 0;
  std::vector<uint8_t> field_;
};

// FM kept at twice its rate (HFE, HxC MFM): every cell written as two.
// Gives the cells at their own rate, each pair as one.
CellStream HalveRate(const CellStream& cells);

}  // namespace platform
