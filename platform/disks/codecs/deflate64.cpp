/*
 * Unpacks a Deflate64 stream of a known unpacked size, a piece at a time, through a circular
 * window that holds both the output and the history that matches copy from. Read asks Unpack for
 * at most a window of bytes and copies them out before more are written. Unpack steps through the
 * states: a block header sets up either a stored block or a pair of code tables, and the block's
 * end leads back to the header state. Input goes from the source to a byte buffer and then to a
 * 64-bit bit buffer, which is padded with counted zeros once the source is dry. A match cut short
 * by the caller's limit is kept and resumed first on the next call. The first failure fixes the
 * reason and ends the unpacking.
 */
#include "disks/codecs/deflate64.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "base/little_endian.h"
#include "base/numbers.h"

namespace platform {
namespace {

// Wrapping a place with a mask needs the window's size to be a power of two.
constexpr size_t kWindowMask = Deflate64Inflater::kWindow - 1;
constexpr size_t kInput = 16384;
constexpr int kLongestCode = 15;
constexpr int kLiteralCodes = 286;  // 256 literals, the end of the block, 29 lengths
constexpr int kFixedLiteralCodes = 288;
constexpr int kDistanceCodes = 32;
// The bits that index the first level of each table; a longer code goes on through a link to a
// second level.
constexpr int kLiteralRoot = 10, kDistanceRoot = 8, kLengthsRoot = 7;

// Lengths 257 to 285: the base and the extra bits. 285 is Deflate64's own:
// 3 plus 16 bits, where deflate has 258 alone.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Distances 0 to 31; 30 and 31 reach the second half of the 64 KiB window.
constexpr uint32_t kDistanceBase[kDistanceCodes] = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint8_t kDistanceExtra[kDistanceCodes] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                                    4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                                    10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block gives the code lengths' code.
constexpr uint8_t kLengthsOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                       11, 4,  12, 3, 13, 2, 14, 1, 15};

// Copies `n` bytes from `distance` back to `at` in the window `w`, as a
// match does (a distance below `n` repeats its bytes); gives the place
// after them.
size_t CopyBack(uint8_t* w, size_t at, size_t distance, size_t n) {
  // Each step stops where the source or the destination reaches the window's end. With `at` 65530,
  // a distance of 100 and 10 bytes, the first step copies 6 bytes to the end and the second 4 at
  // place 0.
  size_t done = 0;
  while (done < n) {
    size_t from = (at - distance) & kWindowMask;
    size_t step =
        std::min({n - done, Deflate64Inflater::kWindow - at, Deflate64Inflater::kWindow - from});
    if (distance == Deflate64Inflater::kWindow) {
      // The bytes a whole window back are where they go: already there.
    } else if (from > at || at - from >= step) {
      // When the source lies ahead of the destination the two may still overlap; memmove then
      // gives what a copy byte by byte would, since each source byte is read before it is
      // overwritten.
      std::memmove(w + at, w + from, step);
    } else {
      // The copy overlaps what it writes: the bytes repeat with the
      // distance as their period, copied in ever longer runs.
      for (size_t copied = 0; copied < step;) {
        // The run is all that is already written from `from` on, so memcpy never overlaps. For a
        // distance of 3 and 10 bytes the runs are 3, 6 and 1; each starts a whole number of
        // periods in, which keeps the pattern in phase.
        size_t run = std::min(step - copied, at + copied - from);
        std::memcpy(w + at + copied, w + from, run);
        copied += run;
      }
    }
    at = (at + step) & kWindowMask;
    done += step;
  }
  return at;
}

// The `n` low bits of `code`, last first: deflate sends a code's first bit
// first, and the bit buffer holds the first bit lowest.
uint32_t Reversed(uint32_t code, int n) {
  // For example, code 110 of 3 bits becomes 011.
  uint32_t r = 0;
  for (int i = 0; i < n; ++i) r |= ((code >> i) & 1) << (n - 1 - i);
  return r;
}

}  // namespace

Deflate64Inflater::Deflate64Inflater(Source source, uint64_t size)
    : source_(std::move(source)), size_(size), in_(kInput), window_(kWindow) {
  literals_.name = "literal and length code";
  distances_.name = "distance code";
}

