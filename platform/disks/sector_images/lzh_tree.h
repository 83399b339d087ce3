// The adaptive Huffman tree of Teledisk's compressed form (version 2.x):
// 314 symbols (the 256 byte values and 58 match lengths), the nodes kept in
// order of their counts, every count halved when the root's reaches 0x8000.
// A decoder walks it from the root, an encoder from a leaf; both count each
// symbol as it passes, so that they keep the same tree.
#pragma once

#include <array>
#include <cstdint>

namespace platform {

struct LzhTree {
  static constexpr int kSymbols = 314;
  static constexpr int kNodes = 2 * kSymbols - 1;
  static constexpr int kRoot = kNodes - 1;

  // The count of each node (freq[kNodes] is a bound above every count); a
  // node's first child (a leaf stands as kNodes + its symbol); the parent of
  // each node and leaf.
  std::array<uint16_t, kNodes + 1> freq{};
  std::array<int, kNodes> down{};
  std::array<int, kNodes + kSymbols> up{};

  LzhTree();  // every symbol counted once
  // Counts `symbol` once more and moves its nodes up to keep the order.
  void Update(int symbol);

 private:
  static constexpr uint16_t kLimit = 0x8000;  // the root's count that halves every count
  void Rebuild();
};

}  // namespace platform
