#include "disks/codecs/deflate64.h"

// The Deflate64 inflater on streams written bit by bit here (each kind of
// block, the length and distances deflate lacks, and each kind of damage),
// read whole and in steps of every size; and on the streams 7-Zip writes,
// which zlib's deflate cannot read.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "support/images.h"
#include "support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A deflate stream written bit by bit, the first bit lowest.
class BitWriter {
 public:
  void Bits(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) {
      if (bits_ == 0) bytes_.push_back(0);
      bytes_.back() = static_cast<uint8_t>(bytes_.back() | (((value >> i) & 1) << bits_));
      bits_ = (bits_ + 1) & 7;
    }
  }
  // A Huffman code: its first bit (the highest) first.
  void Code(uint32_t code, int n) {
    for (int i = n - 1; i >= 0; --i) Bits((code >> i) & 1, 1);
  }
  void Align() { bits_ = 0; }
  void Raw(const Bytes& bytes) {
    Align();
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  int bits_ = 0;
};

// A stored block of `data`; `complement` as it is written (its true value
// by default).
void Stored(BitWriter& w, bool last, const Bytes& data, int complement = -1) {
  w.Bits(last, 1);
  w.Bits(0, 2);
  w.Align();
  w.Bits(static_cast<uint32_t>(data.size()), 16);
  w.Bits(complement < 0 ? static_cast<uint32_t>(~data.size() & 0xFFFF) : complement, 16);
  w.Raw(data);
}

// The fixed codes: literals and lengths, and the 32 distances of 5 bits.
void FixedSymbol(BitWriter& w, int s) {
  if (s < 144) return w.Code(0x30 + s, 8);
  if (s < 256) return w.Code(0x190 + s - 144, 9);
  if (s < 280) return w.Code(s - 256, 7);
  w.Code(0xC0 + s - 280, 8);
}

// A match in fixed codes: the length symbol and its extra bits, the
// distance code and its extra bits.
struct Match {
  int symbol, length_bits;
  uint32_t length_extra;
  int code, distance_bits;
  uint32_t distance_extra;
};
void FixedMatch(BitWriter& w, const Match& m) {
  FixedSymbol(w, m.symbol);
  w.Bits(m.length_extra, m.length_bits);
  w.Code(m.code, 5);
  w.Bits(m.distance_extra, m.distance_bits);
}

// The canonical codes of `lengths`, as deflate assigns them.
std::vector<uint32_t> Canonical(const std::vector<int>& lengths) {
  int count[16] = {};
  for (int n : lengths) ++count[n];
  count[0] = 0;
  uint32_t next[16] = {};
  for (int n = 1, code = 0; n < 16; ++n) next[n] = code = (code + count[n - 1]) << 1;
  std::vector<uint32_t> codes(lengths.size());
  for (size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
  }
  return codes;
}