// Builds a two-level decoding table from the code length of each symbol, 0 meaning unused. Gives
// "" or the reason for refusing the lengths; the caller passes that to Fail. `complete` refuses a
// code with free codes left, whatever its size.
std::string Deflate64Inflater::Build(const uint8_t* lengths, int count, int root_bits,
                                     bool complete, Table& table) {
  int per_length[kLongestCode + 1] = {};
  for (int s = 0; s < count; ++s) ++per_length[lengths[s]];
  // Unused symbols take no code; left in, their count would shift the first codes computed below.
  per_length[0] = 0;
  int longest = 0;
  int32_t left = 1;  // codes of the current length still free
  for (int n = 1; n <= kLongestCode; ++n) {
    // Each further bit doubles the free codes. Lengths 1, 2, 2 leave 1 and then 0, a full code;
    // three codes of length 1 give -1 and are refused.
    left = left * 2 - per_length[n];
    if (left < 0) return std::string("the ") + table.name + " is over-subscribed";
    if (per_length[n] != 0) longest = n;
  }
  // A code with free codes left is refused, but for a distance or literal
  // code of one symbol (one bit, as encoders write it) or of none.
  if (left > 0 && longest != 0 && (complete || longest != 1)) {
    return std::string("the ") + table.name + " is incomplete";
  }
  if (longest == 0 && complete) return std::string("the ") + table.name + " is incomplete";
  // At least one root bit, even for a code of no symbols: its two entries stay kNone, so the table
  // is accepted and only a use of it fails. `longest` is raised to match, so that sub_bits is not
  // negative.
  table.root_bits = std::max(1, std::min(root_bits, longest));
  table.longest = std::max(longest, table.root_bits);
  table.entries.assign(size_t{1} << table.root_bits, Entry{0, 0, kNone});
  const int sub_bits = table.longest - table.root_bits;
  const uint32_t root_mask = (uint32_t{1} << table.root_bits) - 1;
  // The first code of each length, in canonical order.
  uint32_t next[kLongestCode + 2] = {};
  // For lengths 1, 2, 2 the first codes are 0 for one bit and 10 for two, which gives the symbols
  // 0, 10 and 11.
  for (int n = 1, code = 0; n <= kLongestCode; ++n) {
    code = (code + per_length[n - 1]) << 1;
    next[n] = static_cast<uint32_t>(code);
  }
  for (int s = 0; s < count; ++s) {
    int n = lengths[s];
    if (n == 0) continue;
    uint32_t code = Reversed(next[n]++, n);
    // The entry keeps the whole code length, also in a second-level table, so that a decoder drops
    // the code's bits in one go.
    Entry symbol{static_cast<uint16_t>(s), static_cast<uint8_t>(n), kSymbol};
    if (n <= table.root_bits) {
      // The bits above a short code belong to what follows it, so every index whose low `n` bits
      // are the code gets the symbol: a 2-bit code in a 10-bit root fills 256 entries, 4 apart.
      for (uint32_t i = code; i <= root_mask; i += uint32_t{1} << n) table.entries[i] = symbol;
      continue;
    }
    Entry& link = table.entries[code & root_mask];
    if (link.kind != kLink) {
      // The first long code with these root bits adds a second-level table at the end. The link
      // must be written before the resize, which may move the entries and leave `link` dangling;
      // that is why the base is looked up anew below.
      link = Entry{static_cast<uint16_t>(table.entries.size()), 0, kLink};
      table.entries.resize(table.entries.size() + (size_t{1} << sub_bits), Entry{0, 0, kNone});
    }
    size_t base = table.entries[code & root_mask].value;
    for (uint32_t i = code >> table.root_bits; i < (uint32_t{1} << sub_bits);
         i += uint32_t{1} << (n - table.root_bits)) {
      table.entries[base + i] = symbol;
    }
  }
  return "";
}

// Keeps the first reason. Dropping the pending match matters, as Unpack would otherwise go on
// copying it before it looks at the state. Returns false so that callers can return the call
// itself.
bool Deflate64Inflater::Fail(std::string why) {
  if (why_.empty()) why_ = std::move(why);
  state_ = State::kFailed;
  match_left_ = 0;
  return false;
}

// Overwrites the input buffer, so it may be called only when all of it is used. A source that
// gives 0 bytes is taken as ended and is not asked again.
bool Deflate64Inflater::FillInput() {
  if (in_over_) return false;
  size_t n = std::min(source_(in_.data(), in_.size()), in_.size());
  in_at_ = 0;
  in_end_ = n;
  in_over_ = n == 0;
  return n != 0;
}

