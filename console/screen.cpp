/*
 * Keeps a grid of character cells with a cursor and a current colour, and interprets control codes
 * as text is written. Writing changes the grid alone; Present passes it to the display, and does
 * nothing while shown_ is set. Text that fills the last column of the scrolled area at the very
 * end of a request leaves the scroll pending, and the next character written carries it out first.
 */
#include "console/screen.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/errors.h"

namespace console {

using platform::At;
using platform::Cell;
using platform::kColumns;
using platform::kIllegalArgument;

namespace {

// Blanks `count` cells (a multiple of 4) in the colour given, 8 bytes at a
// time: a fill of two-byte cells is otherwise built through memory on each
// step.
void FillBlanks(Cell* first, int count, uint8_t attr) {
  // Four cells, each the code byte and then the colour byte.
  const unsigned char cells[8] = {32, attr, 32, attr, 32, attr, 32, attr};
  uint64_t pattern;
  std::memcpy(&pattern, cells, sizeof pattern);
  auto* bytes = reinterpret_cast<unsigned char*>(first);
  for (int i = 0; i < count; i += 4) std::memcpy(bytes + 2 * i, &pattern, sizeof pattern);
}

// FillBlanks writes raw bytes and steps four cells at a time, so it relies on this cell layout and
// on rows that divide by four.
static_assert(sizeof(Cell) == 2 && offsetof(Cell, code) == 0 && kColumns % 4 == 0);

}  // namespace

Screen::Screen(platform::Display& display) : display_(display) {}

void Screen::Present() {
  if (shown_) return;
  shown_ = true;
  display_.Show(grid_, cursor());
}

// Blanks every cell in the colours of the moment; the cursor goes home.
void Screen::Fill() {
  FillBlanks(grid_.data(), static_cast<int>(grid_.size()), attr_);
  row_ = column_ = 1;
}

void Screen::ClearScreen() {
  Fill();
  // A scroll still pending would otherwise move the blank screen at the next write.
  pending_ = false;
  Changed();
}

void Screen::SetColours(int foreground, std::optional<int> background, Location where) {
  if (foreground < 0 || foreground > 31) Fail(kIllegalArgument, where);
  // Bits 0-3 hold the foreground, bits 4-6 the background, and bit 7 is set for foregrounds from
  // 16 up. Foreground 20 on background 1 gives 0x84, then 0x94; background 9 gives the same as 1.
  attr_ = static_cast<uint8_t>((attr_ & 0x70) | (foreground & 15) | (foreground >= 16 ? 0x80 : 0));
  if (background) {
    if (*background < 0 || *background > 15) Fail(kIllegalArgument, where);
    attr_ = static_cast<uint8_t>((attr_ & 0x8F) | ((*background % 8) << 4));
  }
}

void Screen::OnBreakRequest() {
  if (break_action_) break_action_();
}

void Screen::PrintTextWithFit(TextView text) {
  int c = pending_ ? 0 : column_;
  int n = static_cast<int>(text.size());
  // With 80 columns, 6 characters at column 75 end exactly at 80 and stay; 7 start a new row. A
  // text longer than a row starts where the cursor is and wraps.
  if (n > 0 && c + n - 1 > kColumns && n <= kColumns) NewLine();
  Write(text);
}

void Screen::PrintBlanks(int count, Location where) {
  if (count < 0) Fail(kIllegalArgument, where);
  // The count wraps at 256 first and then at the row width: with 80 columns, 300 gives 44 blanks
  // and 80 gives none.
  Write(Text(static_cast<size_t>((count % 256) % kColumns), ' '));
}

int Screen::ReadScreenChar(int row, int column, Location where) {
  if (column < 1 || column > kColumns) Fail(kIllegalArgument, where);
  if (row < 1 || row > platform::kRows) Fail(kIllegalArgument, where);
  return At(grid_, row, column).code;
}

void Screen::ReadScreenText(int row, int column, int count, Text& text, Location where) {
  // The range must end within its row, which also keeps count within the codes buffer below.
  if (count < 0 || column < 1 || column + count - 1 > kColumns) Fail(kIllegalArgument, where);
  if (row < 1 || row > platform::kRows) Fail(kIllegalArgument, where);
  const Cell* cell = &At(grid_, row, column);
  char codes[platform::kColumns];
  for (int i = 0; i < count; ++i) codes[i] = static_cast<char>(cell[i].code);
  text.append(codes, static_cast<size_t>(count));
}

void Screen::Write(TextView request) {
  if (request.empty() || StoreInRow(request)) return;
  size_t n = request.size();
  for (size_t i = 0; i < n; ++i) {
    WriteChar(static_cast<uint8_t>(request[i]), i + 1 == n);
  }
  Changed();
}

void Screen::WriteChar(uint8_t c, bool last_of_request) {
  if (c == 10 || c == 13) {
    NewLine();  // in the pending-scroll state this is the one scroll
    return;
  }
  if (pending_) {
    ScrollOnLastRow();
    column_ = 1;
  }
  switch (c) {
    case 7:
      display_.Beep();
      return;
    case 9:
      // Stores blanks up to the next of columns 1, 9, 17 and so on, at least one: from column 3
      // six, from column 9 eight.
      do {
        Store(' ', last_of_request);
      } while (!pending_ && column_ % 8 != 1);
      return;
    case 11:
      row_ = column_ = 1;
      return;
    case 12:
      Fill();
      return;
    case 28:
      if (column_ < kColumns) {
        ++column_;
      } else if (row_ < kScrollBottom) {
        ++row_;
        column_ = 1;
      }
      return;
    case 29:
      if (column_ > 1) {
        --column_;
      } else if (row_ > 1) {
        --row_;
        column_ = kColumns;
      }
      return;
    case 30:
      if (row_ > 1) --row_;
      return;
    case 31:
      if (row_ < kScrollBottom) ++row_;
      return;
    default:
      Store(c, last_of_request);
  }
}

void Screen::Store(uint8_t c, bool last_of_request) {
  At(grid_, row_, column_) = {c, attr_};
  if (++column_ <= kColumns) return;
  column_ = 1;
  if (row_ < kScrollBottom) {
    ++row_;
  } else if (last_of_request) {
    // The cursor is already at column 1 here, but the rows stay unmoved until more text comes, so
    // a full last row does not push the top row off at once.
    row_ = kScrollBottom;
    pending_ = true;
  } else {
    ScrollOnLastRow();
  }
}

// The scroll that leaves the cursor on the last row of the scrolled area,
// out of the pending-scroll state.
void Screen::ScrollOnLastRow() {
  Scroll();
  row_ = kScrollBottom;
  pending_ = false;
}

void Screen::Scroll() {
  // Rows 2 to 24 move up a row; row 24 is blanked (row 25 stays).
  Cell* first = &At(grid_, 1, 1);
  // Copying forwards is right for these overlapping rows because the destination lies before the
  // source.
  std::copy(first + kColumns, first + kScrollBottom * kColumns, first);
  FillBlanks(&At(grid_, kScrollBottom, 1), kColumns, attr_);
}

}  // namespace console
