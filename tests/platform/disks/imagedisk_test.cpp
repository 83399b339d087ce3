// ImageDisk files written here record by record: every mode, record type,
// head flag and map, size code and cut; and the sectors of track-based
// images put in PC order (interleave, the first sector number, missing,
// repeated and stray sectors, the geometry's vote and its bounds, the
// geometry of the boot sector, the maps' places and double-stepped disks,
// against mdir on the raw twin).
#include <gtest/gtest.h>

#include <algorithm>

#include "disks/sector_images/sector_images.h"
#include "platform/disks.h"
#include "platform/files.h"
#include "sector_cases.h"
#include "support/support.h"

namespace {

using cases::CutAt;
using cases::Fill;
using cases::Pattern;
using cases::Place;
using cases::Want;

// One record: its type and the seed of its data (a full record holds the
// seed's pattern, or `data` where given; a compressed one the seed as its
// byte).
struct Rec {
  uint8_t type = 1;
  int seed = 0;
  std::vector<uint8_t> data = {};
};

struct Track {
  uint8_t mode = 5, cylinder = 0, head = 0, size = 2;  // head: the whole byte, flags and all
  std::vector<uint8_t> numbers;
  std::vector<Rec> records;  // one for each number
  // Written where the head byte's flags say; values unlike the physical
  // ones (and no record type) unless given.
  std::vector<uint8_t> cylinder_map, head_map;
};

int Seed(int c, int h, int n) {
  return c * 37 + h * 11 + n;
}

// Sectors 1 to `count`, each a full record of its own seed, or of the
// types given.
Track Plain(uint8_t c, uint8_t h, int count, const std::vector<uint8_t>& types = {}) {
  Track t;
  t.cylinder = c, t.head = h;
  for (int n = 1; n <= count; ++n) {
    t.numbers.push_back(static_cast<uint8_t>(n));
    t.records.push_back({types.empty() ? uint8_t{1} : types[n - 1], Seed(c, h & 1, n)});
  }
  return t;
}

// Where the writer put each piece.
struct Layout {
  size_t header_end = 0;
  std::vector<size_t> map_end, track_end;        // a track's numbering map, and the track
  std::vector<size_t> record_start, record_end;  // each record, in the file's order
};

std::vector<uint8_t> Imd(const std::vector<Track>& tracks, Layout* layout = nullptr) {
  std::string text = "IMD 1.18: 23/12/2026 08:00:00\r\na comment\x1a";
  std::vector<uint8_t> f(text.begin(), text.end());
  Layout l;
  l.header_end = f.size();
  for (const Track& t : tracks) {
    auto count = static_cast<uint8_t>(t.numbers.size());
    f.insert(f.end(), {t.mode, t.cylinder, t.head, count, t.size});
    f.insert(f.end(), t.numbers.begin(), t.numbers.end());
    l.map_end.push_back(f.size());
    for (int i = 0; i < count && (t.head & 0x80); ++i) {
      f.push_back(t.cylinder_map.empty() ? static_cast<uint8_t>(40 + i) : t.cylinder_map[i]);
    }
    for (int i = 0; i < count && (t.head & 0x40); ++i) {
      f.push_back(t.head_map.empty() ? static_cast<uint8_t>(77 + i) : t.head_map[i]);
    }
    size_t size = t.size <= 7 ? size_t{128} << t.size : 512;
    for (const Rec& r : t.records) {
      l.record_start.push_back(f.size());
      f.push_back(r.type);
      if (r.type % 2 == 1) {
        std::vector<uint8_t> data = r.data.empty() ? Pattern(r.seed, size) : r.data;
        f.insert(f.end(), data.begin(), data.end());
      } else if (r.type != 0) {
        f.push_back(static_cast<uint8_t>(r.seed));
      }
      l.record_end.push_back(f.size());
    }
    l.track_end.push_back(f.size());
  }
  if (layout) *layout = l;
  return f;
}

cases::Decoded Decode(const std::vector<uint8_t>& file) {
  return cases::DecodeWith(platform::DecodeImageDisk, file);
}

// What each record type gives: the sector's bytes ('p' the record's
// pattern, 'f' its one byte repeated, '0' zeros) and why it cannot be read.
struct TypeRule {
  uint8_t type;
  char data;
  const char* why;  // "@" stands for the record's place in the file
};
constexpr TypeRule kTypes[] = {
    {0, '0', "has no data in the image (it could not be read when imaged)"},
    {1, 'p', ""},
    {2, 'f', ""},
    {3, 'p', ""},  // a deleted-data mark: read as it is
    {4, 'f', ""},
    {5, 'p', "was read with a data error (the image says so at byte @)"},
    {6, 'f', "was read with a data error (the image says so at byte @)"},
    {7, 'p', "was read with a data error (the image says so at byte @)"},
    {8, 'f', "was read with a data error (the image says so at byte @)"},
};

Want WantOf(const Rec& r, int c, int h, int n, size_t record_start) {
  const TypeRule& rule = kTypes[r.type];
  Want w;
  w.data = rule.data == 'p' ? Pattern(r.seed) : rule.data == 'f' ? Fill(uint8_t(r.seed)) : Fill(0);
  std::string why = rule.why;
  if (size_t at = why.find('@'); at != std::string::npos) {
    why.replace(at, 1, platform::Thousands(record_start));
  }
  if (!why.empty()) w.why = Place(c, h, n) + why;
  return w;
}

Want Good(int c, int h, int n) {
  return {Pattern(Seed(c, h, n)), ""};
}

TEST(ImageDisk, EveryRecordTypeGivesItsSector) {
  for (const TypeRule& rule : kTypes) {
    SCOPED_TRACE(int(rule.type));
    // Sector 2 holds the type; the sectors after it show that its record
    // was read to its end and no further.
    Layout l;
    Track t = Plain(0, 0, 4, {1, rule.type, 1, 1});
    cases::Decoded d = Decode(Imd({t}, &l));
    cases::ExpectSectors(d, {Good(0, 0, 1), WantOf(t.records[1], 0, 0, 2, l.record_start[1]),
                             Good(0, 0, 3), Good(0, 0, 4)});
  }
  for (uint8_t type : {uint8_t{9}, uint8_t{0xFF}}) {
    Layout l;
    cases::Decoded d = Decode(Imd({Plain(0, 0, 4, {1, type, 1, 1})}, &l));
    cases::ExpectRefused(d, "the sector record at byte " + platform::Thousands(l.record_start[1]) +
                                " has type " + std::to_string(type) + " (0 to 8 are known)");
  }
}

// The second track carries the mode or head byte under test; the four
// tracks make two cylinders of two heads. Its maps give the track's own
// cylinder and head (values that are record types too): the records are
// read after them.
TEST(ImageDisk, ModesHeadBitsAndMaps) {
  struct Case {
    uint8_t mode, head;
    std::vector<uint8_t> cylinder_map, head_map;
    std::string refused;  // "@" for the track's place; empty: read
  } table[] = {
      {0, 0x01, {}, {}, ""},
      {1, 0x01, {}, {}, ""},
      {2, 0x01, {}, {}, ""},
      {3, 0x01, {}, {}, ""},
      {4, 0x01, {}, {}, ""},
      {5, 0x01, {}, {}, ""},
      {6, 0x01, {}, {}, "has mode 6 (0 to 5 are known)"},
      {0xFF, 0x01, {}, {}, "has mode 255 (0 to 5 are known)"},
      {5, 0x81, {0, 0, 0}, {}, ""},         // a cylinder map
      {5, 0x41, {}, {1, 1, 1}, ""},         // a head map
      {5, 0xC1, {0, 0, 0}, {1, 1, 1}, ""},  // both
      {5, 0x03, {}, {}, "has head byte 3 (bits 1 to 5 are not used)"},
      {5, 0x05, {}, {}, "has head byte 5 (bits 1 to 5 are not used)"},
      {5, 0x09, {}, {}, "has head byte 9 (bits 1 to 5 are not used)"},
      {5, 0x11, {}, {}, "has head byte 17 (bits 1 to 5 are not used)"},
      {5, 0x21, {}, {}, "has head byte 33 (bits 1 to 5 are not used)"},
      {5, 0xE1, {}, {}, "has head byte 225 (bits 1 to 5 are not used)"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.head));
    Track second = Plain(0, c.head, 3);
    second.mode = c.mode;
    second.cylinder_map = c.cylinder_map, second.head_map = c.head_map;
    Layout l;
    cases::Decoded d = Decode(Imd({Plain(0, 0, 3), second, Plain(1, 0, 3), Plain(1, 1, 3)}, &l));
    if (!c.refused.empty()) {
      cases::ExpectRefused(
          d, "the track record at byte " + platform::Thousands(l.track_end[0]) + " " + c.refused);
      continue;
    }
    std::vector<Want> want;
    for (int cylinder : {0, 1}) {
      for (int head : {0, 1}) {
        for (int n = 1; n <= 3; ++n) want.push_back(Good(cylinder, head, n));
      }
    }
    cases::ExpectSectors(d, want);
  }
}