// Leaves at least 56 bits in the buffer, counting any padding. Callers rely on this to take
// several fields between refills.
void Deflate64Inflater::Refill() {
  if (bit_count_ > 56) return;
  if (in_end_ - in_at_ >= 8) {
    // Whole bytes up to 63 bits, from one load of 8.
    bits_ |= Le64(&in_[in_at_]) << bit_count_;
    // Only the bytes that fit whole are counted: with 5 bits held, 7 bytes are taken, making 61.
    int taken = (63 - bit_count_) >> 3;
    in_at_ += static_cast<size_t>(taken);
    bit_count_ += taken * 8;
    // Clears the bits of the byte that was loaded but not counted. Later bytes are ORed into those
    // places, and a stored block may take bytes straight from the input in between.
    bits_ &= ~uint64_t{0} >> (64 - bit_count_);
    return;
  }
  while (bit_count_ <= 56) {
    if (in_at_ == in_end_ && !FillInput()) {
      padding_ += 8;  // zeros, which no code may use
    } else {
      bits_ |= static_cast<uint64_t>(in_[in_at_++]) << bit_count_;
    }
    bit_count_ += 8;
  }
}

// Takes `n` bits, which must be in the buffer. The padding lies above the real bits, so fewer bits
// left than padding means that some of it was used: with 3 real bits and 56 of padding, dropping 5
// leaves 54 and fails.
bool Deflate64Inflater::Drop(int n) {
  bits_ >>= n;
  bit_count_ -= n;
  if (bit_count_ >= padding_) return true;
  return Fail("the compressed data ends early, after " + Thousands(total_) +
              " bytes were unpacked");
}

// Gives the next symbol, or -1 once the failure is recorded. The caller refills first, since a
// code may take 15 bits.
int Deflate64Inflater::Decode(const Table& table) {
  Entry e = table.entries[Peek(table.root_bits)];
  if (e.kind == kLink) {
    e = table.entries[e.value + ((bits_ >> table.root_bits) &
                                 ((uint64_t{1} << (table.longest - table.root_bits)) - 1))];
  }
  if (e.kind != kSymbol) {
    Fail(std::string("a code that the ") + table.name + " does not have");
    return -1;
  }
  return Drop(e.bits) ? e.value : -1;
}

bool Deflate64Inflater::BlockHeader() {
  Refill();
  // Noted now but acted on only when Unpack is back in the header state, after this block's data.
  last_block_ = Peek(1) != 0;
  uint32_t type = (bits_ >> 1) & 3;
  if (!Drop(3)) return false;
  switch (type) {
    case 0:
      return StoredHeader();
    case 1:
      FixedTables();
      state_ = State::kCodes;
      return true;
    case 2:
      if (!DynamicTables()) return false;
      state_ = State::kCodes;
      return true;
    default:
      return Fail("a block of type 3, which no block has");
  }
}

bool Deflate64Inflater::StoredHeader() {
  // The rest of the byte is left unused; the lengths begin at the next.
  if (!Drop(bit_count_ % 8)) return false;
  Refill();
  uint32_t length = Peek(16), complement = (bits_ >> 16) & 0xFFFF;
  if (!Drop(32)) return false;
  // A length of 5 must come with 0xFFFA, the two differing in all 16 bits.
  if ((length ^ complement) != 0xFFFF) {
    return Fail("a stored block's length (" + Thousands(length) +
                ") does not match its complement");
  }
  // total_ does not pass size_, so the subtraction cannot wrap.
  if (length > size_ - total_) {
    return Fail("a stored block of " + Thousands(length) + " bytes runs past the " +
                Thousands(size_) + " bytes of the data");
  }
  stored_left_ = length;
  state_ = State::kStored;
  return true;
}

