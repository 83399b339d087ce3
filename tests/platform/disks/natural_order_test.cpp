// Natural name order: digits by their value, letters without regard to case.
#include <gtest/gtest.h>

#include "platform/disks.h"
#include "platform/files.h"

namespace {

// Names that differ only in case still have an order, capitals first: DISK1 goes before disk1, not
// after, while x against itself is false, as a strict order requires.
TEST(NaturalOrder, DigitsByValueLettersWithoutCase) {
  struct Case {
    const char* a;
    const char* b;
    // Covers a before b only; the reverse needs its own row, as Disk10 against Disk2 has.
    bool less;
  } cases[] = {
      {"Disk2", "Disk10", true},   {"Disk10", "Disk2", false}, {"disk1", "Disk2", true},
      {"disk007", "disk8", true},  {"disk8", "disk08", false}, {"a.img", "B.img", true},
      {"box/d9", "box/d10", true}, {"d1", "d1a", true},        {"d1a", "d1", false},
      {"DISK1", "disk1", true},    {"disk1", "DISK1", false},  {"x", "x", false},
      {"9", "10", true},           {"img", "img2", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::NaturalOrderLess(c.a, c.b), c.less) << c.a << " < " << c.b;
  }
}

}  // namespace