// Only 512-byte sectors make a PC disk; the others are refused with their
// size, and a size code no ImageDisk file holds is damage of the file. A
// track of no sectors holds no maps and no records, whatever its size byte.
TEST(ImageDisk, SizeCodes) {
  struct Case {
    uint8_t size;
    std::string why;  // "@" for the track's place
  } table[] = {
      {0, "its sectors of cylinder 1 are 128 bytes, not the 512 of a PC disk"},
      {1, "its sectors of cylinder 1 are 256 bytes, not the 512 of a PC disk"},
      {3, "its sectors of cylinder 1 are 1,024 bytes, not the 512 of a PC disk"},
      {4, "its sectors of cylinder 1 are 2,048 bytes, not the 512 of a PC disk"},
      {5, "its sectors of cylinder 1 are 4,096 bytes, not the 512 of a PC disk"},
      {6, "its sectors of cylinder 1 are 8,192 bytes, not the 512 of a PC disk"},
      {7, "the track record at byte @ has sector size code 7 (0 to 6 are known)"},
      {0xFF, "the track record at byte @ has sector size code 255 (0 to 6 are known)"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(int(c.size));
    Track odd = Plain(1, 0, 2);
    odd.size = c.size;
    Layout l;
    cases::Decoded d = Decode(Imd({Plain(0, 0, 2), odd, Plain(2, 0, 2)}, &l));
    std::string why = c.why;
    if (size_t at = why.find('@'); at != std::string::npos) {
      why.replace(at, 1, platform::Thousands(l.track_end[0]));
    }
    cases::ExpectRefused(d, why);
  }
  for (int size : {0, 2, 3, 7, 0xFF}) {
    SCOPED_TRACE(size);
    Track empty;
    empty.cylinder = 1, empty.head = 0xC0, empty.size = uint8_t(size);
    cases::Decoded d = Decode(Imd({Plain(0, 0, 2), empty, Plain(1, 0, 2)}));
    cases::ExpectSectors(d, {Good(0, 0, 1), Good(0, 0, 2), Good(1, 0, 1), Good(1, 0, 2)});
  }
}

TEST(ImageDisk, TheHeader) {
  auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  cases::ExpectRefused(Decode(bytes("IMD")), "its signature is not an ImageDisk signature");
  cases::ExpectRefused(Decode(bytes("IMD\x1a")), "its signature is not an ImageDisk signature");
  cases::ExpectRefused(Decode(bytes("imd 1.18\x1a")),
                       "its signature is not an ImageDisk signature");
  cases::ExpectRefused(Decode(bytes("IMD ")), "its header has no end mark (byte 0x1A)");
  std::vector<uint8_t> no_mark = Imd({Plain(0, 0, 2)});
  std::replace(no_mark.begin(), no_mark.end(), uint8_t{0x1A}, uint8_t{0x1B});
  cases::ExpectRefused(Decode(no_mark), "its header has no end mark (byte 0x1A)");
  cases::ExpectRefused(Decode(bytes("IMD \x1a")), "it holds no sector");
  cases::ExpectRefused(Decode(Imd({})), "it holds no sector");
  Track empty;
  empty.size = 2;
  cases::ExpectRefused(Decode(Imd({empty, empty})), "it holds no sector");
  // The end mark is the first 0x1A: one in place of the ':' of "IMD 1.18:"
  // ends the header, and the text after it (" 23/12/...") is read as a
  // track.
  std::vector<uint8_t> early = Imd({Plain(0, 0, 1)});
  early[8] = 0x1A;
  cases::ExpectRefused(Decode(early), "the track record at byte 9 has mode 32 (0 to 5 are known)");
}

// A file cut at any byte: the tracks whose numbering map is in the file are
// known; of their sectors, those whose record is whole are as in the whole
// file, the others are not in the file. Tracks not known leave their
// places (within the cylinders and heads known) not in the file either;
// a file cut between two tracks cannot be told from a whole one.
TEST(ImageDisk, ACutFileLosesOnlyTheSectorsFromTheCut) {
  std::vector<Track> tracks = {Plain(0, 0, 3, {1, 2, 5}), Plain(0, 0xC1, 3, {0, 1, 6}), Track{},
                               Plain(1, 0, 3, {7, 8, 3}), Plain(1, 0x81, 3, {4, 1, 1})};
  tracks[2].cylinder = 1, tracks[2].size = 2;  // a track of no sectors
  tracks[1].cylinder_map = {0, 0, 0}, tracks[1].head_map = {1, 1, 1};
  tracks[4].cylinder_map = {1, 1, 1};
  tracks[3].mode = 3;
  Layout l;
  std::vector<uint8_t> whole = Imd(tracks, &l);
  for (size_t cut = l.header_end; cut <= whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    cases::Decoded d = Decode({whole.begin(), whole.begin() + static_cast<long>(cut)});
    int cylinders = 0, heads = 0;
    for (size_t t = 0; t < tracks.size(); ++t) {
      if (l.map_end[t] > cut || tracks[t].numbers.empty()) continue;
      cylinders = std::max(cylinders, tracks[t].cylinder + 1);
      heads = std::max(heads, (tracks[t].head & 1) + 1);
    }
    if (cylinders == 0) {
      cases::ExpectRefused(d, "it holds no sector");
      continue;
    }
    bool between_tracks =
        std::find(l.track_end.begin(), l.track_end.end(), cut) != l.track_end.end();
    std::string lost = between_tracks ? "is not in the image" : CutAt(cut);
    std::vector<Want> want(size_t(cylinders * heads * 3), {Fill(0), ""});
    for (int i = 0; i < cylinders * heads * 3; ++i) {
      want[size_t(i)].why = Place(i / 3 / heads, i / 3 % heads, i % 3 + 1) + lost;
    }
    size_t record = 0;
    for (const Track& t : tracks) {
      int h = t.head & 1;
      for (size_t i = 0; i < t.records.size(); ++i, ++record) {
        size_t index = (size_t(t.cylinder) * heads + h) * 3 + t.numbers[i] - 1;
        if (l.record_end[record] <= cut) {
          want[index] = WantOf(t.records[i], t.cylinder, h, t.numbers[i], l.record_start[record]);
        }
      }
    }
    cases::ExpectSectors(d, want, between_tracks ? "" : lost);
    if (HasFailure()) break;
  }
}

// Sectors in PC order: by the track's cylinder and head, then by sector
// number from the lowest number seen; the geometry from what the tracks
// hold.
TEST(TrackPlacement, SectorsInPcOrder) {
  auto interleaved = [] {
    Track t;
    for (int n : {1, 6, 2, 7, 3, 8, 4, 9, 5}) {
      t.numbers.push_back(uint8_t(n));
      t.records.push_back({1, Seed(0, 0, n)});
    }
    return t;
  };
  auto numbered = [](uint8_t c, uint8_t h, std::vector<int> numbers, std::vector<int> seeds = {}) {
    Track t;
    t.cylinder = c, t.head = h;
    for (size_t i = 0; i < numbers.size(); ++i) {
      t.numbers.push_back(uint8_t(numbers[i]));
      t.records.push_back({1, seeds.empty() ? Seed(c, h & 1, numbers[i]) : seeds[i]});
    }
    return t;
  };
  auto typed = [](Track t, size_t i, uint8_t type, int seed) {
    t.records[i] = {type, seed};
    return t;
  };
  auto missing = [](int c, int h, int n) {
    return Want{Fill(0), Place(c, h, n) + "is not in the image"};
  };
  auto differ = [](int c, int h, int n) {
    return Want{Fill(0), Place(c, h, n) + "cannot be read: two good copies differ"};
  };
  // Sector `n` alone on its track, a full record of `data`.
  auto full = [](uint8_t c, uint8_t h, int n, std::vector<uint8_t> data) {
    Track t;
    t.cylinder = c, t.head = h;
    t.numbers.push_back(uint8_t(n));
    t.records.push_back({1, 0, std::move(data)});
    return t;
  };
  auto record_at = [](const std::vector<Track>& tracks, size_t i) {
    Layout l;
    Imd(tracks, &l);
    return platform::Thousands(l.record_start[i]);
  };
  const std::vector<Track> no_data_then_error = {typed(Plain(0, 0, 2), 0, 0, 90),
                                                 typed(Plain(0, 0, 1), 0, 6, 90)};
  const std::vector<Track> two_errors = {typed(Plain(0, 0, 2), 0, 5, 90),
                                         typed(Plain(0, 0, 1), 0, 5, 91)};
  struct Case {
    const char* what;
    std::vector<Track> tracks;
    std::vector<Want> want;
  } table[] = {
      {"an interleaved track",
       {interleaved()},
       {Good(0, 0, 1), Good(0, 0, 2), Good(0, 0, 3), Good(0, 0, 4), Good(0, 0, 5), Good(0, 0, 6),
        Good(0, 0, 7), Good(0, 0, 8), Good(0, 0, 9)}},
      {"sectors numbered from 0",
       {numbered(0, 0, {2, 0, 1}), numbered(0, 1, {0, 2})},
       {Good(0, 0, 0), Good(0, 0, 1), Good(0, 0, 2), Good(0, 1, 0), missing(0, 1, 1),
        Good(0, 1, 2)}},
      {"sectors numbered from 65", {numbered(0, 0, {66, 65})}, {Good(0, 0, 65), Good(0, 0, 66)}},
      {"tracks in any order",
       {Plain(1, 1, 2), Plain(0, 1, 2), Plain(1, 0, 2), Plain(0, 0, 2)},
       {Good(0, 0, 1), Good(0, 0, 2), Good(0, 1, 1), Good(0, 1, 2), Good(1, 0, 1), Good(1, 0, 2),
        Good(1, 1, 1), Good(1, 1, 2)}},
      {"a sector missing, and a whole track",
       {numbered(0, 0, {1, 3}), Plain(0, 1, 3), Plain(1, 1, 3)},
       {Good(0, 0, 1), missing(0, 0, 2), Good(0, 0, 3), Good(0, 1, 1), Good(0, 1, 2), Good(0, 1, 3),
        missing(1, 0, 1), missing(1, 0, 2), missing(1, 0, 3), Good(1, 1, 1), Good(1, 1, 2),
        Good(1, 1, 3)}},
      {"only head 1 holds tracks",
       {Plain(0, 1, 2)},
       {missing(0, 0, 1), missing(0, 0, 2), Good(0, 1, 1), Good(0, 1, 2)}},
      {"the last cylinder there is",
       {Plain(255, 0, 1), Plain(0, 0, 1)},
       [&] {
         std::vector<Want> w(256, missing(0, 0, 1));
         for (int c = 1; c < 255; ++c) w[size_t(c)] = missing(c, 0, 1);
         w[0] = Good(0, 0, 1), w[255] = Good(255, 0, 1);
         return w;
       }()},
      // A sector twice: copies that agree are one sector, two good copies
      // that differ leave it unreadable whatever comes after them; else a
      // good copy wins, then one with data.
      {"a track twice whose copies agree",
       {Plain(0, 0, 2), Plain(0, 0, 2)},
       {Good(0, 0, 1), Good(0, 0, 2)}},
      {"a track twice whose copies differ",
       {Plain(0, 0, 2), numbered(0, 0, {1, 2}, {90, 91})},
       {differ(0, 0, 1), differ(0, 0, 2)}},
      {"two copies that differ, then one like the first",
       {Plain(0, 0, 1), numbered(0, 0, {1}, {90}), Plain(0, 0, 1)},
       {differ(0, 0, 1)}},
      {"a bad copy between two good ones that differ",
       {Plain(0, 0, 1), typed(Plain(0, 0, 1), 0, 5, 90), numbered(0, 0, {1}, {90})},
       {differ(0, 0, 1)}},
      {"a compressed copy and a full one that agree",
       {typed(Plain(0, 0, 1), 0, 2, 7), full(0, 0, 1, Fill(7))},
       {{Fill(7), ""}}},
      {"a bad copy, then a good one",
       {typed(Plain(0, 0, 2), 0, 5, 90), Plain(0, 0, 1)},
       {Good(0, 0, 1), Good(0, 0, 2)}},
      {"a good copy, then a bad one",
       {Plain(0, 0, 2), typed(Plain(0, 0, 1), 0, 6, 90)},
       {Good(0, 0, 1), Good(0, 0, 2)}},
      // Without data, then with data read with an error: the copy with data.
      {"two bad copies: the one with data",
       no_data_then_error,
       {{Fill(90), Place(0, 0, 1) + "was read with a data error (the image says so at byte " +
                       record_at(no_data_then_error, 2) + ")"},
        Good(0, 0, 2)}},
      {"two bad copies with data: the first",
       two_errors,
       {{Pattern(90), Place(0, 0, 1) + "was read with a data error (the image says so at byte " +
                          record_at(two_errors, 0) + ")"},
        Good(0, 0, 2)}},
      {"two bad copies without data: the first",
       {typed(Plain(0, 0, 2), 0, 0, 90), typed(Plain(0, 0, 1), 0, 0, 90)},
       {{Fill(0), Place(0, 0, 1) + "has no data in the image (it could not be read when imaged)"},
        Good(0, 0, 2)}},
      {"a compressed copy, then a full one that differs",
       {typed(Plain(0, 0, 1), 0, 2, Seed(0, 0, 1)), Plain(0, 0, 1)},
       {differ(0, 0, 1)}},
      // The number of sectors a track is the most common; numbers beyond it
      // are stray and take no other sector's place.
      {"a stray number on one track of three",
       {numbered(0, 0, {1, 2, 3}, {}),
        numbered(0, 1, {1, 2, 3, 4}, {Seed(0, 1, 1), Seed(0, 1, 2), Seed(0, 1, 3), 99}),
        numbered(1, 0, {1, 2, 3})},
       {Good(0, 0, 1), Good(0, 0, 2), Good(0, 0, 3), Good(0, 1, 1), Good(0, 1, 2), Good(0, 1, 3),
        Good(1, 0, 1), Good(1, 0, 2), Good(1, 0, 3), missing(1, 1, 1), missing(1, 1, 2),
        missing(1, 1, 3)}},
      {"a short track among longer ones",
       {Plain(0, 0, 3), Plain(0, 1, 4), Plain(1, 0, 4)},
       {Good(0, 0, 1), Good(0, 0, 2), Good(0, 0, 3), missing(0, 0, 4), Good(0, 1, 1), Good(0, 1, 2),
        Good(0, 1, 3), Good(0, 1, 4), Good(1, 0, 1), Good(1, 0, 2), Good(1, 0, 3), Good(1, 0, 4),
        missing(1, 1, 1), missing(1, 1, 2), missing(1, 1, 3), missing(1, 1, 4)}},
      {"as many short tracks as long ones: the shorter",
       {Plain(0, 0, 2), Plain(1, 0, 3)},
       {Good(0, 0, 1), Good(0, 0, 2), Good(1, 0, 1), Good(1, 0, 2)}},
      // Without a boot sector's geometry too, a number below the others on
      // one track is stray: the first sector is the one most tracks start
      // with.
      {"a stray number 0 without data on one track",
       {Plain(0, 0, 2), Plain(0, 1, 2), typed(numbered(1, 0, {0, 1, 2}), 0, 0, 0), Plain(1, 1, 2)},
       {Good(0, 0, 1), Good(0, 0, 2), Good(0, 1, 1), Good(0, 1, 2), Good(1, 0, 1), Good(1, 0, 2),
        Good(1, 1, 1), Good(1, 1, 2)}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    cases::ExpectSectors(Decode(Imd(c.tracks)), c.want);
  }
}

// Where a track has maps, each sector lies at the cylinder and head its map
// gives, whatever the track's own: a 40-track disk stored on every other
// cylinder, sides stored the other way round, a sector that the map puts
// on another cylinder, a head no disk has (a stray ID).
TEST(ImageDisk, TheMapsPlaceTheSectors) {
  // The track of `logical` stored at another cylinder and head, with maps
  // that give its own where asked.
  auto stored = [](Track logical, uint8_t c, uint8_t h, bool cylinder_map, bool head_map) {
    size_t n = logical.numbers.size();
    if (cylinder_map) logical.cylinder_map.assign(n, logical.cylinder);
    if (head_map) logical.head_map.assign(n, logical.head);
    logical.cylinder = c;
    logical.head = uint8_t(h | (cylinder_map ? 0x80 : 0) | (head_map ? 0x40 : 0));
    return logical;
  };
  auto missing = [](int c, int h, int n) {
    return Want{Fill(0), Place(c, h, n) + "is not in the image"};
  };
  Track elsewhere = Plain(0, 0, 2);  // sector 2 on cylinder 1 by its map
  elsewhere.head = 0x80, elsewhere.cylinder_map = {0, 1};
  Track no_head = Plain(0, 0, 2);  // sector 2 on head 2
  no_head.head = 0x40, no_head.head_map = {0, 2};
  struct Case {
    const char* what;
    std::vector<Track> tracks;
    std::vector<Want> want;
  } table[] = {
      {"cylinder maps of a disk stored double-stepped",
       {stored(Plain(0, 0, 2), 0, 0, true, false), stored(Plain(1, 0, 2), 2, 0, true, false),
        stored(Plain(2, 0, 2), 4, 0, true, false)},
       {Good(0, 0, 1), Good(0, 0, 2), Good(1, 0, 1), Good(1, 0, 2), Good(2, 0, 1), Good(2, 0, 2)}},
      {"head maps of sides stored the other way round",
       {stored(Plain(0, 0, 2), 0, 1, false, true), stored(Plain(0, 1, 2), 0, 0, false, true)},
       {Good(0, 0, 1), Good(0, 0, 2), Good(0, 1, 1), Good(0, 1, 2)}},
      {"both maps",
       {stored(Plain(0, 0, 2), 0, 1, true, true), stored(Plain(1, 1, 2), 2, 0, true, true)},
       {Good(0, 0, 1), Good(0, 0, 2), missing(0, 1, 1), missing(0, 1, 2), missing(1, 0, 1),
        missing(1, 0, 2), Good(1, 1, 1), Good(1, 1, 2)}},
      {"one sector on another cylinder",
       {elsewhere, stored(Plain(1, 0, 1), 1, 0, false, false), Plain(2, 0, 2)},
       {Good(0, 0, 1),
        missing(0, 0, 2),
        Good(1, 0, 1),
        {Pattern(Seed(0, 0, 2)), ""},
        Good(2, 0, 1),
        Good(2, 0, 2)}},
      {"a head no disk has",
       {no_head, Plain(1, 0, 2), Plain(2, 0, 2)},
       {Good(0, 0, 1), missing(0, 0, 2), Good(1, 0, 1), Good(1, 0, 2), Good(2, 0, 1),
        Good(2, 0, 2)}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    cases::ExpectSectors(Decode(Imd(c.tracks)), c.want);
  }
}

// A boot sector whose parameter block gives one head, 2 sectors a track and
// 4 sectors (2 cylinders), in the total of 16 bits or of 32: sectors of
// head 1, of a third cylinder, numbered 0 or 3 are stray, whatever the
// tracks hold. A block whose fields fit no floppy, or that is no FAT
// volume's (no FAT in it), gives no geometry: the tracks' own is taken (3
// cylinders, 2 heads, 2 sectors a track).
TEST(TrackPlacement, TheBootSectorsGeometryOverTheTracks) {
  auto missing = [](int c, int h, int n) {
    return Want{Fill(0), Place(c, h, n) + "is not in the image"};
  };
  struct Case {
    const char* what;
    int bytes_per_sector, heads, total16;
    uint32_t total32;
    bool taken;
    int fats = 2;
    bool boot_twice = false;
  } table[] = {
      {"the total of 16 bits", 512, 1, 4, 0, true},
      {"the total of 32 bits", 512, 1, 0, 4, true},
      {"sectors of 1,024 bytes", 1024, 1, 4, 0, false},
      {"3 heads", 512, 3, 4, 0, false},
      {"no total", 512, 1, 0, 0, false},
      {"a total larger than any floppy", 512, 1, 0, 20000, false},
      {"no FAT", 512, 1, 4, 0, false, 0},
      {"two good copies of the boot sector that differ", 512, 1, 4, 0, false, 2, true},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> boot = Pattern(Seed(0, 0, 1));
    auto le = [&](size_t at, uint32_t v, int n) {
      for (int i = 0; i < n; ++i) boot[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    le(11, uint32_t(c.bytes_per_sector), 2), le(24, 2, 2), le(26, uint32_t(c.heads), 2);
    le(19, uint32_t(c.total16), 2), le(32, c.total32, 4);
    // The rest of a FAT volume's block: a sector a cluster, one reserved,
    // the FATs of a sector each, media 0xF0.
    le(13, 1, 1), le(14, 1, 2), le(16, uint32_t(c.fats), 1), le(21, 0xF0, 1), le(22, 1, 2);
    Track first = Plain(0, 0, 3);
    first.records[0].data = boot;
    first.numbers.insert(first.numbers.begin(), 0);
    first.records.insert(first.records.begin(), {1, 90});
    std::vector<Track> tracks = {first, Plain(0, 1, 2), Plain(1, 0, 3), Plain(1, 1, 2),
                                 Plain(2, 0, 2)};
    if (c.boot_twice) {
      Track again = Plain(0, 0, 1);
      again.records[0].data = boot;
      again.records[0].data[100] ^= 1;
      tracks.push_back(again);
    }
    std::vector<Want> want = {{boot, ""}, Good(0, 0, 2), Good(1, 0, 1), Good(1, 0, 2)};
    if (!c.taken) {
      want = {{boot, ""},    Good(0, 0, 2), Good(0, 1, 1),    Good(0, 1, 2),
              Good(1, 0, 1), Good(1, 0, 2), Good(1, 1, 1),    Good(1, 1, 2),
              Good(2, 0, 1), Good(2, 0, 2), missing(2, 1, 1), missing(2, 1, 2)};
    }
    if (c.boot_twice)
      want[0] = {Fill(0), Place(0, 0, 1) + "cannot be read: two good copies differ"};
    cases::ExpectSectors(Decode(Imd(tracks)), want);
  }
}

// The tracks of a raw image of 2 heads and 9 sectors a track, each sector a
// full record of its bytes.
std::vector<Track> TracksOf(const std::vector<uint8_t>& raw) {
  std::vector<Track> tracks;
  for (size_t t = 0; t * 9 * 512 < raw.size(); ++t) {
    Track track;
    track.cylinder = uint8_t(t / 2), track.head = uint8_t(t % 2);
    for (size_t n = 1; n <= 9; ++n) {
      auto at = raw.begin() + static_cast<long>((t * 9 + n - 1) * 512);
      track.numbers.push_back(uint8_t(n));
      track.records.push_back({1, 0, {at, at + 512}});
    }
    tracks.push_back(track);
  }
  return tracks;
}

// A 360 KB disk as tracks of what real files hold: the boot sector gives
// the geometry, a 40-track disk stored double-stepped (with maps or
// without) or with a 41st cylinder is read as the 40 cylinders it has, and
// stray IDs (a number 0 or 10, copies without data, IDs of a head no disk
// has) take no place.
// Each reads byte for byte as its raw twin, and lists as mdir lists that.
TEST(TrackPlacement, TheBootSectorGivesTheGeometry) {
  support::TempDir dir;
  std::string raw = cases::FarSubdirectory(dir / "far.img");
  std::string bytes = support::ReadFile(raw);
  const std::vector<uint8_t> want(bytes.begin(), bytes.end());
  ASSERT_EQ(want.size(), 368640u);
  using Change = void (*)(std::vector<Track>&);
  struct Case {
    const char* what;
    Change change;
  } table[] = {
      {"as written", [](std::vector<Track>&) {}},
      {"double-stepped, with cylinder maps",
       [](std::vector<Track>& tracks) {
         for (Track& t : tracks) {
           t.cylinder_map.assign(9, t.cylinder);
           t.cylinder = uint8_t(t.cylinder * 2), t.head |= 0x80;
         }
       }},
      {"double-stepped, without maps",
       [](std::vector<Track>& tracks) {
         for (Track& t : tracks) t.cylinder = uint8_t(t.cylinder * 2);
       }},
      {"sides the other way round, with head maps",
       [](std::vector<Track>& tracks) {
         for (Track& t : tracks) {
           t.head_map.assign(9, t.head);
           t.head = uint8_t((t.head ^ 1) | 0x40);
         }
       }},
      {"a stray number 0 without data on the last track",
       [](std::vector<Track>& tracks) {
         tracks.back().numbers.insert(tracks.back().numbers.begin(), 0);
         tracks.back().records.insert(tracks.back().records.begin(), {0, 0});
       }},
      {"a copy of sector 5 without data on each track, before and after the one with data",
       [](std::vector<Track>& tracks) {
         for (size_t i = 0; i < tracks.size(); ++i) {
           Track& t = tracks[i];
           auto at = i % 2 == 0 ? 0 : t.numbers.size();
           t.numbers.insert(t.numbers.begin() + static_cast<long>(at), 5);
           t.records.insert(t.records.begin() + static_cast<long>(at), {0, 0});
         }
       }},
      {"a number outside the geometry on each track, with data",
       [](std::vector<Track>& tracks) {
         for (Track& t : tracks) {
           t.numbers.push_back(10);
           t.records.push_back({1, 77});
         }
       }},
      // Formatted, unused: the disk's 40 cylinders are stored on 41.
      {"a 41st cylinder the disk does not use",
       [](std::vector<Track>& tracks) {
         for (uint8_t h : {uint8_t{0}, uint8_t{1}}) {
           Track t = Plain(40, h, 9);
           for (Rec& r : t.records) r.data.assign(512, 0xF6);
           tracks.push_back(t);
         }
       }},
      {"a copy of sector 1 with data on a head no disk has, on the last track",
       [](std::vector<Track>& tracks) {
         Track& t = tracks.back();
         t.head_map.assign(9, t.head);
         t.head_map.push_back(7);
         t.head |= 0x40;
         t.numbers.push_back(1);
         t.records.push_back({1, 77});
       }},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    std::vector<Track> tracks = TracksOf(want);
    c.change(tracks);
    std::vector<uint8_t> file = Imd(tracks);
    cases::ExpectReadsAsRawTwin(Decode(file), file, want, dir / "far.imd", raw);
  }
}

// A 360 KB disk whose first track holds its root's first sector twice:
// both copies good and different, the root cannot be read, in either order
// of the copies, with that reason; copies that agree list as mdir lists the
// raw twin. The FAT, elsewhere, is read either way.
TEST(ImageDisk, TwoGoodCopiesOfTheRootThatDiffer) {
  support::TempDir dir;
  std::string raw = support::MakeImage(dir / "d.img", "360", {"echo x >x; mcopy IMG x ::ONE.TXT"});
  std::string bytes = support::ReadFile(raw);
  const std::vector<uint8_t> want(bytes.begin(), bytes.end());
  constexpr size_t kRoot = 5;  // cylinder 0, head 0, sector 6
  std::vector<uint8_t> other(want.begin() + kRoot * 512, want.begin() + (kRoot + 1) * 512);
  other[0] = 'T';  // ONE.TXT becomes TNE.TXT
  struct Case {
    const char* what;
    bool first, agree;
  } table[] = {
      {"the other copy after", false, false},
      {"the other copy before", true, false},
      {"a copy that agrees", false, true},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    std::vector<Track> tracks = TracksOf(want);
    Rec copy{
        1, 0,
        c.agree ? std::vector<uint8_t>(want.begin() + kRoot * 512, want.begin() + (kRoot + 1) * 512)
                : other};
    auto at = c.first ? 0 : tracks[0].numbers.size();
    tracks[0].numbers.insert(tracks[0].numbers.begin() + long(at), uint8_t(kRoot + 1));
    tracks[0].records.insert(tracks[0].records.begin() + long(at), copy);
    cases::Decoded d = Decode(Imd(tracks));
    ASSERT_EQ(d.rc, 0) << d.why;
    std::unique_ptr<platform::Volume> volume;
    std::string why;
    ASSERT_EQ(
        platform::OpenFatVolumeOnBytes(platform::MemoryBytes(std::move(d.sectors)), volume, &why),
        0)
        << why;
    std::vector<platform::DirEntry> found;
    int e = volume->Search(platform::ParseDosPath("\\*.*"), 0, found);
    uint64_t free_bytes = 0;
    EXPECT_EQ(volume->FreeSpace(free_bytes), 0);
    EXPECT_EQ(free_bytes, support::Mdir(raw, "::").free_bytes);
    if (c.agree) {
      ASSERT_EQ(e, 0) << volume->Why();
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(platform::FullName(found[0]), "ONE.TXT");
    } else {
      EXPECT_EQ(e, 72);
      EXPECT_EQ(volume->Why(),
                "sector 5 (cylinder 0, head 0, sector 6) cannot be read: two good copies differ");
    }
  }
}

// No floppy holds more than 8 MiB: an image whose geometry is larger is
// refused, and so is one whose records hold more, even where they are
// copies of one sector.
TEST(TrackPlacement, TheLargestImage) {
  auto corners = [](int cylinders) {
    Track first = Plain(0, 0, 1), last = Plain(uint8_t(cylinders - 1), 1, 1);
    first.numbers = {128}, last.numbers = {128};
    return Imd({Plain(0, 0, 1), first, last});
  };
  cases::Decoded d = Decode(corners(64));  // 64 cylinders, 2 heads, 128 sectors
  ASSERT_EQ(d.rc, 0) << d.why;
  EXPECT_EQ(d.sectors.bytes.size(), size_t{8} << 20);
  EXPECT_EQ(d.sectors.damaged.size(), 64u * 2 * 128 - 3);
  const platform::UnreadSector& missing = d.sectors.damaged[128 * 2 * 64 - 2];
  EXPECT_EQ(missing.Place() + missing.reason, Place(63, 1, 127) + "is not in the image");
  cases::ExpectRefused(Decode(corners(65)), "it holds more sectors than any floppy");

  auto copies = [](int n) {
    std::vector<Track> tracks;
    for (int left = n; left > 0; left -= 255) {
      Track t;
      for (int i = 0; i < std::min(left, 255); ++i) {
        t.numbers.push_back(1);
        t.records.push_back({2, 7});
      }
      tracks.push_back(t);
    }
    return Imd(tracks);
  };
  cases::ExpectSectors(Decode(copies(16384)), {{Fill(7), ""}});
  cases::ExpectRefused(Decode(copies(16385)), "it holds more sectors than any floppy");
}

}  // namespace
