// The end of the program by the error stop: its row and the files closed.
#include <functional>

#include "keyboard_fixture.h"

namespace {

using support::FailureOf;

TEST_F(KeyboardTest, ErrorStopRow) {
  screen.SetColours(0, 7);
  screen.PrintText("SOME TEXT");
  io.ErrorStop(console::Failure{53, 1234});
  EXPECT_EQ(io.status(), 53);
  EXPECT_EQ(Line(2), "Error 53  at pgm-ctr: 1234");
  EXPECT_EQ(screen.ReadScreenChar(2, 27), ' ');
  for (int col = 1; col <= 27; ++col) EXPECT_EQ(platform::At(screen.grid(), 2, col).attr, 7);
  EXPECT_EQ(screen.cursor().row, 2);
  EXPECT_EQ(screen.cursor().column, 28);
}

TEST_F(KeyboardTest, ErrorStopClosesEveryFile) {
  ASSERT_EQ(FailureOf([&] { io.OpenFile("out.txt", "O", 2, 128); }), 0);
  screen.PrintText("SOMETHING");
  io.ErrorStop(console::Failure{53, 120});
  EXPECT_TRUE(io.ended());
  EXPECT_EQ(io.status(), 53);
  EXPECT_EQ(support::RowText(screen.grid(), 2), "Error 53  at pgm-ctr: 120");
  EXPECT_EQ(support::RowCodes(screen.grid(), 2).substr(0, 26), "Error 53  at pgm-ctr: 120 ");
  EXPECT_EQ(platform::At(screen.grid(), 2, 1).attr, 0x07);
  EXPECT_EQ(FailureOf([&] { io.OpenFile("x.txt", "O", 2, 128); }), 0);  // number 2 was closed
}

// The place on the error row is the line of the program's call that failed,
// made there by the call's default argument, also through a call that hands
// its own place on.
TEST_F(KeyboardTest, AFailureCarriesTheLineOfTheFailingCall) {
  auto failing_line = [](const std::function<void()>& call) -> unsigned {
    try {
      call();
    } catch (const console::Failure& failure) {
      return failure.location;
    }
    return 0;
  };
  unsigned line = __LINE__ + 1;
  EXPECT_EQ(failing_line([] { (void)console::LeftView("ABC", -1); }), line);
  line = __LINE__ + 1;
  EXPECT_EQ(failing_line([&] { screen.MoveCursor(26, 1); }), line);
  line = __LINE__ + 1;
  EXPECT_EQ(failing_line([&] { (void)io.ReadField(7); }), line);
}

}  // namespace