// A dynamic block's header and codes. The code lengths' code gives 0 to 12
// and the repeats 16, 17 and 18 four bits each unless `lengths_code` says
// otherwise; `program` (symbol and extra bits) writes the lengths, each
// length alone when it is empty.
struct Dynamic {
  std::vector<int> literals, distances;
  std::vector<int> lengths_code;
  std::vector<std::pair<int, uint32_t>> program;
  int literal_count = -1;  // HLIT + 257 as written; the count of `literals` by default
};
class DynamicBlock {
 public:
  DynamicBlock(BitWriter& w, bool last, const Dynamic& d) : w_(w) {
    std::vector<int> cl = d.lengths_code;
    if (cl.empty()) {
      cl.assign(19, 0);
      for (int s : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 17, 18}) cl[s] = 4;
    }
    int hlit = d.literal_count < 0 ? static_cast<int>(d.literals.size()) : d.literal_count;
    w.Bits(last, 1);
    w.Bits(2, 2);
    w.Bits(hlit - 257, 5);
    w.Bits(static_cast<uint32_t>(d.distances.size()) - 1, 5);
    w.Bits(15, 4);  // all 19 lengths of the code lengths' code
    for (int s : {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15}) {
      w.Bits(cl[s], 3);
    }
    std::vector<uint32_t> cl_codes = Canonical(cl);
    auto program = d.program;
    if (program.empty()) {
      for (int n : d.literals) program.push_back({n, 0});
      for (int n : d.distances) program.push_back({n, 0});
    }
    for (auto [symbol, extra] : program) {
      w.Code(cl_codes[symbol], cl[symbol]);
      if (symbol >= 16) w.Bits(extra, symbol == 16 ? 2 : symbol == 17 ? 3 : 7);
    }
    literals_ = d.literals;
    distances_ = d.distances;
    literal_codes_ = Canonical(literals_);
    distance_codes_ = Canonical(distances_);
  }
  void Symbol(int s) { w_.Code(literal_codes_[s], literals_[s]); }
  void Distance(int code, int bits, uint32_t extra) {
    w_.Code(distance_codes_[code], distances_[code]);
    w_.Bits(extra, bits);
  }

 private:
  BitWriter& w_;
  std::vector<int> literals_, distances_;
  std::vector<uint32_t> literal_codes_, distance_codes_;
};

// Code lengths for 286 literals and lengths where only `used` have one.
std::vector<int> Only(std::initializer_list<std::pair<int, int>> used, size_t count = 286) {
  std::vector<int> lengths(count, 0);
  for (auto [symbol, n] : used) lengths[static_cast<size_t>(symbol)] = n;
  return lengths;
}

// The literals 'a' and 'b', the end, length 3 and length 285, two bits or
// three each: a complete code.
const std::vector<int> kSmallLiterals = Only({{'a', 2}, {'b', 2}, {256, 2}, {257, 3}, {285, 3}});
// Distance codes 0 and 30, one bit each.
const std::vector<int> kSmallDistances = Only({{0, 1}, {30, 1}}, 31);

// `n` bytes that repeat at no distance a match could take by chance.
Bytes Varied(size_t n, uint32_t seed) {
  Bytes b(n);
  for (uint8_t& c : b) {
    seed = seed * 1103515245 + 12345;
    c = static_cast<uint8_t>(seed >> 16);
  }
  return b;
}

// Appends `length` bytes from `distance` back, byte by byte.
void Repeat(Bytes& out, size_t length, size_t distance) {
  for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
}

struct Result {
  Bytes out;
  std::string why;
  bool ended = false;
};

// Unpacks `stream`, said to hold `size` bytes: `step` bytes a read, and the
// source giving `feed` bytes at a time.
Result Inflate(const Bytes& stream, uint64_t size, size_t step, size_t feed) {
  size_t at = 0;
  platform::Deflate64Inflater inflater(
      [&](uint8_t* buffer, size_t n) {
        n = std::min({n, feed, stream.size() - at});
        if (n > 0) std::memcpy(buffer, stream.data() + at, n);
        at += n;
        return n;
      },
      size);
  Result r;
  r.out.resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < size) {
    size_t want = std::min<size_t>(step, static_cast<size_t>(size) - done);
    size_t got = inflater.Read(r.out.data() + done, want);
    done += got;
    if (got < want) break;
  }
  r.out.resize(done);
  // A read past the size gives nothing: the stream ends there, or it is
  // damaged or failed before.
  uint8_t more[16];
  EXPECT_EQ(inflater.Read(more, sizeof more), 0u);
  r.why = inflater.why();
  r.ended = inflater.ended();
  return r;
}

