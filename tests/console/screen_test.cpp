#include "console/screen.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/support.h"

namespace {

using console::Screen;
using support::FailureOf;
using support::RowText;

struct ScreenTest : ::testing::Test {
  support::FakeDisplay display;
  Screen screen{display};
  void SetUp() override { screen.ClearScreen(); }
  int Row() const { return screen.cursor().row; }
  int Col() const { return screen.cursor().column; }
  std::string Line(int row) const { return RowText(screen.grid(), row); }
};

TEST_F(ScreenTest, LineFitTestStartsANewRowOnlyForTextsThatFitInOne) {
  screen.MoveCursor(5, 75);
  screen.PrintText("ABCDEFGHIJ");
  EXPECT_EQ(Line(6), "ABCDEFGHIJ");
  EXPECT_EQ(Row(), 6);
  EXPECT_EQ(Col(), 11);

  screen.MoveCursor(10, 75);
  screen.PrintText(std::string(81, 'X'));
  EXPECT_EQ(Line(10), std::string(74, ' ') + std::string(6, 'X'));
  EXPECT_EQ(Line(11), std::string(75, 'X'));

  screen.MoveCursor(15, 71);
  screen.PrintText("0123456789");  // ends exactly in column 80
  EXPECT_EQ(Line(15), std::string(70, ' ') + "0123456789");
  EXPECT_EQ(Row(), 16);
  EXPECT_EQ(Col(), 1);
}

TEST_F(ScreenTest, FullRowOnRow24ThenEndLineScrollsOnce) {
  screen.MoveCursor(1, 1);
  screen.PrintText("TOP");
  screen.MoveCursor(24, 1);
  screen.PrintText(std::string(80, 'A'));
  EXPECT_TRUE(screen.pending_scroll());
  EXPECT_EQ(Line(1), "TOP");  // nothing scrolled yet
  screen.EndLine();
  EXPECT_FALSE(screen.pending_scroll());
  EXPECT_EQ(Line(1), "");
  EXPECT_EQ(Line(23), std::string(80, 'A'));
  EXPECT_EQ(Line(24), "");
  EXPECT_EQ(Row(), 24);
  EXPECT_EQ(Col(), 1);
}

TEST_F(ScreenTest, FullRowHigherUpLeavesAnEmptyRowAfterEndLine) {
  screen.MoveCursor(10, 1);
  screen.PrintText(std::string(80, 'A'));
  screen.EndLine();
  EXPECT_EQ(Line(10), std::string(80, 'A'));
  EXPECT_EQ(Line(11), "");
  EXPECT_EQ(Row(), 12);
}

TEST_F(ScreenTest, PendingScrollHappensAtTheNextCharacter) {
  screen.MoveCursor(24, 80);
  screen.PrintText("Z");
  EXPECT_TRUE(screen.pending_scroll());
  screen.PrintText("Q");
  EXPECT_EQ(Line(23), std::string(79, ' ') + "Z");
  EXPECT_EQ(Line(24), "Q");
  EXPECT_EQ(Col(), 2);
}

TEST_F(ScreenTest, WrapInsideARequestOnRow24ScrollsAtOnce) {
  screen.MoveCursor(24, 79);
  screen.PrintText(std::string(81, 'B'));  // longer than a row: no line-fit
  EXPECT_EQ(Line(23), std::string(78, ' ') + "BB");
  EXPECT_EQ(Line(24), std::string(79, 'B'));
  EXPECT_FALSE(screen.pending_scroll());
}

TEST_F(ScreenTest, Row25KeepsItsTextWhileRowsAboveScroll) {
  screen.MoveCursor(2, 1);
  screen.PrintText("SECOND");
  screen.MoveCursor(25, 1);
  screen.PrintText("BOTTOM");
  screen.EndLine();
  EXPECT_EQ(Line(25), "BOTTOM");
  EXPECT_EQ(Line(1), "SECOND");
  EXPECT_EQ(Row(), 24);
  EXPECT_EQ(Col(), 1);
}

TEST_F(ScreenTest, ControlCodes) {
  screen.MoveCursor(3, 3);
  screen.Write("A\tB");  // tab to column 9
  EXPECT_EQ(Line(3), "  A     B");
  screen.Write(
      "\x1D\x1D"
      "C");  // two left, then C over the blank before B
  EXPECT_EQ(Line(3), "  A    CB");
  screen.Write(
      "\x1E"
      "U");  // up one row
  EXPECT_EQ(Line(2), std::string(8, ' ') + "U");
  screen.Write(
      "\x1F\x1F"
      "D");  // down two rows
  EXPECT_EQ(Line(4), std::string(9, ' ') + "D");
  screen.Write(
      "\x1C"
      "R");  // right one column
  EXPECT_EQ(Line(4), std::string(9, ' ') + "D R");
  screen.Write("\x07");
  EXPECT_EQ(display.beeps, 1);
  screen.Write(
      "\x0B"
      "H");  // home, nothing cleared
  EXPECT_EQ(Line(1), "H");
  EXPECT_EQ(Line(4), std::string(9, ' ') + "D R");
  screen.Write("\x01\x1B");  // codes without a control meaning are stored
  EXPECT_EQ(screen.ReadScreenChar(1, 2), 1);
  EXPECT_EQ(screen.ReadScreenChar(1, 3), 27);
  screen.Write("\x0C");
  EXPECT_EQ(Line(1), "");
  EXPECT_EQ(Row(), 1);
  EXPECT_EQ(Col(), 1);
}

// A text that fits in the row is stored at once when it is all printable;
// any other goes through the character writer. Either way the screen ends up
// as writing its characters one by one leaves it, wherever a control code
// stands.
TEST(ScreenFastPath, PrintTextOfAFittingTextEqualsTheCharacterWriter) {
  for (size_t n = 1; n <= 26; ++n) {
    for (size_t at = 0; at <= n; ++at) {  // `at == n`: no control code
      for (char control : {'\t', '\x1D', '\x0D'}) {
        std::string text;
        for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('A' + i));
        if (at < n) text[at] = control;
        support::FakeDisplay da, db;
        Screen a{da}, b{db};
        for (Screen* s : {&a, &b}) {
          s->ClearScreen();
          s->SetColours(14, 1);
          s->MoveCursor(5, 30);
        }
        a.PrintText(text);
        for (char c : text) b.Write(std::string(1, c));  // one character at a time
        SCOPED_TRACE("length " + std::to_string(n) + ", control at " + std::to_string(at));
        EXPECT_TRUE(a.grid() == b.grid());
        EXPECT_EQ(a.cursor().row, b.cursor().row);
        EXPECT_EQ(a.cursor().column, b.cursor().column);
        if (at == n) {
          EXPECT_EQ(RowText(a.grid(), 5), std::string(29, ' ') + text);
        }
      }
    }
  }
}

