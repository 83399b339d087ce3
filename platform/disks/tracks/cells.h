// A track's bit cells in time order, packed 64 to a word with the first
// cell in the word's top bit: a 1 cell is a flux transition, a 0 cell none.
// The containers of cells fill it byte by byte, the PLL a few cells at a
// time; the sector decoder reads it 64 cells from any position. Cells a
// decoder is done with may be dropped from the front: positions stay those
// of the whole stream.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

class CellStream {
 public:
  size_t size() const { return count_; }
  void clear() {
    words_.clear();
    count_ = 0;
    dropped_ = 0;
  }
  void reserve(size_t cells) { words_.reserve(cells / 64 + 1); }

  // Appends the low `n` bits of `bits` (1 to 57), the highest first.
  void Push(uint64_t bits, int n) {
    size_t used = count_ % 64;
    if (used == 0) words_.push_back(0);
    uint64_t value = bits & ((uint64_t{1} << n) - 1);
    int room = 64 - static_cast<int>(used);
    if (n <= room) {
      words_.back() |= value << (room - n);
    } else {
      words_.back() |= value >> (n - room);
      words_.push_back(value << (64 - (n - room)));
    }
    count_ += static_cast<size_t>(n);
  }
  // Appends `n` 0 cells, any number of them.
  void PushZeros(size_t n) {
    for (; n > 32; n -= 32) Push(0, 32);
    if (n > 0) Push(0, static_cast<int>(n));
  }
  // Appends the 8 cells of `byte`, its top bit first.
  void PushByte(uint8_t byte) { Push(byte, 8); }

  bool Cell(size_t i) const { return (Word(i / 64) >> (63 - i % 64)) & 1; }
  // The 64 cells from `i`, the first in the top bit; 0 cells past the end
  // (and before the first kept).
  uint64_t Window(size_t i) const {
    size_t w = i / 64, shift = i % 64;
    uint64_t high = Word(w);
    if (shift == 0) return high;
    return (high << shift) | (Word(w + 1) >> (64 - shift));
  }
  // The `w`-th word of 64 cells of the whole stream; 0 where not kept.
  uint64_t Word(size_t w) const {
    return w >= dropped_ && w - dropped_ < words_.size() ? words_[w - dropped_] : 0;
  }
  // Drops the cells before `cell`, in whole words.
  void DropBefore(size_t cell) {
    size_t w = std::min(cell / 64, dropped_ + words_.size());
    if (w <= dropped_) return;
    words_.erase(words_.begin(), words_.begin() + static_cast<std::ptrdiff_t>(w - dropped_));
    dropped_ = w;
  }

 private:
  std::vector<uint64_t> words_;  // from word dropped_ on
  size_t count_ = 0;
  size_t dropped_ = 0;
};

}  // namespace platform