struct Case {
  const char* what;
  Bytes stream;
  Bytes out;  // all it holds, or what comes before the damage
  std::string why;
  uint64_t size = 0;  // the size it is said to unpack to: the size of `out` when 0
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  auto add = [&](const char* what, const BitWriter& w, const Bytes& out, std::string why = "",
                 uint64_t size = 0) {
    cases.push_back({what, w.bytes(), out, why, size});
  };
  const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
  {
    BitWriter w;
    Stored(w, false, hello);
    Stored(w, false, {});
    Stored(w, true, {'!'});
    add("stored blocks, one of them empty", w, {'h', 'e', 'l', 'l', 'o', '!'});
  }
  {
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(1, 2);
    for (int c : {int{'a'}, int{'b'}, 0xFF, 144}) FixedSymbol(w, c);
    FixedMatch(w, {258, 0, 0, 3, 0, 0});  // 4 bytes from 4 back
    FixedSymbol(w, 256);
    add("a fixed block: literals of 8 and 9 bits and a match", w,
        {'a', 'b', 0xFF, 144, 'a', 'b', 0xFF, 144});
  }
  {
    // Length 285 is 3 plus 16 bits in Deflate64 (258 alone in deflate):
    // the longest, 65,538 bytes.
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(1, 2);
    FixedSymbol(w, 'x');
    FixedMatch(w, {285, 16, 65535, 0, 0, 0});
    FixedMatch(w, {285, 16, 40000, 0, 0, 0});
    FixedSymbol(w, 256);
    add("length 285 with 16 extra bits", w, Bytes(1 + 65538 + 40003, 'x'));
  }
  {
    // Distance codes 30 and 31 reach past 32 KiB, up to the whole window.
    Bytes history = Varied(65535, 7), out = history;
    BitWriter w;
    Stored(w, false, history);
    w.Bits(1, 1);
    w.Bits(1, 2);
    FixedMatch(w, {257, 0, 0, 30, 14, 0});  // 3 bytes from 32,769 back
    Repeat(out, 3, 32769);
    FixedMatch(w, {262, 0, 0, 31, 14, 16383});  // 8 from 65,536 back
    Repeat(out, 8, 65536);
    FixedMatch(w, {264, 0, 0, 30, 14, 16383});  // 10 from 49,152 back
    Repeat(out, 10, 49152);
    FixedMatch(w, {285, 16, 1000, 31, 14, 1});  // 1,003 from 49,154 back
    Repeat(out, 1003, 49154);
    FixedSymbol(w, 256);
    add("distance codes 30 and 31", w, out);
  }
  {
    // Matches whose source straddles the end of the window: 6 bytes before
    // it and the rest after, a short match and a long one, then one whose
    // destination straddles it too, overlapping itself.
    Bytes history = Varied(70000, 9), out = history;
    BitWriter w;
    Stored(w, false, Bytes(history.begin(), history.begin() + 65535));
    Stored(w, false, Bytes(history.begin() + 65535, history.end()));
    w.Bits(1, 1);
    w.Bits(1, 2);
    FixedMatch(w, {269, 2, 1, 24, 11, 373});  // 20 bytes from 4,470 back
    Repeat(out, 20, 4470);
    FixedMatch(w, {285, 16, 297, 24, 11, 393});  // 300 from 4,490 back
    Repeat(out, 300, 4490);
    FixedMatch(w, {285, 16, 60743, 12, 5, 0});  // 60,746 from 65 back, to 6 before the end
    Repeat(out, 60746, 65);
    FixedMatch(w, {268, 1, 0, 3, 0, 0});  // 17 from 4 back, across the end
    Repeat(out, 17, 4);
    FixedMatch(w, {285, 16, 100, 2, 0, 0});  // 103 from 3 back
    Repeat(out, 103, 3);
    FixedSymbol(w, 256);
    add("matches whose source straddles the end of the window", w, out);
  }
  {
    BitWriter w;
    DynamicBlock b(w, true, {kSmallLiterals, kSmallDistances, {}, {}});
    for (int c : {'a', 'b'}) b.Symbol(c);
    b.Symbol(257);
    b.Distance(0, 0, 0);
    b.Symbol(285);
    w.Bits(100, 16);
    b.Distance(0, 0, 0);
    b.Symbol(256);
    Bytes out = {'a', 'b'};
    Repeat(out, 3 + 103, 1);
    add("a dynamic block", w, out);
  }
  {
    // The lengths written with repeats: 16 for the previous length, 17 and
    // 18 for runs of zeros.
    BitWriter w;
    Dynamic d{Only({{'a', 3}, {'b', 3}, {'c', 3}, {'d', 3}, {256, 2}, {257, 3}, {285, 3}}),
              kSmallDistances,
              {},
              {{18, 'a' - 11},  // 0 to 96
               {3, 0},
               {16, 0},  // 'b' to 'd'
               {18, 127},
               {18, 6},  // to 255
               {2, 0},
               {3, 0},
               {18, 16},  // 258 to 284
               {3, 0},
               {1, 0},
               {17, 7},
               {18, 8},  // distances 1 to 29
               {1, 0}}};
    DynamicBlock b(w, true, d);
    b.Symbol('b');
    b.Symbol('d');
    b.Symbol(285);
    w.Bits(0, 16);
    b.Distance(0, 0, 0);
    b.Symbol(256);
    add("a dynamic block's lengths in runs", w, {'b', 'd', 'd', 'd', 'd'});
  }
  {
    // A distance code of one symbol of one bit, and one of none for a
    // block of literals, as encoders write them.
    BitWriter w;
    DynamicBlock one(w, false, {kSmallLiterals, Only({{0, 1}}, 1), {}, {}});
    one.Symbol('a');
    one.Symbol(257);
    one.Distance(0, 0, 0);
    one.Symbol(256);
    DynamicBlock none(w, true, {kSmallLiterals, Only({}, 1), {}, {}});
    none.Symbol('b');
    none.Symbol(256);
    add("a distance code of one symbol, and of none", w, {'a', 'a', 'a', 'a', 'b'});
  }

