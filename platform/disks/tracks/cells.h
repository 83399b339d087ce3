// A track's bit cells in time order, packed 64 to a word with the first
// cell in the word's top bit: a 1 cell is a flux transition, a 0 cell none.
// The containers of cells fill it byte by byte, the PLL a few cells at a
// time; the sector decoder reads it 64 cells from any position.
#pragma once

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

  bool Cell(size_t i) const { return (words_[i / 64] >> (63 - i % 64)) & 1; }
  // The 64 cells from `i`, the first in the top bit; 0 cells past the end.
  uint64_t Window(size_t i) const {
    size_t w = i / 64, shift = i % 64;
    uint64_t high = w < words_.size() ? words_[w] : 0;
    if (shift == 0) return high;
    uint64_t low = w + 1 < words_.size() ? words_[w + 1] : 0;
    return (high << shift) | (low >> (64 - shift));
  }
  const std::vector<uint64_t>& words() const { return words_; }

 private:
  std::vector<uint64_t> words_;
  size_t count_ = 0;
};

}  // namespace platform
