// The line editor of typed answers and the single keys.
#include "keyboard_fixture.h"

namespace {

using console::Text;
using platform::Key;
using support::RowText;

// AskLine puts "? " after whatever the row already holds, and with its last argument false it
// moves to the next row once Return is typed.
TEST_F(KeyboardTest, AskLineShowsTheQuestionMarkAndEndsTheRow) {
  screen.PrintText("PRESS RETURN TO CONTINUE");
  keys.Type("\r");
  io.AskLine("", true, false);
  EXPECT_EQ(io.TakeTextItem(), "");
  EXPECT_EQ(RowText(screen.grid(), 1), "PRESS RETURN TO CONTINUE?");
  // The question fills columns 1 to 24 and the question mark column 25. RowText drops trailing
  // blanks, so the blank in column 26 is read by itself.
  EXPECT_EQ(screen.ReadScreenChar(1, 26), ' ');
  EXPECT_EQ(screen.cursor().row, 2);
  EXPECT_EQ(screen.cursor().column, 1);
  EXPECT_GT(display.shows, 0);  // the screen is drawn before the wait
}

TEST_F(KeyboardTest, LineEditorKeys) {
  // Backspace, Left and Esc erase on the screen; a key without a character
  // gives code 0.
  keys.Type("ABC\b");
  keys.Press(Key{0, platform::scan::kLeft});
  keys.Type("X");
  keys.Press(Key{0, platform::scan::kF1});
  keys.Type("\r");
  // Backspace takes C and Left takes B, so A is left. X and the 0 of F1 follow, which makes three
  // characters.
  Text line = io.AskWholeLine("", false, false);
  // The length is given because a plain literal would end at the 0 and compare two characters
  // only.
  EXPECT_EQ(line, Text("AX\0", 3));
  EXPECT_EQ(screen.ReadScreenChar(1, 3), 0);
  EXPECT_EQ(Line(1), "AX");

  keys.Type(
      "HELLO\x1B"
      "OK\r");
  // Esc drops all of HELLO, not just its last letter. The answer stands on row 2 because the one
  // before it ended its row.
  EXPECT_EQ(io.AskWholeLine("", false, false), "OK");
  EXPECT_EQ(Line(2), "OK");

  keys.Type("\b\bZ\r");  // Backspace on an empty line does nothing
  EXPECT_EQ(io.AskWholeLine("", false, false), "Z");
}

// The b is character 256 and is not taken, so the Backspace after it erases the last a and leaves
// 254. Had the b been stored, 255 would remain.
TEST_F(KeyboardTest, LineHoldsAtMost255Characters) {
  keys.Type(std::string(255, 'a') + "b\b\r");
  Text line = io.AskWholeLine("", false, false);
  EXPECT_EQ(line, std::string(254, 'a'));
}

TEST_F(KeyboardTest, WholeLineKeepsBlanksCommasAndQuotes) {
  keys.Type("  MY, \"DISK\"  \r");
  EXPECT_EQ(io.AskWholeLine("", false, false), "  MY, \"DISK\"  ");
}

// With the last argument true the cursor stays on the row of the answer after Return.
TEST_F(KeyboardTest, StayOnLineAndPrompt) {
  keys.Type("7\r");
  io.AskLine("NUMBER", true, true);
  EXPECT_EQ(Line(1), "NUMBER? 7");
  EXPECT_EQ(screen.cursor().row, 1);
}

TEST_F(KeyboardTest, PollKey) {
  EXPECT_EQ(io.PollKey(), "");
  keys.Type("y");
  keys.Press(Key{0, platform::scan::kF1});
  EXPECT_EQ(io.PollKey(), "y");
  // A key without a character comes back as two characters, a 0 and then its scan code.
  EXPECT_EQ(io.PollKey(), Text("\0\x3B", 2));
  EXPECT_EQ(Line(1), "");  // nothing echoed
}

// The keys run out after "12" with no Return, so AskLine can never complete the line. It throws
// instead of returning a partial answer.
TEST_F(KeyboardTest, EndOfInputEndsTheProgramAsBreakDoes) {
  keys.Type("12");
  try {
    io.AskLine("", true, false);
    FAIL() << "the line was taken";
  } catch (const console::ProgramEnd& end) {
    EXPECT_EQ(end.status, 130);
  }
  keys.poll_ends = true;
  EXPECT_THROW(io.PollKey(), console::ProgramEnd);
}

TEST_F(KeyboardTest, BreakDuringAskLineActsAtTheNextPrintText) {
  keys.Type("A\r");
  // The request is already set when the line is asked for, yet the answer is still taken whole.
  // The request waits for the next PrintText.
  platform::SetBreakRequest();
  io.AskLine("", true, false);
  EXPECT_EQ(io.TakeTextItem(), "A");
  EXPECT_THROW(screen.PrintText("X"), console::ProgramEnd);
}

}  // namespace
