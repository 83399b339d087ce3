// The IBM track as the System 34 (MFM) and 3740 (FM) layouts write it: a
// mark is a byte written with clock cells missing, which data never gives.
// In MFM three syncs A1 (cells 4489) come before the mark byte; shifted by a
// cell the pattern cannot occur, so finding it also fixes which cells are
// data. In FM the mark byte carries the odd clock C7 itself, after a sync
// of zeros. Gaps are never relied on: the decoder finds marks.
#include "disks/tracks/ibm_decoder.h"

#include <algorithm>
#include <array>

#include "disks/tracks/crc16.h"

namespace platform {
namespace {

constexpr size_t kNotFound = ~size_t{0};
// The cells from the end of an ID field within which its data mark must
// end: gap 2 and the sync before the mark are 37 bytes in MFM (56 at ED).
constexpr size_t kIdToDataCells = 1100;

// The data bits of 8 cells (clock, data, clock, data, ...): 4 bits.
constexpr std::array<uint8_t, 256> kDataBits = [] {
  std::array<uint8_t, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    table[c] = static_cast<uint8_t>(((c >> 3) & 8) | ((c >> 2) & 4) | ((c >> 1) & 2) | (c & 1));
  }
  return table;
}();

// The byte whose 16 cells begin at `at`.
uint8_t ByteAt(const CellStream& cells, size_t at) {
  uint64_t window = cells.Window(at);
  return static_cast<uint8_t>((kDataBits[(window >> 56) & 0xFF] << 4) |
                              kDataBits[(window >> 48) & 0xFF]);
}

// The first mark from cell `from`: the cell after its sync (MFM: where the
// mark byte begins) or after the mark itself (FM, whose pattern holds it),
// with the mark byte, and the cell where its pattern was seen; kNotFound
// when there is none.
struct Mark {
  size_t end = kNotFound;
  uint8_t byte = 0;
  size_t seen_at = kNotFound;
};

// Shifts the cells from `from` on, one at a time, into a word that holds
// the last 64, and from the `need`-th on asks `at` whether a mark ends at
// cell i: `at(shift, i, mark)` is true when the search is over, `mark`
// then holding what it found.
template <typename At>
Mark ScanCells(const CellStream& cells, size_t from, size_t need, At at) {
  size_t n = cells.size();
  uint64_t shift = 0;
  size_t seen = 0;
  for (size_t i = from; i < n;) {
    uint64_t word = cells.Word(i / 64);
    for (size_t bit = i % 64; bit < 64 && i < n;) {
      // Every mark's pattern ends in a 1 cell, or in 1 and 0 (FM): none
      // ends at a 0 cell after a 0, so that after four 0 cells (more than
      // MFM or FM data holds) the 0 cells up to the next 1 (a stretch
      // without flux) are passed over at once.
      if ((shift & 0xF) == 0) {
        uint64_t ahead = word << bit;
        size_t zeros = ahead == 0 ? 64 - bit : static_cast<size_t>(__builtin_clzll(ahead));
        zeros = std::min(zeros, n - i);
        if (zeros > 0) {
          shift = zeros >= 64 ? 0 : shift << zeros;
          seen += zeros;
          i += zeros;
          bit += zeros;
          continue;
        }
      }
      shift = (shift << 1) | ((word >> (63 - bit)) & 1);
      Mark mark;
      if (++seen >= need && at(shift, i, mark)) {
        mark.seen_at = i;
        return mark;
      }
      ++bit;
      ++i;
    }
  }
  return {};
}

// The cells a pattern takes: a mark seen at cell i is seen again by a scan
// from i + 1 - need on.
constexpr size_t kMfmPattern = 48, kFmPattern = 32;

// The MFM mark byte's cells may not all be there yet: then `end` is
// kNotFound and `seen_at` says where the pattern is.
Mark NextMfmMark(const CellStream& cells, size_t from) {
  constexpr uint64_t kMask = 0xFFFFFFFFFFFF, kSyncs = 0x448944894489;
  size_t n = cells.size();
  return ScanCells(cells, from, kMfmPattern, [&](uint64_t shift, size_t i, Mark& mark) {
    if ((shift & kMask) != kSyncs) return false;
    if (i + 17 <= n) mark = {i + 1, ByteAt(cells, i + 1)};
    return true;
  });
}

// FM marks: the last sync byte (cells AAAA) and the mark with clock C7.
bool FmMarkByte(uint32_t cells32, uint8_t& mark) {
  if ((cells32 >> 16) != 0xAAAA) return false;
  uint16_t cells = static_cast<uint16_t>(cells32);
  uint8_t clock = static_cast<uint8_t>((kDataBits[(cells >> 9) & 0x7F] << 4) |  // odd cells
                                       kDataBits[(cells >> 1) & 0xFF]);
  if (clock != 0xC7) return false;
  mark = static_cast<uint8_t>((kDataBits[cells >> 8] << 4) | kDataBits[cells & 0xFF]);
  return mark == 0xFE || (mark >= 0xF8 && mark <= 0xFB);
}

Mark NextFmMark(const CellStream& cells, size_t from) {
  return ScanCells(cells, from, kFmPattern, [](uint64_t shift, size_t i, Mark& mark) {
    if ((shift & 0xFFFF0000) != 0xAAAA0000 ||
        !FmMarkByte(static_cast<uint32_t>(shift), mark.byte)) {
      return false;
    }
    mark.end = i + 1 - 16;  // the field's CRC covers the mark: read it again
    return true;
  });
}

// The `n` bytes of the field that begins at cell `field` after `mark`, and
// whether they and the CRC after them hold; false when the cells end first.
bool ReadField(const CellStream& cells, size_t field, size_t n, uint16_t crc_start, uint8_t mark,
               std::vector<uint8_t>& out, bool& good) {
  if (field + (n + 2) * 16 > cells.size()) return false;
  out.resize(n);
  uint16_t crc = Crc16(crc_start, &mark, 1);
  for (size_t i = 0; i < n; ++i) out[i] = ByteAt(cells, field + i * 16);
  crc = Crc16(crc, out.data(), n);
  uint8_t check[2] = {ByteAt(cells, field + n * 16), ByteAt(cells, field + n * 16 + 16)};
  good = Crc16(crc, check, 2) == 0;
  return true;
}

}  // namespace

