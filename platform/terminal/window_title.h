// The window title, where the terminal takes one: the sequences that set,
// save and give back the title, as the terminal's terminfo entry tells them.
#pragma once

#include <string>

namespace platform {

struct TitleSequences {
  std::string start, end;  // around the title's text; empty: no title
  std::string save;        // keeps the title the terminal had
  std::string give_back;   // gives it back
};

// Read from the terminfo entry set up: xterm's sequences where it says the
// terminal understands them (XT), else its status line (hs, tsl, fsl, dsl).
TitleSequences FindTitleSequences();

// `text` with control characters as "?", and, when the terminal is not
// UTF-8, every byte past ASCII too: a name cannot pass sequences on to the
// terminal.
std::string Printable(const std::string& text, bool utf8);

}  // namespace platform