  // Damage, each kind with the bytes before it.
  {
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(3, 2);
    add("block type 3", w, {}, "a block of type 3", 1);
  }
  {
    BitWriter w;
    Stored(w, true, hello, 0x1234);
    add("a stored length that its complement denies", w, {}, "does not match its complement", 5);
  }
  {
    BitWriter w;
    Stored(w, true, hello);
    Bytes cut = w.bytes();
    cut.pop_back();
    cases.push_back({"a stored block cut short",
                     cut,
                     {'h', 'e', 'l', 'l'},
                     "ends early, in a stored block",
                     5});
  }
  {
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(1, 2);
    for (int c : {'a', 'b', 'c'}) FixedSymbol(w, c);
    FixedSymbol(w, 256);
    Bytes cut = w.bytes();
    cut.pop_back();
    cases.push_back(
        {"a fixed block cut short in its last code", cut, {'a', 'b', 'c'}, "ends early", 4});
    cases.push_back({"no bytes at all", {}, {}, "ends early", 3});
  }
  {
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(1, 2);
    FixedSymbol(w, 'a');
    FixedSymbol(w, 286);
    add("length code 286", w, {'a'}, "length code 286, which no length has", 10);
  }
  {
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(1, 2);
    FixedSymbol(w, 'a');
    FixedMatch(w, {257, 0, 0, 1, 0, 0});
    add("a distance of 2 after 1 byte", w, {'a'}, "a distance of 2 bytes, before the start", 4);
  }
  {
    BitWriter w;
    Stored(w, false, Varied(100, 3));
    w.Bits(1, 1);
    w.Bits(1, 2);
    FixedMatch(w, {257, 0, 0, 30, 14, 0});
    add("distance code 30 after 100 bytes", w, Varied(100, 3),
        "a distance of 32,769 bytes, before the start of the data (100 bytes unpacked)", 103);
  }
  {
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(1, 2);
    FixedSymbol(w, 'x');
    FixedMatch(w, {285, 16, 65535, 0, 0, 0});
    FixedSymbol(w, 256);
    BitWriter two;
    two.Bits(1, 1);
    two.Bits(1, 2);
    for (int c : {'a', 'b'}) FixedSymbol(two, c);
    FixedSymbol(two, 256);
    add("a literal past the size the stream is said to hold", two, {'a'},
        "a literal past the 1 bytes", 1);
    add("a match past the size the stream is said to hold", w, {'x'},
        "a match of 65,538 bytes runs past the 65,538 bytes", 65538);
    add("a stream that ends before that size", w, Bytes(65539, 'x'),
        "ends after 65,539 of its 65,540 bytes", 65540);
    BitWriter s;
    Stored(s, true, hello);
    add("a stored block past that size", s, {}, "a stored block of 5 bytes runs past the 4", 4);
  }
  {
    // Empty blocks without end: each takes bytes of the input, which ends.
    BitWriter w;
    for (int i = 0; i < 1000; ++i) Stored(w, false, {});
    add("a thousand empty blocks and no last one", w, {}, "ends early", 1);
  }
  {
    BitWriter w;
    Dynamic d{kSmallLiterals, kSmallDistances, {}, {}};
    d.literal_count = 287;
    d.literals.resize(287);
    DynamicBlock b(w, true, d);
    add("287 literal and length codes", w, {}, "287 literal and length codes, more than", 1);
  }
  struct Table {
    const char* what;
    Dynamic d;
    const char* why;
  } tables[] = {
      {"an over-subscribed code lengths' code",
       {kSmallLiterals, kSmallDistances, std::vector<int>(19, 4), {}},
       "the code lengths' code is over-subscribed"},
      {"an incomplete code lengths' code",
       {kSmallLiterals, kSmallDistances, Only({{0, 4}, {1, 4}, {2, 4}, {3, 4}}, 19), {}},
       "the code lengths' code is incomplete"},
      {"a code lengths' code of one symbol",
       {kSmallLiterals, kSmallDistances, Only({{2, 1}}, 19), {}},
       "the code lengths' code is incomplete"},
      {"a repeat of the previous length before the first",
       {kSmallLiterals, kSmallDistances, {}, {{16, 0}}},
       "a code length repeated before the first"},
      {"zeros repeated past the lengths",
       {kSmallLiterals, kSmallDistances, {}, {{18, 127}, {18, 127}, {18, 127}}},
       "code lengths repeated past the 317 of the block"},
      {"no end-of-block code",
       {Only({{'a', 1}, {'b', 1}}), kSmallDistances, {}, {}},
       "a block without an end-of-block code"},
      {"an over-subscribed literal and length code",
       {Only({{'a', 2}, {'b', 2}, {256, 2}, {257, 2}, {285, 2}}), kSmallDistances, {}, {}},
       "the literal and length code is over-subscribed"},
      {"an incomplete literal and length code",
       {Only({{'a', 2}, {'b', 2}, {256, 2}, {257, 3}}), kSmallDistances, {}, {}},
       "the literal and length code is incomplete"},
      {"an incomplete distance code",
       {kSmallLiterals, Only({{0, 2}, {30, 2}}, 31), {}, {}},
       "the distance code is incomplete"},
      {"an over-subscribed distance code",
       {kSmallLiterals, Only({{0, 1}, {1, 1}, {30, 1}}, 31), {}, {}},
       "the distance code is over-subscribed"},
  };
  for (const Table& t : tables) {
    BitWriter w;
    DynamicBlock b(w, true, t.d);
    add(t.what, w, {}, t.why, 1);
  }
  {
    // The code of one symbol leaves the code 1 unused; so does a distance
    // code of none.
    BitWriter w;
    DynamicBlock b(w, true, {Only({{256, 1}}), kSmallDistances, {}, {}});
    w.Bits(1, 1);
    add("a literal code that no symbol has", w, {},
        "a code that the literal and length code does not have", 1);
    BitWriter n;
    DynamicBlock none(n, true, {kSmallLiterals, Only({}, 1), {}, {}});
    none.Symbol('a');
    none.Symbol(257);
    n.Bits(0, 1);
    add("a match with no distance code", n, {'a'}, "a code that the distance code does not have",
        4);
  }
  return cases;
}

