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

// The forms that fill a kept text give what the plain ones give, whatever
// was in the text before; their errors are the same.
TEST(Text, PartsIntoAKeptText) {
  struct Case {
    std::string text;
    long start, n;
  } cases[] = {{"ABCDEF", 2, 3},
               {"ABCDEF", 5, 9},
               {"ABC", 4, 1},
               {"ABC", 2, 0},
               {"", 1, 3},
               {"ABCDEF", 1, 6},
               {std::string(40, 'x') + "END", 30, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " " + std::to_string(c.start) + " " + std::to_string(c.n));
    Text kept = "SOMETHING LONGER THAN SIXTEEN CHARACTERS";
    SetLeftPart(kept, c.text, c.n);
    EXPECT_EQ(kept, LeftPart(c.text, c.n));
    SetMidPart(kept, c.text, c.start, c.n);
    EXPECT_EQ(kept, MidPart(c.text, c.start, c.n));
    SetRightPart(kept, c.text, c.n);
    EXPECT_EQ(kept, RightPart(c.text, c.n));
    Text joined = c.text, plain = c.text;
    AppendRepeated(joined, c.n, 45);
    Append(plain, RepeatChar(c.n, 45));
    EXPECT_EQ(joined, plain);
  }
  Text kept;
  EXPECT_EQ(FailureOf([&] { SetLeftPart(kept, "A", -1); }), 5);
  EXPECT_EQ(FailureOf([&] { SetMidPart(kept, "A", 0, 1); }), 5);
  EXPECT_EQ(FailureOf([&] { SetRightPart(kept, "A", -1); }), 5);
  EXPECT_EQ(FailureOf([&] { AppendRepeated(kept, 1, 256); }), 5);
  Text full(32767, 'x');
  EXPECT_EQ(FailureOf([&] { AppendRepeated(full, 1, 45); }), 15);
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
