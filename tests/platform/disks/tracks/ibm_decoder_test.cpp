// The IBM sector decoder on tracks written by the tests' encoder: MFM and
// FM, the damage a track can hold, a sector across the index; the CRC's
// check values; and the choice among copies of a sector.
#include "disks/tracks/ibm_decoder.h"

#include <gtest/gtest.h>

#include "disks/tracks/crc16.h"
#include "disks/tracks/sector_choice.h"
#include "disks/tracks/track_decoder.h"
#include "track_encoder.h"

namespace {

using platform::CellStream;

// Cells come one to a byte, so each is pushed singly, in track order.
CellStream Packed(const encoder::Cells& cells) {
  CellStream out;
  for (uint8_t c : cells) out.Push(c, 1);
  return out;
}

// Byte i is seed * 31 + i * 7 modulo 256: seed 1 gives 31, 38, 45 and seed 2 starts at 62. As 31
// is odd, two different seeds differ at every byte, so one sector's data cannot pass for
// another's.
std::vector<uint8_t> Filled(uint8_t seed, size_t n = 512) {
  std::vector<uint8_t> data(n);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(seed * 31 + i * 7);
  return data;
}

// 0x29B1 is the well-known check value of polynomial 0x1021 started at 0xFFFF over these nine
// digits. They are an array of characters and not a string literal, so sizeof counts no
// terminator.
TEST(Crc16, CheckValuesAndTheStartAfterTheMfmSyncs) {
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(platform::Crc16(platform::kCrcStart, digits, sizeof digits), 0x29B1);
  const uint8_t syncs[] = {0xA1, 0xA1, 0xA1};
  EXPECT_EQ(platform::Crc16(platform::kCrcStart, syncs, 3), platform::kCrcAfterMfmSyncs);
}

// A track of three sectors with one kind of damage on the second, read as
// its encoding: what each sector's copy is.
TEST(IbmDecoder, ReadsEverySectorAndItsDamage) {
  // The damage flags go to sector 2 alone. The sectors on either side stay whole, which shows that
  // the decoder finds its place again after the damage.
  struct Case {
    const char* what;
    bool fm;
    int kbps;
    bool bad_data, bad_id, no_data;
    uint8_t size_code;
  } cases[] = {
      {"MFM, whole", false, 250, false, false, false, 2},
      {"MFM at 500 kbit/s, whole", false, 500, false, false, false, 2},
      {"MFM, a bad data CRC", false, 250, true, false, false, 2},
      {"MFM, a bad ID CRC", false, 250, false, true, false, 2},
      {"MFM, an ID without data", false, 250, false, false, true, 2},
      {"MFM, 1024-byte sectors", false, 250, false, false, false, 3},
      {"MFM, 128-byte sectors", false, 250, false, false, false, 0},
      {"FM, whole", true, 250, false, false, false, 2},
      {"FM, a bad data CRC", true, 250, true, false, false, 2},
      {"FM, an ID without data", true, 250, false, false, true, 2},
      {"FM, 256-byte sectors", true, 125, false, false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    encoder::Layout layout;
    layout.fm = c.fm;
    layout.kbps = c.kbps;
    layout.gap3 = 20;
    std::vector<encoder::Sector> sectors;
    for (uint8_t r = 1; r <= 3; ++r) {
      // Cylinder 5 and head 1 differ, so swapped ID fields would show. The data is 128 <<
      // size_code bytes: code 0 gives 128, 2 gives 512 and 3 gives 1024.
      encoder::Sector s{5, 1, r, c.size_code, Filled(r, size_t{128} << c.size_code)};
      if (r == 2) {
        s.bad_data_crc = c.bad_data;
        s.bad_id_crc = c.bad_id;
        s.no_data = c.no_data;
      }
      sectors.push_back(s);
    }
    CellStream cells = Packed(encoder::TrackCells(sectors, layout));
    std::vector<platform::SectorCopy> found =
        platform::DecodeIbmCells(cells, c.fm ? platform::Encoding::kFm : platform::Encoding::kMfm);
    // With a bad ID CRC sector 2 is gone altogether; with bad or absent data its ID is still
    // reported.
    ASSERT_EQ(found.size(), c.bad_id ? 2u : 3u);
    for (const platform::SectorCopy& s : found) {
      SCOPED_TRACE(int(s.number));
      EXPECT_EQ(s.cylinder, 5);
      EXPECT_EQ(s.head, 1);
      EXPECT_EQ(s.size_code, c.size_code);
      bool damaged = s.number == 2;
      EXPECT_EQ(s.has_data, !(damaged && c.no_data));
      EXPECT_EQ(s.good, !(damaged && (c.no_data || c.bad_data)));
      if (s.has_data) {
        // The encoder spoils the CRC and not the bytes, so a copy that fails its CRC still holds
        // what was written.
        EXPECT_EQ(s.data, Filled(s.number, size_t{128} << c.size_code));
      }
    }
    // The other encoding finds nothing in these cells.
    EXPECT_TRUE(
        platform::DecodeIbmCells(cells, c.fm ? platform::Encoding::kMfm : platform::Encoding::kFm)
            .empty());
  }
}

// A circular track whose last sector is cut by the index is read whole.
TEST(IbmDecoder, ASectorAcrossTheIndexIsReadWhole) {
  encoder::Layout layout;
  layout.kbps = 250;
  std::vector<encoder::Sector> sectors;
  for (uint8_t r = 1; r <= 9; ++r) sectors.push_back({0, 0, r, 2, Filled(r)});
  encoder::Cells cells = encoder::TrackCells(sectors, layout);
  // Turn the track so that the index falls inside sector 5's data.
  size_t cut = 146 * 16 + 4 * 658 * 16 + 300 * 16;
  // The cut is 146 bytes of preamble, four sectors of 658 bytes (574 and a gap of 84) and 300
  // bytes of the fifth, at 16 cells a byte: cell 49,248. Sector 5's data starts 60 bytes in, so
  // its first 240 bytes land at the end of the track and the other 272 at its start.
  std::rotate(cells.begin(), cells.begin() + static_cast<long>(cut), cells.end());
  platform::Track track;
  track.kind = platform::Track::Kind::kCells;
  track.cells = Packed(cells);
  // Nine also means that the sector across the index is not given twice.
  EXPECT_EQ(platform::DecodeIbmCells(track.cells, platform::Encoding::kMfm).size(), 9u);
  platform::TrackGuess guess;
  platform::SectorChoice choice = platform::DecodeTrack(track, guess, 1, 9);
  EXPECT_EQ(choice.GoodIn(1, 9), 9);
  for (const platform::ChosenSector& s : choice.sectors()) EXPECT_EQ(s.data, Filled(s.number));
}

// Cells given a piece at a time, those decoded dropped after each piece,
// give the copies of the whole stream in the same order, whatever the
// pieces: a mark, an ID or a data field cut between two pieces is read
// whole once the rest comes, a data field that fails its CRC is looked
// past as in one stream, and the ID at the end without its data comes last.
TEST(IbmDecoder, CellsInPiecesGiveTheCopiesOfTheWholeStream) {
  for (bool fm : {false, true}) {
    encoder::Layout layout;
    layout.fm = fm;
    layout.kbps = 250;
    layout.gap3 = fm ? 27 : 84;
    std::vector<encoder::Sector> sectors;
    for (uint8_t r = 1; r <= 5; ++r) {
      encoder::Sector s{0, 0, r, static_cast<uint8_t>(r == 2 ? 3 : 2),
                        Filled(r, r == 2 ? 1024 : 512)};
      s.bad_data_crc = r == 3;
      s.bad_id_crc = r == 4;
      sectors.push_back(s);
    }
    encoder::Sector last{0, 0, 6, 2, Filled(6)};
    last.no_data = true;
    sectors.push_back(last);
    CellStream whole = Packed(encoder::TrackCells(sectors, layout));
    platform::Encoding encoding = fm ? platform::Encoding::kFm : platform::Encoding::kMfm;
    std::vector<platform::SectorCopy> expected = platform::DecodeIbmCells(whole, encoding);
    ASSERT_EQ(expected.size(), 5u);  // sector 4's ID fails its CRC
    for (size_t piece : {1, 17, 64, 1000, 4099, 100000}) {
      SCOPED_TRACE(std::to_string(piece) + (fm ? " cells a piece, FM" : " cells a piece, MFM"));
      platform::IbmCellDecoder decoder(encoding);
      CellStream cells;
      std::vector<platform::SectorCopy> found;
      for (size_t at = 0; at < whole.size(); at += piece) {
        size_t n = std::min(piece, whole.size() - at);
        for (size_t i = at; i < at + n; ++i) cells.Push(whole.Cell(i), 1);
        decoder.Decode(cells, at + n == whole.size(), found);
        cells.DropBefore(decoder.Needed());
      }
      ASSERT_EQ(found.size(), expected.size());
      for (size_t k = 0; k < found.size(); ++k) {
        EXPECT_EQ(found[k].number, expected[k].number);
        EXPECT_EQ(found[k].at, expected[k].at);
        EXPECT_EQ(found[k].good, expected[k].good);
        EXPECT_EQ(found[k].has_data, expected[k].has_data);
        EXPECT_EQ(found[k].data, expected[k].data);
      }
    }
  }
}

// FM kept at twice its rate (each cell followed by an empty one) is read
// by the track decoder without being told.
TEST(IbmDecoder, FmAtTwiceItsRateIsFound) {
  encoder::Layout layout;
  layout.fm = true;
  layout.kbps = 125;
  layout.gap3 = 27;
  std::vector<encoder::Sector> sectors;
  // At 300 rpm and 125 kbit/s a track has 50,000 cells, or 3,125 bytes, of which these five
  // sectors take 73 + 5 * 572 = 2,933.
  for (uint8_t r = 1; r <= 5; ++r) sectors.push_back({0, 0, r, 2, Filled(r)});
  encoder::Cells twice;
  // At 300 rpm this makes 100,000 cells, as many as MFM at 250 kbit/s has, so the length does not
  // tell the two apart.
  for (uint8_t c : encoder::TrackCells(sectors, layout)) twice.insert(twice.end(), {c, 0});
  platform::Track track;
  track.kind = platform::Track::Kind::kCells;
  track.cells = Packed(twice);
  platform::TrackGuess guess;
  EXPECT_EQ(platform::DecodeTrack(track, guess, 1, 5).GoodIn(1, 5), 5);
  EXPECT_EQ(guess.reading, 1);
}

TEST(SectorChoice, AGoodCopyWinsAndTwoGoodCopiesThatDifferConflict) {
  using State = platform::ChosenSector::State;
  auto copy = [](bool has_data, bool good, uint8_t fill) {
    platform::SectorCopy c;
    c.number = 1;
    c.size_code = 2;
    c.has_data = has_data;
    c.good = good;
    if (has_data) c.data = Filled(fill);
    return c;
  };
  // All four share number 1 and size code 2, so they compete for a single entry of the choice.
  platform::SectorCopy good = copy(true, true, 1), other = copy(true, true, 2),
                       bad = copy(true, false, 3), none = copy(false, false, 0);
  struct Case {
    const char* what;
    std::vector<platform::SectorCopy> copies;
    State state;
    // The seed of the bytes expected, or 0 where they are not compared: a conflict and a sector
    // without data.
    uint8_t fill;
  } cases[] = {
      {"good alone", {good}, State::kGood, 1},
      {"good then bad", {good, bad}, State::kGood, 1},
      {"bad then good", {bad, good}, State::kGood, 1},
      {"no data then good", {none, good}, State::kGood, 1},
      {"the same good twice", {good, bad, good}, State::kGood, 1},
      {"two good that differ", {good, other}, State::kConflict, 0},
      {"a conflict stays", {good, other, good}, State::kConflict, 0},
      {"bad alone keeps its bytes", {none, bad, none}, State::kBadData, 3},
      {"no data", {none}, State::kNoData, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::SectorChoice choice;
    choice.Add(c.copies);
    ASSERT_EQ(choice.sectors().size(), 1u);
    const platform::ChosenSector& s = choice.sectors()[0];
    EXPECT_EQ(s.state, c.state);
    if (c.fill != 0) {
      EXPECT_EQ(s.data, Filled(c.fill));
    }
    // A good sector has nothing to explain; every other state has to give a reason.
    EXPECT_EQ(s.Why().empty(), c.state == State::kGood);
  }
  platform::SectorChoice conflict;
  conflict.Add({good, other});
  EXPECT_NE(conflict.sectors()[0].Why().find("two good copies differ"), std::string::npos);
}

}  // namespace