bool Deflate64Inflater::DynamicTables() {
  Refill();
  // The three counts range over 257 to 288, 1 to 32 and 4 to 19. Of these only the first can
  // exceed what is allowed, and it is checked before the lengths are stored.
  int literals = static_cast<int>(Peek(5)) + 257;
  int distances = static_cast<int>((bits_ >> 5) & 31) + 1;
  int lengths_codes = static_cast<int>((bits_ >> 10) & 15) + 4;
  if (!Drop(14)) return false;
  if (literals > kLiteralCodes) {
    return Fail("a block of " + std::to_string(literals) +
                " literal and length codes, more than the 286 there are");
  }
  uint8_t lengths[kLiteralCodes + kDistanceCodes] = {};
  for (int i = 0; i < lengths_codes; ++i) {
    Refill();
    lengths[kLengthsOrder[i]] = static_cast<uint8_t>(Peek(3));
    if (!Drop(3)) return false;
  }
  Table code_lengths;
  code_lengths.name = "code lengths' code";
  if (std::string why = Build(lengths, 19, kLengthsRoot, true, code_lengths); !why.empty()) {
    return Fail(why);
  }
  std::fill(std::begin(lengths), std::end(lengths), uint8_t{0});
  // The literal and distance lengths form one sequence, so a repeat may run from the first into
  // the second; the split is made only when the tables are built.
  const int all = literals + distances;
  for (int i = 0; i < all;) {
    Refill();
    int symbol = Decode(code_lengths);
    if (symbol < 0) return false;
    if (symbol < 16) {
      lengths[i++] = static_cast<uint8_t>(symbol);
      continue;
    }
    uint8_t repeated = 0;
    int times;
    // Symbol 16 repeats the previous length 3 to 6 times, 17 gives 3 to 10 zeros and 18 gives 11
    // to 138.
    if (symbol == 16) {
      if (i == 0) return Fail("a code length repeated before the first");
      repeated = lengths[i - 1];
      times = 3 + static_cast<int>(Peek(2));
      if (!Drop(2)) return false;
    } else if (symbol == 17) {
      times = 3 + static_cast<int>(Peek(3));
      if (!Drop(3)) return false;
    } else {
      times = 11 + static_cast<int>(Peek(7));
      if (!Drop(7)) return false;
    }
    // Checked before the fill, which would otherwise write past the array.
    if (times > all - i) {
      return Fail("code lengths repeated past the " + std::to_string(all) + " of the block");
    }
    std::fill_n(lengths + i, times, repeated);
    i += times;
  }
  if (lengths[256] == 0) return Fail("a block without an end-of-block code");
  if (std::string why = Build(lengths, literals, kLiteralRoot, false, literals_); !why.empty()) {
    return Fail(why);
  }
  if (std::string why = Build(lengths + literals, distances, kDistanceRoot, false, distances_);
      !why.empty()) {
    return Fail(why);
  }
  // Both kinds of block share the two tables, so the next fixed block must build its own again.
  fixed_ = false;
  return true;
}

void Deflate64Inflater::FixedTables() {
  if (fixed_) return;
  uint8_t lengths[kFixedLiteralCodes];
  std::fill_n(lengths, 144, uint8_t{8});
  std::fill_n(lengths + 144, 112, uint8_t{9});
  std::fill_n(lengths + 256, 24, uint8_t{7});
  std::fill_n(lengths + 280, 8, uint8_t{8});
  // The result can be ignored: these lengths make exactly full codes. The 288 symbols include 286
  // and 287, which complete the code but are refused by Codes when they appear.
  Build(lengths, kFixedLiteralCodes, kLiteralRoot, true, literals_);
  std::fill_n(lengths, kDistanceCodes, uint8_t{5});
  Build(lengths, kDistanceCodes, kDistanceRoot, true, distances_);
  fixed_ = true;
}

// Copies up to `limit` bytes of a stored block into the window. Bytes copied before a failure are
// still counted and returned.
size_t Deflate64Inflater::CopyStored(size_t limit) {
  size_t n = static_cast<size_t>(std::min<uint64_t>(stored_left_, limit));
  size_t done = 0;
  // The bytes that the bit buffer holds come first.
  while (done < n && bit_count_ > 0) {
    // Only padding is left, so the next byte would not be from the input.
    if (bit_count_ <= padding_) {
      Fail("the compressed data ends early, in a stored block");
      break;
    }
    window_[at_] = static_cast<uint8_t>(bits_);
    at_ = (at_ + 1) & kWindowMask;
    bits_ >>= 8;
    bit_count_ -= 8;
    ++done;
  }
  while (done < n) {
    if (in_at_ == in_end_ && !FillInput()) {
      Fail("the compressed data ends early, in a stored block");
      break;
    }
    // The bit buffer is empty by now, so the bytes come straight from the input, as far as the
    // request, the input buffer and the window's end allow.
    size_t step = std::min({n - done, in_end_ - in_at_, kWindow - at_});
    std::memcpy(&window_[at_], &in_[in_at_], step);
    in_at_ += step;
    at_ = (at_ + step) & kWindowMask;
    done += step;
  }
  stored_left_ -= done;
  total_ += done;
  return done;
}