// Each stream read whole and in steps of 1, 3 and 65,537 bytes, from a
// source of one byte at a time and of larger pieces: the same bytes, and the
// same reason where it fails.
TEST(Deflate64, HandMadeStreamsInEveryStep) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    uint64_t size = c.size != 0 ? c.size : c.out.size();
    for (size_t step : {size_t{1} << 20, size_t{1}, size_t{3}, size_t{65537}}) {
      for (size_t feed : {size_t{1} << 20, size_t{1}, size_t{5}}) {
        if (step == 1 && feed == 1 && size > 70000) continue;  // the whole is read in other steps
        SCOPED_TRACE("step " + std::to_string(step) + ", feed " + std::to_string(feed));
        Result r = Inflate(c.stream, size, step, feed);
        EXPECT_EQ(r.out.size(), c.out.size());
        EXPECT_TRUE(r.out == c.out);
        if (c.why.empty()) {
          EXPECT_EQ(r.why, "");
          EXPECT_TRUE(r.ended);
        } else {
          EXPECT_NE(r.why.find(c.why), std::string::npos) << r.why;
          EXPECT_FALSE(r.ended);
        }
      }
    }
  }
}

// The raw stream of the first entry of the zip `zip`.
Bytes FirstEntryStream(const std::string& zip, uint16_t& method) {
  std::string bytes = support::ReadFile(zip);
  auto h = reinterpret_cast<const uint8_t*>(bytes.data());
  method = platform::Le16(h + 8);
  size_t data = 30 + platform::Le16(h + 26) + platform::Le16(h + 28);
  return Bytes(h + data, h + data + platform::Le32(h + 18));
}

