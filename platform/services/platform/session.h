// The user's side of a run: the real terminal when standard input and output
// are terminals, else the headless form (keys from standard input, the last
// screen written to standard output at the end). The session also sees to it
// that every end of the program, a signal included, gives the terminal back.
#pragma once

#include <memory>
#include <string>

#include "platform/machine.h"
#include "platform/status_line.h"

namespace platform {

class Session {
 public:
  virtual ~Session() = default;

  // Opens the session that fits standard input: the terminal when it is
  // one (drawn on the terminal even when standard output is redirected),
  // else the headless form. None when the terminal cannot show the screen
  // (TERM unset, unknown, or one that cannot place the cursor), with the
  // reason and what to do in `refusal`.
  static std::unique_ptr<Session> Open(std::string& refusal);
  // The headless session on the given descriptors (tests use it).
  static std::unique_ptr<Session> OpenHeadless(int input_fd, int output_fd);
  // The session of a batch run, which answers the dialogue itself: no key
  // is read (a wait for one meets the end of the keys), nothing is drawn,
  // and no screen is written at the end.
  static std::unique_ptr<Session> OpenBatch();

  virtual Display& display() = 0;
  virtual Keyboard& keyboard() = 0;
  virtual StatusLine& status_line() = 0;

  // Ends the session with the program's last screen: the terminal is given
  // back with that screen left visible, or the headless form writes it out.
  virtual void Close(const Grid& grid, CursorPosition cursor) = 0;

  // The grid that a signal ending the program leaves behind.
  static void WatchGrid(const Grid* grid);
};

// The headless form of a screen: 25 lines, each the row's glyphs in UTF-8
// with trailing blanks dropped. Writes into `out` (at least kScreenTextSize
// bytes) without allocating and returns the length.
constexpr size_t kScreenTextSize = kRows * (kColumns * 3 + 1);
size_t FormatScreenText(const Grid& grid, char* out, int rows = kRows);

}  // namespace platform
