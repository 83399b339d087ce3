// The pieces of the FAT volume's details walk that read stored fields: a
// VFAT long name and its checksum, and a FAT date and time.
#include "disks/fat/fat_details.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The 32-byte slots of the long name `name` (ASCII, up to 26 characters)
// for the short name `short_name` (11 bytes), last piece first, as a disk
// holds them.
std::vector<std::vector<uint8_t>> LongSlots(const std::string& name, const char* short_name) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) {
    sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<uint8_t>(short_name[i]));
  }
  static constexpr int kPlaces[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  size_t count = (name.size() + 12) / 13;
  std::vector<std::vector<uint8_t>> slots;
  for (size_t piece = count; piece-- > 0;) {
    std::vector<uint8_t> slot(32, 0);
    slot[0] = static_cast<uint8_t>(piece + 1) | (piece + 1 == count ? 0x40 : 0);
    slot[11] = 0x0F;
    slot[13] = sum;
    for (int k = 0; k < 13; ++k) {
      size_t at = piece * 13 + static_cast<size_t>(k);
      uint16_t unit = at < name.size()    ? static_cast<uint8_t>(name[at])
                      : at == name.size() ? 0
                                          : 0xFFFF;
      slot[static_cast<size_t>(kPlaces[k])] = static_cast<uint8_t>(unit);
      slot[static_cast<size_t>(kPlaces[k]) + 1] = static_cast<uint8_t>(unit >> 8);
    }
    slots.push_back(slot);
  }
  return slots;
}

std::string Name(const std::vector<std::vector<uint8_t>>& slots, const char* short_name) {
  std::vector<const uint8_t*> pointers;
  for (const auto& s : slots) pointers.push_back(s.data());
  return platform::VfatLongName(pointers, reinterpret_cast<const uint8_t*>(short_name));
}

TEST(FatDetails, LongNameOnlyWhereItsPiecesAndChecksumFit) {
  const char* kShort = "LONGFI~1TXT";
  const std::string kLong = "Long File Name 3.txt";  // two pieces
  auto whole = LongSlots(kLong, kShort);
  ASSERT_EQ(whole.size(), 2u);
  EXPECT_EQ(Name(whole, kShort), kLong);
  EXPECT_EQ(Name(LongSlots("exactly13char", "EXACTL~1   "), "EXACTL~1   "), "exactly13char");

  struct Case {
    const char* what;
    void (*spoil)(std::vector<std::vector<uint8_t>>&);
  } cases[] = {
      {"a checksum one off", [](auto& s) { s[1][13] ^= 1; }},
      {"the last piece not marked", [](auto& s) { s[0][0] &= 0x1F; }},
      {"a piece missing", [](auto& s) { s.erase(s.begin()); }},
      {"the pieces in the wrong order", [](auto& s) { std::swap(s[0], s[1]); }},
      {"no pieces", [](auto& s) { s.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto slots = whole;
    c.spoil(slots);
    EXPECT_EQ(Name(slots, kShort), "");
  }
  // Another short name: the checksum is of the short name's bytes.
  EXPECT_EQ(Name(whole, "LONGFI~2TXT"), "");
}

TEST(FatDetails, DatesAndTimesAsStored) {
  // 1994-03-07 12:30:02: date (14 << 9) | (3 << 5) | 7, time (12 << 11) | (30 << 5) | 1.
  uint16_t date = (14 << 9) | (3 << 5) | 7, time = (12 << 11) | (30 << 5) | 1;
  EXPECT_EQ(platform::FatDateTime(date, time), "1994-03-07T12:30:02");
  EXPECT_EQ(platform::FatDateTime(date, time, 1), "1994-03-07T12:30:03");
  EXPECT_EQ(platform::FatDateTime(date, -1), "1994-03-07");
  EXPECT_EQ(platform::FatDateTime(0, time), "");
  EXPECT_EQ(platform::FatDateTime(0xFFFF, 0xFFFF), "2107-15-31T31:63:62");  // as stored
}

}  // namespace