// Files made for long matches and far distances: varied bytes repeated at
// 50,000 and 45,000 bytes, a long run, and text. 7-Zip's Deflate64 streams of
// them (which take distance codes 30 and 31, though never length 285: its
// longest match is 257) unpack to the files in any steps; zlib's deflate,
// whose window is 32 KiB, does not.
TEST(Deflate64, StreamsOf7Zip) {
  support::TempDir dir;
  Bytes block = Varied(40000, 11), file = block;
  file.insert(file.end(), 10000, 0);
  file.insert(file.end(), block.begin(), block.end());
  Bytes far = Varied(30000, 5);
  for (int i = 0; i < 20; ++i) {
    Bytes gap = Varied(20000 + 1000 * i, 100 + i);
    file.insert(file.end(), far.begin(), far.end());
    file.insert(file.end(), gap.begin(), gap.begin() + 15000);  // 45 KB between repeats
  }
  for (int i = 0; i < 20000; ++i) {
    std::string line = "line " + std::to_string(i * 7 % 1000) + " of the catalogue\n";
    file.insert(file.end(), line.begin(), line.end());
  }
  support::WriteFile(dir / "file.bin", std::string(file.begin(), file.end()));
  for (const char* level : {"-mx=1", "-mx=9"}) {
    SCOPED_TRACE(level);
    std::string zip = dir / (std::string("file") + level + ".zip");
    support::Shell("cd '" + dir.path() + "' && 7zz a -bd -bso0 -tzip -mm=Deflate64 " + level +
                   " '" + zip + "' file.bin && unzip -tq '" + zip + "' >/dev/null");
    uint16_t method = 0;
    Bytes stream = FirstEntryStream(zip, method);
    ASSERT_EQ(method, 9);
    for (size_t step : {size_t{1} << 22, size_t{4093}, size_t{65536}}) {
      Result r = Inflate(stream, file.size(), step, step == 4093 ? 1000 : stream.size());
      EXPECT_EQ(r.why, "");
      EXPECT_TRUE(r.out == file) << step;
    }
    Bytes out(file.size());
    z_stream z{};
    ASSERT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
    z.next_in = stream.data();
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int status = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    EXPECT_FALSE(status == Z_STREAM_END && out == file);
  }
}

}  // namespace
