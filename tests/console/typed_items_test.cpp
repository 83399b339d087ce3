// The items of a typed line: texts and numbers.
#include "keyboard_fixture.h"

namespace {

using console::Text;
using platform::Key;
using support::RowText;

// Blanks, tabs and line feeds before an item are dropped, but spaces after an unquoted text stay,
// as in "12   ". A quote delimits only at an item's start, and its closing quote may be missing.
TEST_F(KeyboardTest, TextItems) {
  struct Case {
    std::string typed;
    std::vector<std::string> items;
  } cases[] = {
      {"  12,7", {"12", "7"}},
      {"\"A,B\"", {"A,B"}},
      {"12   ", {"12   "}},
      {"", {""}},
      {"   ", {""}},
      {"\"OPEN", {"OPEN"}},
      {"A\"B,C", {"A\"B", "C"}},
      {"\"Q\"  , R", {"Q", "R"}},
      {"\t\nX", {"X"}},
  };
  for (const Case& c : cases) {
    keys.Type(c.typed + "\r");
    io.AskLine("", true, false);
    for (const auto& want : c.items) EXPECT_EQ(io.TakeTextItem(), want) << c.typed;
  }
}

// Reading stops at the first character that cannot continue the number, so "12abc" gives 12 and
// "abc" gives 0. D marks an exponent as E does: "2D1" is 20.
TEST_F(KeyboardTest, NumberItems) {
  struct Case {
    std::string typed;
    std::vector<double> numbers;
  } cases[] = {
      {"12abc", {12}}, {"abc", {0}}, {"-1.5E2", {-150}}, {"3,  4", {3, 4}}, {" +7.25", {7.25}},
      {"2D1", {20}},   {"5E", {5}},  {".5", {0.5}},      {"", {0}},
  };
  for (const Case& c : cases) {
    keys.Type(c.typed + "\r");
    io.AskLine("", true, false);
    for (double want : c.numbers) EXPECT_DOUBLE_EQ(io.TakeNumberItem(), want) << c.typed;
  }
}

}  // namespace
