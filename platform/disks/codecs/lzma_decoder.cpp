/*
 * Unpacks LZMA data by adaptive binary range decoding: each decoded bit narrows a range and shifts
 * the probability it was read with. The range decoder supplies bits, the tree helpers turn them
 * into numbers, and the model class turns those into literals and matches appended to the output
 * vector, which also serves as the history that matches copy from. Properties must be set before
 * decoding, since that sizes the literal table and sets the probabilities. For LZMA2 one model
 * lives through the whole stream, while each compressed chunk gets a fresh range decoder.
 */
#include "disks/codecs/lzma_decoder.h"

#include <algorithm>
#include <array>

namespace platform {
namespace {

// Half of 2048, the scale of the probabilities: 0 and 1 start out equally likely.
constexpr uint16_t kProbabilityStart = 1024;

// The range decoder over the bytes of one LZMA stream (one LZMA2 chunk).
// It takes a byte only when a bit needs it, so that it reads no further
// than the encoder wrote. Data that ends before the decoder does, or that
// cannot come from an encoder, marks it bad.
class RangeDecoder {
 public:
  bool Start(const uint8_t* in, size_t n) {
    at_ = in;
    end_ = in + n;
    if (n < 5 || in[0] != 0) return false;
    for (int i = 1; i < 5; ++i) code_ = (code_ << 8) | in[i];
    at_ += 5;
    // `code_` must stay below `range_`, which is still 0xFFFFFFFF here.
    return code_ != range_;
  }

  unsigned Bit(uint16_t& probability) {
    Normalize();
    // The part of the range that stands for a 0 bit. With a fresh range and probability 1024 it is
    // 0x1FFFFF * 1024 = 0x7FFFFC00, about half.
    uint32_t bound = (range_ >> 11) * probability;
    unsigned bit;
    if (code_ < bound) {
      range_ = bound;
      // Moves 1/32 of the way to 2048, so 1024 becomes 1056; a 1 bit takes it to 992 instead. The
      // rounding down keeps values within 31 to 2017, so neither bit's share of the range is ever
      // empty.
      probability = static_cast<uint16_t>(probability + ((2048u - probability) >> 5));
      bit = 0;
    } else {
      range_ -= bound;
      code_ -= bound;
      probability = static_cast<uint16_t>(probability - (probability >> 5));
      bit = 1;
    }
    return bit;
  }

  uint32_t Direct(unsigned bits) {
    uint32_t result = 0;
    for (; bits > 0; --bits) {
      Normalize();
      range_ >>= 1;
      code_ -= range_;
      // All ones when the subtraction went below zero: the half is then added back and the bit is
      // 0. Otherwise `t` is 0 and the bit is 1.
      uint32_t t = 0u - (code_ >> 31);
      code_ += range_ & t;
      if (code_ == range_) bad_ = true;
      result = (result << 1) + (t + 1);
    }
    return result;
  }

  bool bad() const { return bad_; }

 private:
  void Normalize() {
    // One byte is enough to bring the range back to 2^24, because a single bit cannot shrink it
    // below 2^16.
    if (range_ >= (1u << 24)) return;
    range_ <<= 8;
    code_ <<= 8;
    if (at_ == end_) {
      // Decoding goes on with zero bits; the model's loop sees the mark before its next symbol or
      // at its end.
      bad_ = true;
      return;
    }
    code_ |= *at_++;
  }