TEST_F(ScreenTest, CursorMovesStopAtTheEdges) {
  screen.Write("\x1D\x1E");  // left and up at row 1, column 1 stay
  EXPECT_EQ(Row(), 1);
  EXPECT_EQ(Col(), 1);
  screen.MoveCursor(5, 1);
  screen.Write("\x1D");  // to column 80 of the row above
  EXPECT_EQ(Row(), 4);
  EXPECT_EQ(Col(), 80);
  screen.Write("\x1C");  // from column 80 to column 1 of the next row
  EXPECT_EQ(Row(), 5);
  EXPECT_EQ(Col(), 1);
  screen.MoveCursor(24, 80);
  screen.Write("\x1C\x1F");
  EXPECT_EQ(Row(), 24);
  EXPECT_EQ(Col(), 80);
}

TEST_F(ScreenTest, ColoursGoToEveryCellWrittenAndBlanked) {
  screen.SetColours(0, 7);
  screen.PrintText("INV");
  screen.SetColours(31);
  screen.PrintText("B");
  EXPECT_EQ(screen.colours(), 0xFF);  // blinking bright white on white
  screen.SetColours(7, 0);
  screen.PrintBlanks(2);
  const auto& g = screen.grid();
  EXPECT_EQ(platform::At(g, 1, 1).attr, 0x70);
  EXPECT_EQ(platform::At(g, 1, 3).attr, 0x70);
  EXPECT_EQ(platform::At(g, 1, 4).attr, 0xFF);
  EXPECT_EQ(platform::At(g, 1, 5).attr, 0x07);
  screen.SetColours(2, 9);  // background 9 is 1
  EXPECT_EQ(screen.colours(), 0x12);
  screen.SetColours(14);  // a blink set before is dropped
  screen.ClearScreen();
  EXPECT_EQ(platform::At(screen.grid(), 25, 80).attr, 0x1E);
  // The row that a scroll blanks takes the colours of the moment.
  screen.SetColours(4, 1);
  screen.MoveCursor(24, 1);
  screen.EndLine();
  EXPECT_EQ(platform::At(screen.grid(), 24, 1).attr, 0x14);
  EXPECT_EQ(platform::At(screen.grid(), 24, 80).attr, 0x14);
  EXPECT_EQ(platform::At(screen.grid(), 23, 1).attr, 0x1E);
}