IbmCellDecoder::IbmCellDecoder(Encoding encoding) : mfm_(encoding == Encoding::kMfm) {}

void IbmCellDecoder::Decode(const CellStream& cells, bool last, std::vector<SectorCopy>& found) {
  uint16_t crc_start = mfm_ ? kCrcAfterMfmSyncs : kCrcStart;
  size_t need = mfm_ ? kMfmPattern : kFmPattern;
  auto flush = [&] {
    if (pending_) found.push_back(id_);
    pending_ = false;
  };
  // Cells that end before a mark's field does: the search waits for more
  // at the mark, or where a mark may still be seen.
  auto wait_at = [&](size_t seen_at) { at_ = std::max(at_, seen_at + 1 - need); };
  for (;;) {
    Mark mark = mfm_ ? NextMfmMark(cells, at_) : NextFmMark(cells, at_);
    if (mark.end == kNotFound) {
      if (last) break;
      size_t n = cells.size();
      wait_at(mark.seen_at != kNotFound ? mark.seen_at : std::max(n, need - 1));
      return;
    }
    size_t start = mark.end + 16;  // the field after the mark byte
    size_t from = at_;
    at_ = start;
    bool good = false;
    if (mark.byte == 0xFE) {
      flush();
      if (!ReadField(cells, start, 4, crc_start, mark.byte, field_, good)) {
        if (last) continue;
        at_ = from;
        wait_at(mark.seen_at);
        return;
      }
      if (!good) continue;
      id_ = SectorCopy();
      id_.cylinder = field_[0];
      id_.head = field_[1];
      id_.number = field_[2];
      id_.size_code = field_[3];
      id_.at = start;
      id_end_ = start + 6 * 16;
      pending_ = true;
      at_ = id_end_;
    } else if (mark.byte >= 0xF8 && mark.byte <= 0xFB) {
      if (!pending_ || start > id_end_ + kIdToDataCells) continue;
      if (!ReadField(cells, start, SectorBytes(id_.size_code), crc_start, mark.byte, field_,
                     good)) {
        if (last) continue;
        at_ = from;
        wait_at(mark.seen_at);
        return;
      }
      id_.has_data = true;
      id_.good = good;
      id_.deleted = mark.byte == 0xF8;
      id_.data = field_;
      found.push_back(std::move(id_));
      pending_ = false;
      // A field that fails its CRC may have the wrong length: look for the
      // next mark right after this one.
      if (good) at_ = start + (field_.size() + 2) * 16;
    }
  }
  flush();
}

std::vector<SectorCopy> DecodeIbmCells(const CellStream& cells, Encoding encoding) {
  std::vector<SectorCopy> found;
  IbmCellDecoder(encoding).Decode(cells, true, found);
  return found;
}

CellStream HalveRate(const CellStream& cells) {
  CellStream half;
  half.reserve(cells.size() / 2);
  for (size_t i = 0; i + 64 <= cells.size(); i += 64) {
    uint64_t w = cells.Window(i), pairs = w | (w << 1), out = 0;
    for (int k = 0; k < 32; ++k) out = (out << 1) | ((pairs >> (63 - 2 * k)) & 1);
    half.Push(out, 32);
  }
  for (size_t i = cells.size() / 64 * 64; i + 1 < cells.size(); i += 2) {
    half.Push(cells.Cell(i) || cells.Cell(i + 1) ? 1 : 0, 1);
  }
  return half;
}

}  // namespace platform
