// The 80 x 25 text screen: the cell grid with colour attributes, the cursor
// with its pending-scroll state, and the one character writer through which
// every output to the screen goes.
#pragma once

#include <functional>
#include <optional>

#include "console/text.h"
#include "platform/machine.h"

namespace console {

using platform::CursorPosition;
using platform::Grid;

class Screen {
 public:
  explicit Screen(platform::Display& display);

  void ClearScreen();
  void MoveCursor(std::optional<int> row, std::optional<int> column,
                  Location where = Location::current());
  void SetColours(int foreground, std::optional<int> background = std::nullopt,
                  Location where = Location::current());
  // Writes the text after the line-fit test; a pending break request ends
  // the program instead.
  void PrintText(const Text& text, Location where = Location::current());
  void EndLine();
  void PrintBlanks(int count, Location where = Location::current());
  int ReadScreenChar(int row, int column, Location where = Location::current());
  // Appends the characters of `count` cells of a row from `column` to
  // `text`, as that many ReadScreenChar calls would give them.
  void ReadScreenText(int row, int column, int count, Text& text,
                      Location where = Location::current());

  // One print request through the character writer, without the line-fit
  // test and without looking at the break request.
  void Write(const Text& request);

  // What the break request does when PrintText meets it (it ends the program).
  void SetBreakAction(std::function<void()> action) { break_action_ = std::move(action); }

  // Brings the drawing up to date: the program is about to wait for a key.
  void Present();

  const Grid& grid() const { return grid_; }
  CursorPosition cursor() const { return {row_, column_}; }
  bool pending_scroll() const { return pending_; }
  uint8_t colours() const { return attr_; }

 private:
  void Fill();
  void WriteChar(uint8_t c, bool last_of_request);
  void Store(uint8_t c, bool last_of_request);
  void NewLine();
  void Scroll();
  void Changed();

  platform::Display& display_;
  Grid grid_{};
  int row_ = 1;
  int column_ = 1;
  bool pending_ = false;
  uint8_t attr_ = 7;
  bool shown_ = false;
  unsigned changes_ = 0;
  std::function<void()> break_action_;
};

}  // namespace console