  const uint8_t* at_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint32_t range_ = 0xFFFFFFFF;
  uint32_t code_ = 0;
  bool bad_ = false;
};

template <size_t N>
void Fill(std::array<uint16_t, N>& probabilities) {
  probabilities.fill(kProbabilityStart);
}
template <size_t N, size_t M>
void Fill(std::array<std::array<uint16_t, N>, M>& table) {
  for (auto& row : table) row.fill(kProbabilityStart);
}

// A tree of `bits` bits, highest first.
unsigned Tree(RangeDecoder& rc, uint16_t* probabilities, unsigned bits) {
  // `m` is the node's index, with a leading 1 above the bits read so far, so entry 0 is unused.
  // Bits 1, 0, 1 take it through 3 and 6 to 13, and 13 - 8 gives 5.
  unsigned m = 1;
  for (unsigned i = 0; i < bits; ++i) m = (m << 1) + rc.Bit(probabilities[m]);
  return m - (1u << bits);
}

// A tree of `bits` bits, lowest first.
unsigned ReverseTree(RangeDecoder& rc, uint16_t* probabilities, unsigned bits) {
  unsigned m = 1, symbol = 0;
  for (unsigned i = 0; i < bits; ++i) {
    unsigned bit = rc.Bit(probabilities[m]);
    m = (m << 1) + bit;
    symbol |= bit << i;
  }
  return symbol;
}

// Match lengths less 2: 0 to 7 from `low`, 8 to 15 from `mid`, 16 to 271 from `high`. The first
// two have a tree of 8 entries for each position state.
struct Lengths {
  uint16_t choice = kProbabilityStart, choice2 = kProbabilityStart;
  std::array<uint16_t, 16 << 3> low, mid;
  std::array<uint16_t, 256> high;

  void Reset() {
    choice = choice2 = kProbabilityStart;
    Fill(low);
    Fill(mid);
    Fill(high);
  }
  unsigned Decode(RangeDecoder& rc, unsigned pos_state) {
    if (rc.Bit(choice) == 0) return Tree(rc, &low[pos_state << 3], 3);
    if (rc.Bit(choice2) == 0) return 8 + Tree(rc, &mid[pos_state << 3], 3);
    return 16 + Tree(rc, high.data(), 8);
  }
};

// The decoder's model and state, kept from one LZMA2 chunk to the next.
class Lzma {
 public:
  explicit Lzma(std::vector<uint8_t>& out) : out_(out) {}

  // lc, lp and pb from their byte; the model is reset.
  bool SetProperties(uint8_t d, bool lzma2) {
    if (d >= 9 * 5 * 5) return false;
    // The byte is (pb * 5 + lp) * 9 + lc: 93 gives lc 3, lp 0 and pb 2, and so 0x300 << 3 = 6144
    // literal probabilities.
    lc_ = d % 9u;
    lp_ = d / 9u % 5u;
    pb_ = d / 45u;
    if (lzma2 && lc_ + lp_ > 4) return false;
    literals_.assign(size_t{0x300} << (lc_ + lp_), kProbabilityStart);
    ResetState();
    return true;
  }

  void ResetState() {
    std::fill(literals_.begin(), literals_.end(), kProbabilityStart);
    Fill(is_match_);
    Fill(is_rep_);
    Fill(is_rep_g0_);
    Fill(is_rep_g1_);
    Fill(is_rep_g2_);
    Fill(is_rep0_long_);
    Fill(slots_);
    Fill(special_);
    Fill(align_);
    lengths_.Reset();
    rep_lengths_.Reset();
    state_ = 0;
    rep_ = {0, 0, 0, 0};
  }

  // The dictionary starts again here: no match reaches before it.
  void ResetDictionary() { start_ = out_.size(); }

