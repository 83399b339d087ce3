// Deflate64, the "enhanced" deflate of zip's method 9: deflate's stored,
// fixed and dynamic Huffman blocks with a window of 65,536 bytes, length
// code 285 meaning 3 plus 16 extra bits (lengths 3 to 65,538), and distance
// codes 30 and 31 (32,769 and 49,153 plus 14 extra bits each).
//
// The inflater unpacks into the caller's buffer as far as it is asked, and
// keeps only the window, a buffer of input and its code tables between
// calls. It pulls its compressed bytes from a source as it needs them. Any
// bytes are safe: a code table that is over-subscribed or incomplete, a
// distance before the start, data past the declared size and input that
// ends early each stop it with a reason, and every step consumes input, so
// it always ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

class Deflate64Inflater {
 public:
  // Fills up to `n` bytes of `buffer` with compressed bytes; 0 at their end
  // (or when they cannot be read).
  using Source = std::function<size_t(uint8_t* buffer, size_t n)>;

  // `size`: the bytes the stream unpacks to; more is damage.
  Deflate64Inflater(Source source, uint64_t size);

  // Unpacks the next `n` bytes into `buffer`; gives how many it unpacked.
  // Fewer than `n` only when the stream ends or is damaged (then
  // failed()).
  size_t Read(uint8_t* buffer, size_t n);

  bool failed() const { return !why_.empty(); }
  // Why the stream cannot be unpacked further ("" while it can).
  const std::string& why() const { return why_; }
  // Whether the last block ended.
  bool ended() const { return state_ == State::kEnded; }
  // The bytes unpacked so far.
  uint64_t total() const { return total_; }

  static constexpr size_t kWindow = 65536;

 private:
  // One entry of a decoding table: the symbol (or the first entry of a
  // second-level table) and the bits its code takes.
  struct Entry {
    uint16_t value = 0;
    uint8_t bits = 0;
    uint8_t kind = 0;  // kSymbol, kLink or kNone
  };
  static constexpr uint8_t kSymbol = 0, kLink = 1, kNone = 2;
  // A canonical Huffman code as two levels of tables: `root_bits` of the
  // code index the first; longer codes continue in tables of
  // `longest - root_bits` bits.
  struct Table {
    std::vector<Entry> entries;
    int root_bits = 0, longest = 0;
    const char* name = "";  // what the code is, in reasons
  };
  enum class State { kHeader, kStored, kCodes, kEnded, kFailed };

  // Builds `table` from the code lengths of `count` symbols: "" or what is
  // wrong with the code. A `complete` code may leave no code unused.
  static std::string Build(const uint8_t* lengths, int count, int root_bits, bool complete,
                           Table& table);

  bool Fail(std::string why);
  // Refills the input buffer from the source; false at the input's end.
  bool FillInput();
  // Keeps at least 57 bits in the bit buffer, zeros past the input's end.
  void Refill();
  // Drops `n` bits; false (and failed) when they lay past the input's end.
  bool Drop(int n);
  uint32_t Peek(int n) const { return static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1)); }
  // The next symbol of `table` (after a Refill) in a block's header; -1
  // when damaged.
  int Decode(const Table& table);

  // The block header at the current bit; false when damaged.
  bool BlockHeader();
  bool StoredHeader();
  bool DynamicTables();
  void FixedTables();
  // Unpacks up to `limit` bytes into the window; gives how many.
  size_t Unpack(size_t limit);
  // Unpacks a Huffman block's codes, up to `limit` bytes.
  size_t UnpackCodes(size_t limit);
  // The same while the input buffer holds enough for a whole symbol
  // (without checks of the input's end on the way), or while it does not.
  template <bool kNearEnd>
  size_t Codes(size_t limit);
  size_t CopyStored(size_t limit);
  size_t CopyMatch(size_t limit);

  Source source_;
  uint64_t size_;
  State state_ = State::kHeader;
  bool last_block_ = false;
  std::string why_;

  // The input: a buffer filled from the source, and the bit buffer.
  std::vector<uint8_t> in_;
  size_t in_at_ = 0, in_end_ = 0;
  bool in_over_ = false;  // the source has nothing more
  uint64_t bits_ = 0;
  int bit_count_ = 0;
  int padding_ = 0;  // bits at the top of `bits_` that lie past the input's end

  std::vector<uint8_t> window_;
  size_t at_ = 0;  // where the next byte goes in the window
  uint64_t total_ = 0;

  Table literals_, distances_;
  bool fixed_ = false;  // the tables hold the fixed codes
  uint64_t stored_left_ = 0;
  size_t match_left_ = 0, match_distance_ = 0;
};

}  // namespace platform