TEST_F(ScreenTest, PrintBlanksTakesTheCountModulo256ThenModulo80) {
  struct Case {
    int count, blanks;
  } cases[] = {{95, 15}, {300, 44}, {256, 0}, {334, 78}, {255, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    screen.ClearScreen();
    screen.PrintText("X");
    screen.PrintBlanks(c.count);
    EXPECT_EQ(Col(), 2 + c.blanks);
  }
}

// A row's cells read at once are what cell by cell gives.
TEST_F(ScreenTest, ReadScreenTextGivesWhatReadScreenCharGives) {
  screen.MoveCursor(3, 70);
  screen.PrintText("ABCDEFGHIJK");  // wraps: row 3 to column 80, then row 4
  for (int column : {1, 65, 69, 75}) {
    SCOPED_TRACE(column);
    int count = std::min(12, 81 - column);
    std::string cells;
    for (int c = column; c < column + count; ++c) {
      cells.push_back(static_cast<char>(screen.ReadScreenChar(3, c)));
    }
    std::string read = "kept:";
    screen.ReadScreenText(3, column, count, read);
    EXPECT_EQ(read, "kept:" + cells);
  }
  std::string t;
  EXPECT_EQ(FailureOf([&] { screen.ReadScreenText(3, 75, 7, t); }), 5);
  EXPECT_EQ(FailureOf([&] { screen.ReadScreenText(26, 1, 1, t); }), 5);
  EXPECT_EQ(FailureOf([&] { screen.ReadScreenText(1, 0, 1, t); }), 5);
}

TEST_F(ScreenTest, ArgumentsOutOfRangeAreError5) {
  std::vector<std::function<void()>> calls = {
      [&] { screen.MoveCursor(0, 5); },      [&] { screen.MoveCursor(26, 1); },
      [&] { screen.MoveCursor(1, 81); },     [&] { screen.ReadScreenChar(1, 0); },
      [&] { screen.ReadScreenChar(26, 1); }, [&] { screen.SetColours(32); },
      [&] { screen.SetColours(7, 16); },     [&] { screen.SetColours(-1); },
      [&] { screen.PrintBlanks(-1); },
  };
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(FailureOf(calls[i]), 5) << i;
}

TEST_F(ScreenTest, ValidForegroundStaysWhenTheBackgroundFails) {
  EXPECT_EQ(FailureOf([&] { screen.SetColours(4, 16); }), 5);
  EXPECT_EQ(screen.colours(), 0x04);
}

TEST_F(ScreenTest, BreakRequestEndsPrintTextBeforeItPrints) {
  bool ended = false;
  screen.SetBreakAction([&] {
    ended = true;
    throw console::ProgramEnd{130};
  });
  platform::SetBreakRequest();
  EXPECT_THROW(screen.PrintText("NOT SHOWN"), console::ProgramEnd);
  EXPECT_TRUE(ended);
  EXPECT_EQ(Line(1), "");
  EXPECT_FALSE(platform::TakeBreakRequest());  // the request is cleared
}

}  // namespace