// Goes on with a match that Codes cut short. The distance still holds, as source and destination
// advance together, and Codes has checked the whole length against the size.
size_t Deflate64Inflater::CopyMatch(size_t limit) {
  size_t n = std::min(match_left_, limit);
  at_ = CopyBack(window_.data(), at_, match_distance_, n);
  match_left_ -= n;
  total_ += n;
  return n;
}

// `limit` must not exceed the window, or bytes would be overwritten before Read has copied them
// out.
size_t Deflate64Inflater::Unpack(size_t limit) {
  size_t done = 0;
  while (done < limit) {
    if (match_left_ > 0) {
      done += CopyMatch(limit - done);
      continue;
    }
    switch (state_) {
      case State::kHeader:
        if (last_block_) {
          // The last block must end at exactly the promised size; going past it is refused as each
          // block is unpacked.
          if (total_ < size_) {
            Fail("the compressed data ends after " + Thousands(total_) + " of its " +
                 Thousands(size_) + " bytes");
          } else {
            state_ = State::kEnded;
          }
          return done;
        }
        if (!BlockHeader()) return done;
        break;
      case State::kStored:
        // This also covers a stored block of length 0, which goes straight on to the next header.
        if (stored_left_ == 0) {
          state_ = State::kHeader;
          break;
        }
        done += CopyStored(limit - done);
        break;
      case State::kCodes:
        done += UnpackCodes(limit - done);
        break;
      case State::kEnded:
      case State::kFailed:
        return done;
    }
  }
  return done;
}

