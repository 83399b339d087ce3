#include "console/text.h"

#include <gtest/gtest.h>

#include "support/support.h"

namespace {

using namespace console;
using support::FailureOf;

TEST(Text, Parts) {
  EXPECT_EQ(LeftPart("ABCDEF", 3), "ABC");
  EXPECT_EQ(LeftPart("AB", 5), "AB");
  EXPECT_EQ(MidPart("ABCDEF", 2, 3), "BCD");
  EXPECT_EQ(MidPart("ABCDEF", 5, 9), "EF");
  EXPECT_EQ(MidPart("ABC", 4, 1), "");
  EXPECT_EQ(MidPart("ABC", 2, 0), "");
  EXPECT_EQ(RightPart("ABCDEF", 2), "EF");
  EXPECT_EQ(RightPart("AB", 5), "AB");
  EXPECT_EQ(RepeatChar(3, 45), "---");
  EXPECT_EQ(RepeatChar(0, 45), "");
  EXPECT_EQ(CharText(179), "\xB3");
  EXPECT_EQ(TextLength("ABC"), 3);
}

TEST(Text, NumberText) {
  EXPECT_EQ(NumberText(7), " 7");
  EXPECT_EQ(NumberText(123), " 123");
  EXPECT_EQ(NumberText(-3), "-3");
  EXPECT_EQ(NumberText(0), " 0");
  EXPECT_EQ(NumberText(100000), " 100000");
  EXPECT_EQ(NumberText(999999999999999.0), " 999999999999999");
}

TEST(Text, ErrorsOfTheTextFunctions) {
  std::vector<std::function<void()>> fives = {
      [] { RepeatChar(-1, 45); },  [] { RepeatChar(1, 256); }, [] { CharText(256); },
      [] { CharText(-1); },        [] { LeftPart("A", -1); },  [] { MidPart("A", 0, 1); },
      [] { MidPart("A", 1, -1); }, [] { RightPart("A", -1); },
  };
  for (size_t i = 0; i < fives.size(); ++i) EXPECT_EQ(FailureOf(fives[i]), 5) << i;
  Text t(32767, 'x');
  EXPECT_EQ(FailureOf([&] { Append(t, "y"); }), 15);
  EXPECT_EQ(t.size(), 32767u);
  EXPECT_EQ(FailureOf([&] { Join("a", Text(32766, 'b')); }), 0);
}

}  // namespace