  // Decodes until `until` bytes are out: false on bad data, or on the end
  // mark before them.
  bool Decode(RangeDecoder& rc, size_t until) {
    while (out_.size() < until) {
      if (rc.bad()) return false;
      size_t pos = out_.size() - start_;
      unsigned pos_state = static_cast<unsigned>(pos) & ((1u << pb_) - 1);
      if (rc.Bit(is_match_[(state_ << 4) + pos_state]) == 0) {
        Literal(rc, pos);
        // States below 7 mean that the last symbol was a literal, those from 7 up that it was a
        // match or repeat.
        state_ = state_ < 4 ? 0 : state_ < 10 ? state_ - 3 : state_ - 6;
        continue;
      }
      unsigned length;
      if (rc.Bit(is_rep_[state_]) != 0) {
        // Nothing to repeat yet. The one-byte repeat below skips the later distance check, so it
        // relies on this one.
        if (pos == 0) return false;
        if (rc.Bit(is_rep_g0_[state_]) == 0) {
          if (rc.Bit(is_rep0_long_[(state_ << 4) + pos_state]) == 0) {
            state_ = state_ < 7 ? 9 : 11;
            out_.push_back(out_[out_.size() - 1 - rep_[0]]);
            continue;
          }
        } else {
          // The chosen distance moves to the front and those before it shift down: taking the
          // third of a, b, c, d leaves c, a, b, d.
          uint32_t distance;
          if (rc.Bit(is_rep_g1_[state_]) == 0) {
            distance = rep_[1];
          } else {
            if (rc.Bit(is_rep_g2_[state_]) == 0) {
              distance = rep_[2];
            } else {
              distance = rep_[3];
              rep_[3] = rep_[2];
            }
            rep_[2] = rep_[1];
          }
          rep_[1] = rep_[0];
          rep_[0] = distance;
        }
        length = rep_lengths_.Decode(rc, pos_state);
        state_ = state_ < 7 ? 8 : 11;
      } else {
        rep_[3] = rep_[2];
        rep_[2] = rep_[1];
        rep_[1] = rep_[0];
        length = lengths_.Decode(rc, pos_state);
        state_ = state_ < 7 ? 7 : 10;
        rep_[0] = Distance(rc, length);
        if (rep_[0] == 0xFFFFFFFF) return false;  // the end mark, before the size
      }
      // Distances are stored less one, so 0 is the previous byte and `pos` would lie just before
      // the dictionary.
      if (rep_[0] >= pos) return false;
      // A match that runs past `until` is cut there.
      size_t n = std::min<size_t>(length + 2, until - out_.size());
      // Byte by byte, since a match may overlap its own output: distance 0 repeats the last byte
      // `n` times.
      for (size_t i = 0; i < n; ++i) out_.push_back(out_[out_.size() - 1 - rep_[0]]);
    }
    return !rc.bad();
  }

 private:
  void Literal(RangeDecoder& rc, size_t pos) {
    unsigned previous = pos > 0 ? out_.back() : 0;
    // The low `lp_` bits of the position and the high `lc_` bits of the previous byte choose the
    // set: with lc 3 and lp 0, a previous byte of 0xE5 chooses set 7.
    size_t context = ((pos & ((size_t{1} << lp_) - 1)) << lc_) + (previous >> (8 - lc_));
    uint16_t* probabilities = &literals_[0x300 * context];
    unsigned symbol = 1;
    if (state_ >= 7) {
      // After a match, the byte at the last distance predicts this one. Its bits choose between
      // the tables at 0x100 and 0x200 until one differs; the plain table at 0 decodes the rest.
      unsigned match = out_[out_.size() - 1 - rep_[0]];
      do {
        unsigned match_bit = (match >> 7) & 1;
        match <<= 1;
        unsigned bit = rc.Bit(probabilities[((1 + match_bit) << 8) + symbol]);
        symbol = (symbol << 1) | bit;
        if (match_bit != bit) break;
      } while (symbol < 0x100);
    }
    while (symbol < 0x100) symbol = (symbol << 1) | rc.Bit(probabilities[symbol]);
    out_.push_back(static_cast<uint8_t>(symbol));
  }

  uint32_t Distance(RangeDecoder& rc, unsigned length) {
    unsigned slot = Tree(rc, slots_[std::min(length, 3u)].data(), 6);
    if (slot < 4) return slot;
    unsigned direct = (slot >> 1) - 1;
    // The slot gives the top two bits and the number of bits below them: slot 10 gives 32 plus 4
    // more bits, so 32 to 47.
    uint32_t distance = (2u | (slot & 1u)) << direct;
    if (slot < 14) return distance + ReverseTree(rc, &special_[distance - slot], direct);
    // From slot 14 up, the middle bits come without probabilities and the lowest 4 from `align_`.
    // Slot 63 with all bits set gives 0xFFFFFFFF, the end mark.
    distance += rc.Direct(direct - 4) << 4;
    return distance + ReverseTree(rc, align_.data(), 4);
  }