// Decodes symbols until `limit`, the block's end, a failure, or a change in how much input is
// buffered. With kNearEnd false it loads 8 bytes at a time without checks, so at least 16 must be
// buffered; with kNearEnd true it refills through the careful path.
template <bool kNearEnd>
size_t Deflate64Inflater::Codes(size_t limit) {
  // The state in locals: the window's bytes would otherwise be taken to
  // alias every field at each store.
  uint64_t bits = bits_;
  int count = bit_count_;
  size_t at = at_, in_at = in_at_, done = 0;
  uint64_t total = total_;
  const uint64_t size = size_;
  const uint8_t* in = in_.data();
  uint8_t* w = window_.data();
  const Entry* literals = literals_.entries.data();
  const Entry* distances = distances_.entries.data();
  const int literal_root = literals_.root_bits, literal_sub = literals_.longest - literal_root;
  const int distance_root = distances_.root_bits, distance_sub = distances_.longest - distance_root;
  std::string why;
  auto refill = [&] {
    if (count > 56) return;
    if constexpr (kNearEnd) {
      // Byte by byte, from the source when the buffer runs out, and zeros
      // past the input's end.
      bits_ = bits;
      // Refill works on the fields, so the locals are written out before it and read back after.
      bit_count_ = count;
      in_at_ = in_at;
      Refill();
      bits = bits_;
      count = bit_count_;
      in_at = in_at_;
    } else {
      bits |= Le64(in + in_at) << count;
      int taken = (63 - count) >> 3;
      in_at += static_cast<size_t>(taken);
      count += taken * 8;
      bits &= ~uint64_t{0} >> (64 - count);
    }
  };
  // Whether the bits taken so far lay in the input, where its end is near.
  auto in_input = [&] {
    if (!kNearEnd || count >= padding_) return true;
    why = "the compressed data ends early, after " + Thousands(total) + " bytes were unpacked";
    return false;
  };
  auto decode = [&](const Entry* table, int root, int sub) {
    Entry e = table[bits & ((uint64_t{1} << root) - 1)];
    if (e.kind == kLink) e = table[e.value + ((bits >> root) & ((uint64_t{1} << sub) - 1))];
    bits >>= e.bits;
    count -= e.bits;
    return e;
  };
  // Away from the input's end, two refills of at most 7 bytes each for a
  // symbol and its distance; near it, until the buffer holds enough again.
  while (done < limit && (kNearEnd ? in_end_ - in_at < 16 : in_end_ - in_at >= 16)) {
    refill();
    Entry e = decode(literals, literal_root, literal_sub);
    if (e.kind != kSymbol) {
      why = std::string("a code that the ") + literals_.name + " does not have";
      break;
    }
    if (e.value < 256) {
      if (!in_input()) break;
      if (total == size) {
        why = "a literal past the " + Thousands(size) + " bytes of the data";
        break;
      }
      w[at] = static_cast<uint8_t>(e.value);
      at = (at + 1) & kWindowMask;
      ++total;
      ++done;
      continue;
    }
    if (e.value == 256) {
      // An end code read from padding is not an end: in_input then sets the reason, and the
      // failure is recorded below.
      if (in_input()) state_ = State::kHeader;
      break;
    }
    if (e.value > 285) {
      if (in_input()) why = "length code " + std::to_string(e.value) + ", which no length has";
      break;
    }
    int extra = kLengthExtra[e.value - 257];
    // Symbol 266 has base 13 and one extra bit, so it gives 13 or 14.
    size_t length = kLengthBase[e.value - 257] + (bits & ((uint64_t{1} << extra) - 1));
    bits >>= extra;
    count -= extra;
    // A length code and its extra bits take up to 31 bits, a distance and its own up to 29: 60 in
    // all, more than the 56 one refill assures.
    refill();
    e = decode(distances, distance_root, distance_sub);
    if (e.kind != kSymbol) {
      why = std::string("a code that the ") + distances_.name + " does not have";
      break;
    }
    extra = kDistanceExtra[e.value];
    // The largest distance is 49153 + 16383 = 65536, exactly the window.
    size_t distance = kDistanceBase[e.value] + (bits & ((uint64_t{1} << extra) - 1));
    bits >>= extra;
    count -= extra;
    // One test covers the length and the distance, before any byte is written.
    if (!in_input()) break;
    // Refuses a match that would copy window bytes no output has filled yet.
    if (distance > total) {
      why = "a distance of " + Thousands(distance) + " bytes, before the start of the data (" +
            Thousands(total) + " bytes unpacked)";
      break;
    }
    if (length > size - total) {
      why = "a match of " + Thousands(length) + " bytes runs past the " + Thousands(size) +
            " bytes of the data";
      break;
    }
    size_t now = std::min(length, limit - done);
    size_t from = (at - distance) & kWindowMask;
    // The short loop does not wrap, so both ranges must end within the window.
    if (now <= 32 && at + now <= kWindow && from + now <= kWindow) {
      // A short match: byte by byte, which repeats an overlapping one.
      for (size_t i = 0; i < now; ++i) w[at + i] = w[from + i];
      at = (at + now) & kWindowMask;
    } else {
      at = CopyBack(w, at, distance, now);
    }
    total += now;
    done += now;
    if (now < length) {
      match_left_ = length - now;  // copied as far as the caller asks
      match_distance_ = distance;
      break;
    }
  }
  // The fields are brought up to date before Fail, so that they agree with the bytes returned even
  // when decoding stops on an error.
  bits_ = bits;
  bit_count_ = count;
  at_ = at;
  in_at_ = in_at;
  total_ = total;
  if (!why.empty()) Fail(why);
  return done;
}

// Switches between the two variants of Codes as the buffered input shrinks and is filled again.
size_t Deflate64Inflater::UnpackCodes(size_t limit) {
  size_t done = 0;
  while (done < limit && state_ == State::kCodes && match_left_ == 0) {
    done += in_end_ - in_at_ >= 16 ? Codes<false>(limit - done) : Codes<true>(limit - done);
  }
  return done;
}

// Gives fewer than `n` bytes only when the data has ended or failed. A call that asks for exactly
// the bytes left returns without reading the end of the last block; a further call does that.
size_t Deflate64Inflater::Read(uint8_t* buffer, size_t n) {
  size_t done = 0;
  while (done < n && state_ != State::kEnded && state_ != State::kFailed) {
    size_t start = at_;
    size_t got = Unpack(std::min(n - done, kWindow));
    // The piece may wrap: from place 65000, 1000 bytes are copied as 536 and then 464 from the
    // window's start.
    size_t first = std::min(got, kWindow - start);
    std::memcpy(buffer + done, &window_[start], first);
    std::memcpy(buffer + done + first, window_.data(), got - first);
    done += got;
  }
  return done;
}

}  // namespace platform
