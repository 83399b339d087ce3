// Teledisk files written here record by record: the sector flags, the data
// block methods at their edges, the comment block, the header and its CRC,
// a cut at every byte of the plain form and of both compressed forms, the
// LZW dictionary filling up, LZSS positions of every code length and
// matches into the ring's preset blanks, the bounds of a body, and stray
// sector IDs and double stepping against mdir on the raw twin.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <tuple>

#include "disks/sector_images/sector_images.h"
#include "sector_cases.h"
#include "support/images.h"
#include "support/support.h"

namespace {

using cases::CutAt;
using cases::Fill;
using cases::Pattern;
using cases::Place;
using cases::Want;
using Bytes = std::vector<uint8_t>;

struct TdSector {
  uint8_t number = 1, flags = 0, size = 2;
  Bytes block;      // the data block after its length (method, payload); none where empty
  int length = -1;  // the block length written, where not the block's own
};
struct TdTrack {
  uint8_t cylinder = 0, head = 0;  // head: the whole byte
  std::vector<TdSector> sectors = {};
  uint8_t crc = 0x5A;  // not read
};
struct Td {
  std::string signature = "TD";
  uint8_t sequence = 0, version = 21, stepping = 0;
  std::string comment = "";  // written where the stepping byte has bit 7
  std::vector<TdTrack> tracks = {};
  Bytes end = {0xFF, 0xFF, 0xFF, 0x34};  // the end record
};

// Where the writer put each piece, counted from the body's start.
struct TdLayout {
  size_t comment_header_end = 0, comment_end = 0;
  struct Record {
    size_t start, header_end, end;
    size_t data;  // where the sector of a raw block starts; 0 for none
  };
  std::vector<Record> records;  // in the file's order
  size_t end_record = 0;
};

Bytes Header(const Td& td) {
  Bytes h = {uint8_t(td.signature[0]),
             uint8_t(td.signature[1]),
             td.sequence,
             0xC6,
             td.version,
             0,
             1,
             td.stepping,
             0,
             2,
             0,
             0};
  support::SealTeledHeader(h);
  return h;
}

Bytes Body(const Td& td, TdLayout* layout = nullptr) {
  Bytes b;
  TdLayout l;
  if (td.stepping & 0x80) {
    size_t n = td.comment.size();
    b.insert(b.end(), {0x12, 0x34, uint8_t(n), uint8_t(n >> 8), 126, 11, 23, 8, 0, 0});
    l.comment_header_end = b.size();
    b.insert(b.end(), td.comment.begin(), td.comment.end());
    l.comment_end = b.size();
  }
  for (const TdTrack& t : td.tracks) {
    b.insert(b.end(), {uint8_t(t.sectors.size()), t.cylinder, t.head, t.crc});
    for (const TdSector& s : t.sectors) {
      TdLayout::Record r{b.size(), 0, 0, 0};
      b.insert(b.end(), {t.cylinder, uint8_t(t.head & 1), s.number, s.size, s.flags, 0xA5});
      r.header_end = b.size();
      if (!s.block.empty()) {
        size_t n = s.length >= 0 ? size_t(s.length) : s.block.size();
        b.push_back(uint8_t(n));
        b.push_back(uint8_t(n >> 8));
        if (s.block[0] == 0) r.data = b.size() + 1;
        b.insert(b.end(), s.block.begin(), s.block.end());
      }
      r.end = b.size();
      l.records.push_back(r);
    }
  }
  l.end_record = b.size();
  b.insert(b.end(), td.end.begin(), td.end.end());
  if (layout) *layout = l;
  return b;
}

Bytes Cat(std::initializer_list<Bytes> pieces) {
  Bytes out;
  for (const Bytes& p : pieces) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Plain(const Td& td, TdLayout* layout = nullptr) {
  return Cat({Header(td), Body(td, layout)});
}
Bytes Repeat(const Bytes& unit, int times) {
  Bytes out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}
Bytes Part(const Bytes& b, size_t from, size_t to) {
  return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}
// Method 2's pieces: literal bytes, and a block repeated.
Bytes Lit(const Bytes& bytes) {
  return Cat({{0, uint8_t(bytes.size())}, bytes});
}
Bytes Rep(int times, const Bytes& block) {
  return Cat({{uint8_t(block.size() / 2), uint8_t(times)}, block});
}

int Seed(int c, int h, int n) {
  return c * 37 + h * 11 + n;
}
Bytes Raw(const Bytes& data) {
  return Cat({{0}, data});
}
TdSector Sector(int c, int h, int n) {
  return {uint8_t(n), 0, 2, Raw(Pattern(Seed(c, h, n))), -1};
}
TdTrack Track(int c, int h, int count) {
  TdTrack t{uint8_t(c), uint8_t(h), {}};
  for (int n = 1; n <= count; ++n) t.sectors.push_back(Sector(c, h, n));
  return t;
}
Want Good(int c, int h, int n) {
  return {Pattern(Seed(c, h, n)), ""};
}

cases::Decoded Decode(const Bytes& file) {
  return cases::DecodeWith(platform::DecodeTeledisk, file);
}

// The same body in the compressed form of version 2.x.
Bytes Lzh(Td td, std::vector<support::LzhWriter::End>* ends = nullptr) {
  td.signature = "td";
  return Cat({Header(td), support::LzhCompress(Body(td), ends)});
}

constexpr char kUnpack[] =
    "the data of its sector record at byte @ is packed by an unknown method or unpacks to the "
    "wrong size";
std::string At(const char* why, size_t at) {
  std::string s = why;
  if (size_t i = s.find('@'); i != std::string::npos) s.replace(i, 1, platform::Thousands(at));
  return s;
}

// The records that stand for sector 2 of a track of four: what each flag
// does to the sector, and that a block follows exactly where the flags and
// the size say (the sectors after it are read right).
TEST(Teledisk, SectorFlags) {
  const std::string crc = Place(0, 0, 2) + "was read with a CRC error (the image says so)";
  TdSector real = Sector(0, 0, 2);
  TdSector made_up{2, 0x40, 2, Raw(Pattern(99)), -1};
  auto flagged = [](uint8_t flags, bool block) {
    TdSector s = Sector(0, 0, 2);
    s.flags = flags;
    if (!block) s.block.clear();
    return s;
  };
  auto with = [](TdSector s, uint8_t number, uint8_t size, Bytes block) {
    s.number = number, s.size = size, s.block = std::move(block);
    return s;
  };
  struct Case {
    const char* what;
    std::vector<TdSector> second;
    Want want;
  } table[] = {
      {"a good sector", {real}, Good(0, 0, 2)},
      {"duplicated (0x01)", {flagged(0x01, true)}, Good(0, 0, 2)},
      {"a deleted-data mark (0x04)", {flagged(0x04, true)}, Good(0, 0, 2)},
      {"a CRC error (0x02)", {flagged(0x02, true)}, {Pattern(Seed(0, 0, 2)), crc}},
      {"a CRC error and a deleted-data mark (0x06)",
       {flagged(0x06, true)},
       {Pattern(Seed(0, 0, 2)), crc}},
      {"not allocated (0x10): zeros, and readable", {flagged(0x10, false)}, {Fill(0), ""}},
      {"no data (0x20)",
       {flagged(0x20, false)},
       {Fill(0), Place(0, 0, 2) + "has no data in the image"}},
      {"both (0x30)", {flagged(0x30, false)}, {Fill(0), ""}},
      {"not allocated, with a CRC error (0x12)", {flagged(0x12, false)}, {Fill(0), crc}},
      {"no data, with a CRC error (0x22)", {flagged(0x22, false)}, {Fill(0), crc}},
      {"a made-up header (0x40) before the real one", {made_up, real}, Good(0, 0, 2)},
      {"a made-up header after the real one", {real, made_up}, Good(0, 0, 2)},
      {"a made-up header numbered 100",
       {with(made_up, 100, 2, made_up.block), real},
       Good(0, 0, 2)},
      {"a made-up header without data (0x60)", {flagged(0x60, false), real}, Good(0, 0, 2)},
      {"a made-up header of 16 KiB",
       {with(made_up, 2, 7, Raw(Pattern(99, 16384))), real},
       Good(0, 0, 2)},
      {"a made-up header of size code 8, which has no block",
       {with(made_up, 2, 8, {}), real},
       Good(0, 0, 2)},
      {"a made-up header of size code 255", {with(made_up, 2, 255, {}), real}, Good(0, 0, 2)},
      {"only a made-up header", {made_up}, {Fill(0), Place(0, 0, 2) + "is not in the image"}},
      // A sector twice on its track: copies that agree are one sector; two
      // good copies that differ leave it unreadable; a good copy beats one
      // with a CRC error.
      {"twice, the copies agree", {real, real}, Good(0, 0, 2)},
      {"twice, two good copies that differ",
       {real, with(real, 2, 2, Raw(Pattern(99)))},
       {Fill(0), Place(0, 0, 2) + "cannot be read: two good copies differ"}},
      {"twice, a copy with a CRC error that differs, then a good one",
       {with(flagged(0x02, true), 2, 2, Raw(Pattern(99))), real},
       Good(0, 0, 2)},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    TdTrack t = Track(0, 0, 1);
    t.sectors.insert(t.sectors.end(), c.second.begin(), c.second.end());
    t.sectors.push_back(Sector(0, 0, 3));
    t.sectors.push_back(Sector(0, 0, 4));
    cases::ExpectSectors(Decode(Plain({.tracks = {t}})),
                         {Good(0, 0, 1), c.want, Good(0, 0, 3), Good(0, 0, 4)});
  }
}

// Sector 2's data block under test; sector 3 after it (its header starts
// with a 0 byte) shows that the block was taken to its end and no further.
TEST(Teledisk, DataBlockMethods) {
  const Bytes p = Pattern(5), ab = {0xAB, 0xCD}, abcd = {1, 2, 3, 4};
  const Bytes literals =
      Cat({Lit(Part(p, 0, 255)), Lit(Part(p, 255, 510)), Lit(Part(p, 510, 512))});
  const Bytes to510 = Cat({Lit(Part(p, 0, 255)), Lit(Part(p, 255, 510))});
  struct Case {
    const char* what;
    Bytes block;
    int length;
    Bytes data;       // empty: refused
    const char* why;  // "@" for the record's place
  } table[] = {
      {"raw", Raw(p), -1, p, ""},
      {"raw, a byte short", Raw(Part(p, 0, 511)), -1, {}, kUnpack},
      {"raw, a byte over", Raw(Cat({p, {7}})), -1, {}, kUnpack},
      {"a pair 256 times", {1, 0, 1, 0xAB, 0xCD}, -1, Repeat(ab, 256), ""},
      {"two entries",
       {1, 100, 0, 0xAB, 0xCD, 156, 0, 1, 2},
       -1,
       Cat({Repeat(ab, 100), Repeat({1, 2}, 156)}),
       ""},
      {"a pair 255 times: short", {1, 255, 0, 0xAB, 0xCD}, -1, {}, kUnpack},
      {"a pair 257 times: over", {1, 1, 1, 0xAB, 0xCD}, -1, {}, kUnpack},
      {"a count of 0", {1, 0, 0, 0xAB, 0xCD, 0, 1, 0xAB, 0xCD}, -1, {}, kUnpack},
      {"a byte after the entries", {1, 0, 1, 0xAB, 0xCD, 0}, -1, {}, kUnpack},
      {"an entry of 3 bytes", {1, 255, 0, 0xAB, 0xCD, 1, 0, 9}, -1, {}, kUnpack},
      {"literals", Cat({{2}, literals}), -1, p, ""},
      {"a repeat, then literals", Cat({{2}, Rep(255, ab), Lit(Part(p, 0, 2))}), -1,
       Cat({Repeat(ab, 255), Part(p, 0, 2)}), ""},
      {"literals, then a repeat", Cat({{2}, Lit(Part(p, 0, 2)), Rep(255, ab)}), -1,
       Cat({Part(p, 0, 2), Repeat(ab, 255)}), ""},
      {"a block of 4 bytes", Cat({{2}, Rep(128, abcd)}), -1, Repeat(abcd, 128), ""},
      {"a block of 6 bytes", Cat({{2}, Rep(85, {1, 2, 3, 4, 5, 6}), Lit({8, 9})}), -1,
       Cat({Repeat({1, 2, 3, 4, 5, 6}, 85), {8, 9}}), ""},
      {"repeats of nothing and empty literals", Cat({{2}, Rep(0, ab), Lit({}), literals}), -1, p,
       ""},
      {"literals past the sector", Cat({{2}, to510, Lit({1, 2, 3})}), -1, {}, kUnpack},
      {"literals short of the sector", Cat({{2}, to510, Lit({1})}), -1, {}, kUnpack},
      {"literals past the block",
       Cat({{2}, Lit(Part(p, 0, 255)), Lit(Part(p, 255, 507)), {0, 5, 1, 2, 3}}),
       -1,
       {},
       kUnpack},
      {"a repeat past the block", Cat({{2}, to510, {1, 1, 0xAB}}), -1, {}, kUnpack},
      {"a repeat past the sector", Cat({{2}, to510, Rep(2, ab)}), -1, {}, kUnpack},
      {"a lone byte after the sector", Cat({{2}, literals, {0}}), -1, {}, kUnpack},
      {"method 3", Cat({{3}, p}), -1, {}, kUnpack},
      {"method 255", Cat({{255}, p}), -1, {}, kUnpack},
      {"a block length of 0",
       Raw(p),
       0,
       {},
       "the data of its sector record at byte @ claims 0 bytes"},
      {"a block length of 1", Raw(p), 1, {}, kUnpack},
      {"a block of 1,032 bytes", Raw(Repeat({1}, 1031)), -1, {}, kUnpack},
      {"a block of 1,033 bytes",
       Raw(Repeat({1}, 1032)),
       -1,
       {},
       "the data of its sector record at byte @ claims 1,033 bytes"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    TdTrack t = Track(0, 0, 3);
    t.sectors[1].block = c.block;
    t.sectors[1].length = c.length;
    TdLayout l;
    cases::Decoded d = Decode(Plain({.tracks = {t}}, &l));
    if (c.data.empty()) {
      cases::ExpectRefused(d, At(c.why, 12 + l.records[1].start));
    } else {
      cases::ExpectSectors(d, {Good(0, 0, 1), {c.data, ""}, Good(0, 0, 3)});
    }
  }
  // A block length that no block has is refused also where the file ends
  // right after it.
  TdTrack t = Track(0, 0, 1);
  t.sectors[0].length = 2000;
  TdLayout l;
  Bytes file = Plain({.tracks = {t}}, &l);
  file.resize(12 + l.records[0].header_end + 2);
  cases::ExpectRefused(
      Decode(file),
      At("the data of its sector record at byte @ claims 2,000 bytes", 12 + l.records[0].start));
}

TEST(Teledisk, TheHeader) {
  Td td{.tracks = {Track(0, 0, 2)}};
  Bytes good = Plain(td);
  cases::ExpectSectors(Decode(good), {Good(0, 0, 1), Good(0, 0, 2)});
  const std::string not_teledisk = "its header's signature or check sum is not a Teledisk header's";
  for (const char* signature : {"Td", "tD", "TE", "DT"}) {
    SCOPED_TRACE(signature);
    Td other = td;
    other.signature = signature;
    cases::ExpectRefused(Decode(Plain(other)), not_teledisk);
  }
  for (size_t i = 0; i < 12; ++i) {  // the CRC covers bytes 0 to 9 and is bytes 10 and 11
    SCOPED_TRACE(i);
    Bytes changed = good;
    changed[i] ^= 0x10;
    cases::ExpectRefused(Decode(changed), not_teledisk);
  }
  cases::ExpectRefused(Decode(Part(good, 0, 11)), not_teledisk);
  cases::ExpectRefused(Decode(Part(good, 0, 12)), "it holds no sector");
  Td second = td;
  second.sequence = 1;
  cases::ExpectRefused(Decode(Plain(second)), "it is volume 2 of a set, not the first");
  // The check sequence (byte 3), the data rate and the drive are not read.
  Bytes other = good;
  other[3] = 0x1C, other[5] = 0x82, other[6] = 15, other[8] = 1, other[9] = 1;
  support::SealTeledHeader(other);
  cases::ExpectSectors(Decode(other), {Good(0, 0, 1), Good(0, 0, 2)});
}

// Bit 7 of the stepping byte says a comment block follows the header; its
// length is a 16-bit field (300 here, so that both bytes count).
TEST(Teledisk, TheCommentBlock) {
  const std::string text(300, 'c');
  for (int stepping : {0x00, 0x01, 0x02, 0x7F, 0x80, 0x81, 0xFF}) {
    SCOPED_TRACE(stepping);
    Td td{
        .stepping = uint8_t(stepping), .comment = text, .tracks = {Track(0, 0, 2), Track(0, 1, 2)}};
    cases::ExpectSectors(Decode(Plain(td)),
                         {Good(0, 0, 1), Good(0, 0, 2), Good(0, 1, 1), Good(0, 1, 2)});
  }
  Td td{.stepping = 0x80, .comment = text, .tracks = {}};
  td.end.clear();
  Bytes only_comment = Plain(td);
  for (size_t cut = 12; cut <= only_comment.size(); ++cut) {
    SCOPED_TRACE(cut);
    cases::ExpectRefused(Decode(Part(only_comment, 0, cut)),
                         cut < 22                    ? "its comment's header is not in the file"
                         : cut < only_comment.size() ? "its comment is not in the file"
                                                     : "it holds no sector");
  }
}

TEST(Teledisk, TracksAndTheEndRecord) {
  TdTrack fm_head_1 = Track(0, 1, 2), fm_head_0 = Track(0, 0, 2);
  fm_head_1.head = 0x81, fm_head_0.head = 0x80;  // bit 7: a track recorded in FM
  TdTrack empty{1, 0, {}};
  std::vector<Want> four = {Good(0, 0, 1), Good(0, 0, 2), Good(0, 1, 1), Good(0, 1, 2)};
  cases::ExpectSectors(Decode(Plain({.tracks = {fm_head_0, empty, fm_head_1}})), four);
  for (Bytes end : {Bytes{0xFF, 0x28, 0x01, 0x72}, Bytes{0xFF},
                    Bytes{0xFF, 0x02, 0x00, 0x00, 0x5A, 0, 0, 1, 2, 0, 0}}) {
    SCOPED_TRACE(end.size());
    Td td{.tracks = {Track(0, 0, 2), Track(0, 1, 2)}, .end = end};
    cases::ExpectSectors(Decode(Plain(td)), four);
  }
  // Without an end record the file was cut: a sector no track holds is
  // lost to the cut, not missing from the image.
  Td td{.tracks = {Track(0, 0, 1), Track(1, 1, 1)}};
  std::vector<Want> corners = {Good(0, 0, 1),
                               {Fill(0), Place(0, 1, 1) + "is not in the image"},
                               {Fill(0), Place(1, 0, 1) + "is not in the image"},
                               Good(1, 1, 1)};
  cases::ExpectSectors(Decode(Plain(td)), corners);
  td.end.clear();
  Bytes cut = Plain(td);
  corners[1].why = Place(0, 1, 1) + CutAt(cut.size());
  corners[2].why = Place(1, 0, 1) + CutAt(cut.size());
  cases::ExpectSectors(Decode(cut), corners, CutAt(cut.size()));
}

// The image of the cut tests: a comment, and four tracks of three sectors
// with every method and the flags that change a sector; and what each
// sector is in the whole file.
Td CutImage(std::map<std::tuple<int, int, int>, Want>& whole) {
  Td td{.stepping = 0x80, .comment = "a comment", .tracks = {}};
  auto add = [&](TdTrack& t, TdSector s, Want w) {
    whole[{t.cylinder, t.head & 1, s.number}] = w;
    t.sectors.push_back(std::move(s));
  };
  TdTrack a{0, 0, {}}, b{0, 1, {}}, empty{1, 0, {}}, c{1, 0, {}}, d{1, 1, {}};
  add(a, Sector(0, 0, 1), Good(0, 0, 1));
  add(a, {2, 0, 2, {1, 0, 1, 7, 8}, -1}, {Repeat({7, 8}, 256), ""});
  add(a, {3, 0, 2, Cat({{2}, Rep(200, {1, 2}), Lit(Pattern(3, 112))}), -1},
      {Cat({Repeat({1, 2}, 200), Pattern(3, 112)}), ""});
  add(b, {1, 0x10, 2, {}, -1}, {Fill(0), ""});
  b.sectors.push_back({2, 0x40, 2, Raw(Pattern(99)), -1});  // made up: not a sector
  add(b, Sector(0, 1, 2), Good(0, 1, 2));
  TdSector crc = Sector(0, 1, 3);
  crc.flags = 0x02;
  add(b, crc,
      {Pattern(Seed(0, 1, 3)), Place(0, 1, 3) + "was read with a CRC error (the image says so)"});
  add(c, Sector(1, 0, 3), Good(1, 0, 3));
  add(c, {1, 0x20, 2, {}, -1}, {Fill(0), Place(1, 0, 1) + "has no data in the image"});
  add(c, {2, 0, 2, {1, 0, 1, 9, 9}, -1}, {Fill(9), ""});
  add(d, Sector(1, 1, 1), Good(1, 1, 1));
  add(d, Sector(1, 1, 2), Good(1, 1, 2));
  add(d, {3, 0, 2, Cat({{2}, Lit(Pattern(4, 255)), Rep(128, {5, 6}), Lit(Pattern(6, 1))}), -1},
      {Cat({Pattern(4, 255), Repeat({5, 6}, 128), Pattern(6, 1)}), ""});
  td.tracks = {a, b, empty, c, d};
  return td;
}

// What a file of `size` bytes whose body is cut to its first `body` bytes
// gives: the sectors whose record lies wholly within are as in the whole
// file, a sector whose header is within but not its data is lost to the
// cut, and so is every place (within the cylinders and heads read) that no
// sector read takes, unless the end record is in the file. The number of
// sectors a track is that of the tracks read whole (three), or of the one
// track read in part where it is the only one.
void ExpectCut(const cases::Decoded& d, const Td& td, const TdLayout& l,
               const std::map<std::tuple<int, int, int>, Want>& whole, size_t body, size_t size) {
  if (body < l.comment_header_end)
    return cases::ExpectRefused(d, "its comment's header is not in the file");
  if (body < l.comment_end) return cases::ExpectRefused(d, "its comment is not in the file");
  struct Read {
    int c, h, n;
    bool complete;
  };
  std::vector<Read> read;
  int cylinders = 0, heads = 0, per_track = 0, highest_in_part = 0;
  size_t record = 0;
  for (const TdTrack& t : td.tracks) {
    bool track_whole = true;
    int h = t.head & 1, highest = 0;
    for (const TdSector& s : t.sectors) {
      const TdLayout::Record& r = l.records[record++];
      if (r.header_end > body) {
        track_whole = false;
        continue;
      }
      if (s.flags & 0x40) continue;
      read.push_back({t.cylinder, h, s.number, r.end <= body});
      cylinders = std::max(cylinders, t.cylinder + 1);
      heads = std::max(heads, h + 1);
      highest = std::max(highest, int(s.number));
    }
    if (highest > 0 && track_whole) per_track = 3;
    if (highest > 0 && !track_whole) highest_in_part = highest;
  }
  if (read.empty()) return cases::ExpectRefused(d, "it holds no sector");
  if (per_track == 0) per_track = highest_in_part;
  bool cut = body <= l.end_record;
  std::string lost = cut ? CutAt(size) : "is not in the image";
  std::vector<Want> want;
  for (int i = 0; i < cylinders * heads * per_track; ++i) {
    int c = i / per_track / heads, h = i / per_track % heads, n = i % per_track + 1;
    want.push_back({Fill(0), Place(c, h, n) + lost});
  }
  for (const Read& r : read) {
    if (r.n > per_track) continue;
    Want& w = want[size_t((r.c * heads + r.h) * per_track + r.n - 1)];
    w = r.complete ? whole.at({r.c, r.h, r.n}) : Want{Fill(0), Place(r.c, r.h, r.n) + CutAt(size)};
  }
  cases::ExpectSectors(d, want, cut ? CutAt(size) : "");
}

TEST(Teledisk, ACutPlainFileLosesOnlyTheSectorsFromTheCut) {
  std::map<std::tuple<int, int, int>, Want> whole;
  Td td = CutImage(whole);
  TdLayout l;
  Bytes file = Plain(td, &l);
  for (size_t cut = 0; cut <= file.size(); ++cut) {
    SCOPED_TRACE(cut);
    cases::Decoded d = Decode(Part(file, 0, cut));
    if (cut < 12) {
      cases::ExpectRefused(d, "its header's signature or check sum is not a Teledisk header's");
    } else {
      ExpectCut(d, td, l, whole, cut - 12, cut);
    }
    if (HasFailure()) break;
  }
}

// The old compressed form, one code a byte of the body (in blocks of 1,001
// codes, the last block shorter): a cut keeps each code whose 12 bits are
// in the file.
TEST(Teledisk, ACutLzwFileLosesOnlyTheSectorsFromTheCut) {
  std::map<std::tuple<int, int, int>, Want> whole;
  Td td = CutImage(whole);
  td.signature = "td", td.version = 11;
  TdLayout l;
  Bytes body = Body(td, &l);
  Bytes file = Header(td);
  std::vector<size_t> block_starts;
  for (size_t at = 0; at < body.size(); at += 1001) {
    block_starts.push_back(file.size());
    std::vector<int> codes(body.begin() + static_cast<long>(at),
                           body.begin() + static_cast<long>(std::min(body.size(), at + 1001)));
    Bytes block = support::LzwBlock(codes);
    file.insert(file.end(), block.begin(), block.end());
  }
  for (size_t cut = 12; cut <= file.size(); ++cut) {
    SCOPED_TRACE(cut);
    // The codes of each block that lie whole before the cut: two in 3
    // bytes, an even one in the first 2 of them.
    size_t codes = 0;
    for (size_t b = 0; b < block_starts.size(); ++b) {
      size_t in_block = std::min<size_t>(1001, body.size() - b * 1001);
      size_t start = block_starts[b] + 2;
      if (cut < start) break;
      size_t bytes = cut - start;
      codes += std::min(in_block, bytes * 2 / 3);
    }
    ExpectCut(Decode(Part(file, 0, cut)), td, l, whole, codes, cut);
    if (HasFailure()) break;
  }
}

// The compressed form of version 2.x: a cut keeps each symbol whose bits
// (and a match's position) are in the file.
TEST(Teledisk, ACutLzhFileLosesOnlyTheSectorsFromTheCut) {
  std::map<std::tuple<int, int, int>, Want> whole;
  Td td = CutImage(whole);
  TdLayout l;
  Body(td, &l);
  std::vector<support::LzhWriter::End> ends;
  Bytes file = Lzh(td, &ends);
  for (size_t cut = 12; cut <= file.size(); ++cut) {
    SCOPED_TRACE(cut);
    size_t body = 0;
    for (const auto& e : ends) {
      if (e.bits <= (cut - 12) * 8) body = e.bytes;
    }
    ExpectCut(Decode(Part(file, 0, cut)), td, l, whole, body, cut);
    if (HasFailure()) break;
  }
}

// Versions 2.0 on are LZSS with Huffman codes, those before LZW; the
// version byte is a decimal number.
TEST(Teledisk, TheVersionTellsTheCompression) {
  Td td{.tracks = {Track(0, 0, 3), Track(0, 1, 3)}};
  std::vector<Want> want;
  for (int h : {0, 1}) {
    for (int n = 1; n <= 3; ++n) want.push_back(Good(0, h, n));
  }
  for (int version : {0, 11, 19}) {
    SCOPED_TRACE(version);
    Bytes lzw = support::LzwTeledisk(Plain(td));
    lzw[4] = uint8_t(version);
    support::SealTeledHeader(lzw);
    cases::ExpectSectors(Decode(lzw), want);
    Td packed = td;
    packed.version = uint8_t(version);
    EXPECT_EQ(Decode(Lzh(packed)).rc, 72);
  }
  for (int version : {20, 21, 255}) {
    SCOPED_TRACE(version);
    Td packed = td;
    packed.version = uint8_t(version);
    cases::ExpectSectors(Decode(Lzh(packed)), want);
    Bytes lzw = support::LzwTeledisk(Plain(td));
    lzw[4] = uint8_t(version);
    support::SealTeledHeader(lzw);
    EXPECT_EQ(Decode(lzw).rc, 72);
  }
}

// A block's dictionary fills at 4,096 entries: 3,841 codes make entries
// 256 to 4,095. Entry 4,095 is used once made, and once as the code of the
// entry being made (its prefix and the prefix's first byte); no entry is
// made after it. The body's bytes at those places are chosen to match.
TEST(Teledisk, TheLzwDictionaryFillsUp) {
  Td td{.signature = "td", .version = 11, .tracks = {Track(0, 0, 9), Track(0, 1, 9)}};
  TdLayout l;
  Bytes plain_body = Body(td, &l);
  ASSERT_TRUE(l.records[7].data <= 3839 && 3843 <= l.records[7].data + 512);
  ASSERT_NE(plain_body[3839], plain_body[3840]);
  for (bool made_before : {true, false}) {
    SCOPED_TRACE(made_before ? "entry 4,095 made, then used" : "entry 4,095 used as it is made");
    Bytes body = plain_body;
    std::vector<int> codes(body.begin(), body.begin() + 3840);
    size_t rest;
    if (made_before) {
      body[3841] = body[3839], body[3842] = body[3840];
      codes.push_back(body[3840]);
      rest = 3843;
    } else {
      body[3840] = body[3841] = body[3839];
      rest = 3842;
    }
    codes.push_back(4095);
    // An odd count of codes: the last in 2 bytes; the rest of the body in a
    // second block with a dictionary of its own, and a byte after it.
    size_t split = rest + 500 + (codes.size() + 501) % 2;
    codes.insert(codes.end(), body.begin() + static_cast<long>(rest),
                 body.begin() + static_cast<long>(split));
    ASSERT_EQ(codes.size() % 2, 1u);
    Bytes file = Cat(
        {Header(td),
         support::LzwBlock(codes),
         support::LzwBlock(std::vector<int>(body.begin() + static_cast<long>(split), body.end())),
         {0}});
    std::vector<Want> want;
    for (const TdLayout::Record& r : l.records) {
      want.push_back({Part(body, r.data, r.data + 512), ""});
    }
    cases::ExpectSectors(Decode(file), want);
  }
  const std::string broken =
      "its compressed body (LZW) breaks off or holds a code that was never made";
  Bytes header = Header(td);
  for (const Bytes& stream : {support::LzwBlock({65, 257}), support::LzwBlock({256, 65}),
                              support::LzwBlock({65, 256, 4095}), Bytes{4, 0, 65, 0, 0}}) {
    cases::ExpectRefused(Decode(Cat({header, stream})), broken);
  }
}

// One match of each length of the position's code and at each end of its
// range, after 4.5 KiB of random bytes: sectors written by the symbols
// given, the body's other bytes literals. The first matches reach back
// before the body's start, into the blanks the ring is filled with.
TEST(Teledisk, LzhPositionsOfEveryCodeLength) {
  Td td{.signature = "td",
        .tracks = {Track(0, 0, 9), Track(0, 1, 9), Track(1, 0, 9), Track(1, 1, 9)}};
  TdLayout l;
  Bytes plain_body = Body(td, &l);
  struct Op {
    int length, position;
  };
  std::vector<Op> plan = {{60, 4095}, {60, 4000}, {3, 100}, {17, 30}};
  plan.resize(plan.size() + 9 * 512, {0, 0});  // literals: the history the matches read
  for (int upper = 0; upper < 64; ++upper) {
    for (int lower : {0, 63, (upper * 13) % 64}) {
      plan.push_back({3 + (upper * 3 + lower) % 58, upper * 64 + lower});
    }
  }
  plan.push_back({60, 0});  // each byte copied from the one before it
  plan.push_back({60, 1});
  std::mt19937 random(7);
  support::LzhWriter writer;
  Bytes body;  // what the symbols stand for: a match copies from `position` + 1 bytes back
  auto literal = [&](uint8_t byte) {
    writer.Literal(byte);
    body.push_back(byte);
  };
  // The first sector a boot sector with the disk's geometry, for libdsk.
  Bytes boot = Pattern(1);
  Bytes bpb = {0xEB, 0x3C, 0x90, 'T', 'E', 'S', 'T', ' ',  ' ', ' ', ' ', 0, 2, 1,
               1,    0,    2,    16,  0,   36,  0,   0xF8, 1,   0,   9,   0, 2, 0};
  std::copy(bpb.begin(), bpb.end(), boot.begin());
  boot[510] = 0x55, boot[511] = 0xAA;
  size_t next = 0;
  for (const TdLayout::Record& r : l.records) {
    while (body.size() < r.data) literal(plain_body[body.size()]);
    if (&r == &l.records[0]) {
      for (uint8_t byte : boot) literal(byte);
    }
    while (body.size() < r.data + 512) {
      size_t room = r.data + 512 - body.size();
      Op op = next < plan.size() ? plan[next++] : Op{0, 0};
      if (op.length == 0 || room < 3) {
        literal(uint8_t(random()));
        continue;
      }
      int length = std::min<int>(op.length, int(room));
      writer.Match(length, op.position);
      for (int k = 0; k < length; ++k) {
        long from = long(body.size()) - op.position - 1;
        body.push_back(from < 0 ? 0x20 : body[size_t(from)]);
      }
    }
  }
  while (body.size() < plain_body.size()) literal(plain_body[body.size()]);
  ASSERT_EQ(next, plan.size());
  ASSERT_EQ(Part(body, 0, 13), Part(plain_body, 0, 13));
  Bytes file = Cat({Header(td), writer.Finish()});
  std::vector<Want> want;
  for (const TdLayout::Record& r : l.records)
    want.push_back({Part(body, r.data, r.data + 512), ""});
  cases::ExpectSectors(Decode(file), want);
  EXPECT_EQ(Part(body, l.records[1].data, l.records[1].data + 120), Bytes(120, 0x20));
  // libdsk reads the same sectors from the file.
  support::TempDir dir;
  support::WriteFile(dir / "p.td0", std::string(file.begin(), file.end()));
  support::Shell("dsktrans -itype tele -otype raw '" + dir / "p.td0" + "' '" + dir / "p.img" + "'");
  std::string theirs = support::ReadFile(dir / "p.img");
  Bytes ours = Decode(file).sectors.bytes;
  EXPECT_TRUE(Bytes(theirs.begin(), theirs.end()) == ours);
}

// A 360 KB disk as Teledisk tracks of each sector in full; the stray IDs
// real files carry take no place, and a 40-track disk stored on the even
// cylinders reads as its 40: each decodes byte for byte as its raw twin and
// lists as mdir lists that.
TEST(Teledisk, StrayIdsAndDoubleSteppingAgainstTheRawTwin) {
  support::TempDir dir;
  std::string raw = cases::FarSubdirectory(dir / "far.img");
  std::string bytes = support::ReadFile(raw);
  const Bytes want(bytes.begin(), bytes.end());
  auto tracks_of = [&] {
    std::vector<TdTrack> tracks;
    for (size_t t = 0; t * 9 * 512 < want.size(); ++t) {
      TdTrack track{uint8_t(t / 2), uint8_t(t % 2), {}};
      for (size_t n = 1; n <= 9; ++n) {
        auto at = want.begin() + static_cast<long>((t * 9 + n - 1) * 512);
        track.sectors.push_back({uint8_t(n), 0, 2, Raw(Bytes(at, at + 512)), -1});
      }
      tracks.push_back(track);
    }
    return tracks;
  };
  const TdSector no_data{0, 0x20, 2, {}, -1};
  using Change = std::function<void(std::vector<TdTrack>&)>;
  struct Case {
    const char* what;
    Change change;
  } table[] = {
      {"as written", [](std::vector<TdTrack>&) {}},
      {"a stray number 0 without data on the last track",
       [&](std::vector<TdTrack>& tracks) {
         auto& last = tracks.back().sectors;
         last.insert(last.begin(), no_data);
       }},
      {"a copy of sector 9 without data before the one with data, on each track",
       [&](std::vector<TdTrack>& tracks) {
         TdSector copy = no_data;
         copy.number = 9;
         for (TdTrack& t : tracks) t.sectors.insert(t.sectors.begin(), copy);
       }},
      {"a number outside the geometry on each track, with data",
       [](std::vector<TdTrack>& tracks) {
         for (TdTrack& t : tracks) t.sectors.push_back({10, 0, 2, Raw(Pattern(77)), -1});
       }},
      {"double-stepped",
       [](std::vector<TdTrack>& tracks) {
         for (TdTrack& t : tracks) t.cylinder = uint8_t(t.cylinder * 2);
       }},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    Td td;
    td.tracks = tracks_of();
    c.change(td.tracks);
    Bytes file = Plain(td);
    cases::ExpectReadsAsRawTwin(Decode(file), file, want, dir / "far.td0", raw);
  }
}

// No floppy holds more than 8 MiB of sectors, copies or not.
TEST(Teledisk, TheLargestImage) {
  auto copies = [](int n) {
    Td td;
    for (int left = n; left > 0; left -= 254) {  // 255 sectors would be the end record
      TdTrack t;
      for (int i = 0; i < std::min(left, 254); ++i)
        t.sectors.push_back({1, 0, 2, {1, 0, 1, 7, 7}, -1});
      td.tracks.push_back(t);
    }
    return Plain(td);
  };
  cases::ExpectSectors(Decode(copies(16384)), {{Fill(7), ""}});
  cases::ExpectRefused(Decode(copies(16385)), "it holds more sectors than any floppy");
}

// A compressed body may unpack to 16 MiB, no more: here a comment, empty
// tracks (4 bytes of 0 each), one track of one sector whose data ends with
// 0xFF 0xFF, and the end record. The body's last bytes come from a
// literal, a match, or (LZW) the code of the entry being made.
constexpr size_t kBody = size_t{16} << 20;

struct BigBody {
  Bytes body, data;
  size_t zeros_from = 0, zeros = 0, data_at = 0;
};

BigBody Big(size_t size) {
  BigBody big;
  big.data = Pattern(8);
  big.data[0] = big.data[1] = big.data[2] = 0xFF;
  big.data[510] = big.data[511] = 0xFF;
  // 10 + the text + the empty tracks + 525 for the track of one sector + 1.
  size_t text = (size - 536) % 4;
  Td td{.stepping = 0x80,
        .comment = std::string(text, 't'),
        .tracks = {{0, 0, {{1, 0, 2, Raw(big.data), -1}}}},
        .end = {0xFF}};
  TdLayout l;
  big.body = Body(td, &l);
  big.zeros_from = l.comment_end;
  big.zeros = size - big.body.size();
  big.body.insert(big.body.begin() + static_cast<long>(l.comment_end), big.zeros, 0);
  big.data_at = l.records[0].data + big.zeros;
  EXPECT_EQ(big.body.size(), size);
  return big;
}

Bytes BigHeader(const char* signature, uint8_t version) {
  return Header({.signature = signature, .version = version, .stepping = 0x80});
}

Bytes LzhBig(const BigBody& big, bool match_last) {
  support::LzhWriter w;
  size_t at = 0;
  for (; at < big.zeros_from + 1; ++at) w.Literal(big.body[at]);
  for (size_t left = big.zeros - 1; left > 0;) {  // each zero copied from the one before
    int n = int(std::min<size_t>(60, left));
    if (n < 3) {
      w.Literal(0), --left, ++at;
      continue;
    }
    w.Match(n, 0);
    left -= size_t(n), at += size_t(n);
  }
  size_t end = big.body.size() - (match_last ? 3 : 0);
  for (; at < end; ++at) w.Literal(big.body[at]);
  if (match_last) w.Match(3, int(at - big.data_at) - 1);  // the data's first 3 bytes
  return Cat({BigHeader("td", 21), w.Finish()});
}

Bytes LzwBig(const BigBody& big, bool entry_last) {
  std::vector<int> head(big.body.begin(), big.body.begin() + static_cast<long>(big.zeros_from));
  // The zeros: each code the entry just made, a zero longer than the one
  // before, to the last entry; then that entry again, then single zeros.
  std::vector<int> zeros = {0};
  size_t made = 1;
  for (int code = 256; code < 4096; ++code) zeros.push_back(code), made += size_t(code - 254);
  for (; made + 3841 <= big.zeros; made += 3841) zeros.push_back(4095);
  for (; made < big.zeros; ++made) zeros.push_back(0);
  std::vector<int> last(big.body.begin() + static_cast<long>(big.zeros_from + big.zeros),
                        big.body.end() - (entry_last ? 2 : 0));
  if (entry_last) last.push_back(256 + int(last.size()) - 1);  // 0xFF 0xFF after the 0xFF before
  return Cat({BigHeader("td", 11), support::LzwBlock(head), support::LzwBlock(zeros),
              support::LzwBlock(last)});
}

TEST(Teledisk, ACompressedBodyOfUpTo16MiB) {
  const std::string too_large = "its compressed body unpacks to more than any floppy holds";
  BigBody exact = Big(kBody), over = Big(kBody + 1);
  struct Case {
    const char* what;
    Bytes file;
    bool read;
  } table[] = {
      {"LZSS, 16 MiB, a match last", LzhBig(exact, true), true},
      {"LZSS, 16 MiB, a literal last", LzhBig(exact, false), true},
      {"LZSS, a byte more, a match last", LzhBig(over, true), false},
      {"LZSS, a byte more, a literal last", LzhBig(over, false), false},
      {"LZW, 16 MiB", LzwBig(exact, false), true},
      {"LZW, 16 MiB, the entry being made last", LzwBig(exact, true), true},
      {"LZW, a byte more", LzwBig(over, false), false},
      {"LZW, a byte more, the entry being made last", LzwBig(over, true), false},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    cases::Decoded d = Decode(c.file);
    if (c.read) {
      cases::ExpectSectors(d, {{exact.data, ""}});
    } else {
      cases::ExpectRefused(d, too_large);
    }
  }
}

}  // namespace