  std::vector<uint8_t>& out_;
  size_t start_ = 0;
  unsigned lc_ = 0, lp_ = 0, pb_ = 0;
  unsigned state_ = 0;
  std::array<uint32_t, 4> rep_{};
  std::vector<uint16_t> literals_;
  std::array<uint16_t, 12 << 4> is_match_, is_rep0_long_;
  std::array<uint16_t, 12> is_rep_, is_rep_g0_, is_rep_g1_, is_rep_g2_;
  std::array<std::array<uint16_t, 64>, 4> slots_;
  // Slots 4 to 13 share this array, each tree at its base distance less its slot; the last, at 96
  // - 13 = 83, reaches entry 83 + 31 = 114.
  std::array<uint16_t, 115> special_;
  std::array<uint16_t, 16> align_;
  Lengths lengths_, rep_lengths_;
};

}  // namespace

bool DecodeLzma(const uint8_t* properties, size_t properties_size, const uint8_t* in, size_t n,
                size_t size, std::vector<uint8_t>& out) {
  out.clear();
  if (properties_size < 5) return false;
  Lzma lzma(out);
  if (!lzma.SetProperties(properties[0], false)) return false;
  RangeDecoder rc;
  if (!rc.Start(in, n)) return false;
  out.reserve(size);
  return lzma.Decode(rc, size);
}

bool DecodeLzma2(const uint8_t* in, size_t n, size_t size, std::vector<uint8_t>& out) {
  out.clear();
  out.reserve(size);
  Lzma lzma(out);
  bool properties = false;
  size_t at = 0;
  while (at < n) {
    uint8_t control = in[at++];
    if (control == 0) return out.size() == size;
    if (n - at < 2) return false;
    // Sizes are stored high byte first and less one: 0x00 0x0F means 16 bytes.
    size_t unpacked = ((size_t{in[at]} << 8) | in[at + 1]) + 1;
    at += 2;
    if (control == 1 || control == 2) {  // stored, with a new dictionary (1) or not
      if (unpacked > n - at || unpacked > size - out.size()) return false;
      if (control == 1) lzma.ResetDictionary();
      // Stored bytes join the output, so later matches can reach them; the model's state stays as
      // it was.
      out.insert(out.end(), in + at, in + at + unpacked);
      at += unpacked;
      continue;
    }
    if (control < 0x80 || n - at < 2) return false;
    // The control byte's low five bits are bits 16 to 20 of the size, so a chunk unpacks to at
    // most 2 MiB.
    unpacked += size_t{control & 0x1Fu} << 16;
    size_t packed = ((size_t{in[at]} << 8) | in[at + 1]) + 1;
    at += 2;
    // 0 keeps the model, 1 resets its state, 2 also brings new properties, 3 also restarts the
    // dictionary.
    unsigned reset = (control >> 5) & 3u;
    if (reset == 3) lzma.ResetDictionary();
    if (reset >= 2) {
      if (at == n || !lzma.SetProperties(in[at++], true)) return false;
      properties = true;
    } else if (reset == 1) {
      lzma.ResetState();
    }
    // Without properties the model's tables are not set up. The size checks also keep `out` within
    // `size`, so the subtraction cannot wrap.
    if (!properties || packed > n - at || unpacked > size - out.size()) return false;
    RangeDecoder rc;
    if (!rc.Start(in + at, packed) || !lzma.Decode(rc, out.size() + unpacked)) return false;
    at += packed;
  }
  return false;  // no end mark
}

}  // namespace platform
