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

// The parts as views give the plain parts' characters and errors.
TEST(Text, PartsAsViews) {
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
    EXPECT_EQ(LeftView(c.text, c.n), LeftPart(c.text, c.n));
    EXPECT_EQ(MidView(c.text, c.start, c.n), MidPart(c.text, c.start, c.n));
    EXPECT_EQ(RightView(c.text, c.n), RightPart(c.text, c.n));
  }
  EXPECT_EQ(FailureOf([] { LeftView("A", -1); }), 5);
  EXPECT_EQ(FailureOf([] { MidView("A", 0, 1); }), 5);
  EXPECT_EQ(FailureOf([] { RightView("A", -1); }), 5);
}

// Every length of copy and fill up to past the longest done without a
// call, into the middle of a marked area: the bytes asked for and none
// beside them.
TEST(Text, CopyAndFillBytesOfEveryShortLength) {
  std::string from;
  for (int i = 0; i < 80; ++i) from.push_back(static_cast<char>('A' + i % 50));
  for (size_t n = 0; n <= 70; ++n) {
    std::string to(100, '#');
    CopyBytes(to.data() + 10, from.data() + 3, n);
    EXPECT_EQ(to, std::string(10, '#') + from.substr(3, n) + std::string(90 - n, '#')) << n;
    to.assign(100, '#');
    FillBytes(to.data() + 10, 45, n);
    EXPECT_EQ(to, std::string(10, '#') + std::string(n, '-') + std::string(90 - n, '#')) << n;
  }
}

// A kept line buffer: pieces, repeats, the line end, and the limits of a
// text (a repeat's arguments are error 5, a result past 32767 is 15).
TEST(Text, TextBuffer) {
  TextBuffer line;
  line.Append("AN OLDER TEXT, LONGER THAN THE NEW ONE BUILT IN ITS PLACE");
  line.Anew()
      .Append("HEAD")
      .AppendRepeated(3, 45)
      .Append(std::string(20, 'm'))
      .AppendRepeated(0, 45);
  line.Append("");
  EXPECT_EQ(line.view(), "HEAD---" + std::string(20, 'm'));
  EXPECT_EQ(line.WithLineEnd(), "HEAD---" + std::string(20, 'm') + "\r\n");
  EXPECT_EQ(line.view(), "HEAD---" + std::string(20, 'm'));
  line.Clear();
  line.Append("AGAIN");
  EXPECT_EQ(line.view(), "AGAIN");

  EXPECT_EQ(FailureOf([&] { line.Anew().AppendRepeated(-1, 45); }), 5);
  EXPECT_EQ(FailureOf([&] { line.Anew().Append("KEPT").AppendRepeated(1, 256); }), 5);
  EXPECT_EQ(line.view(), "KEPT");  // what was joined before the failure stays
  line.Clear();
  line.Append(std::string(32766, 'x'));
  line.Append("y");
  EXPECT_EQ(line.size(), 32767u);
  EXPECT_EQ(FailureOf([&] { line.Append("z"); }), 15);
  EXPECT_EQ(FailureOf([&] { line.Anew().AppendRepeated(32767, 45).AppendRepeated(1, 45); }), 15);
  line.Clear();
  line.Append(std::string(32767, 'x'));
  // The line end has its room past the longest text.
  EXPECT_EQ(line.WithLineEnd().substr(32765), "xx\r\n");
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
