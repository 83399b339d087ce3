// What the console says of the run outside the 80 x 25 screen: a status
// line below the screen where the terminal has rows to spare, and the window
// title where the terminal takes one (the title it had is given back at the
// end). The screen itself is never touched by it.
#pragma once

#include <string>

namespace platform {

struct RunStatus {
  std::string line;      // "B: disk7.img (7 of 20)"
  std::string on_break;  // the line while a Ctrl+Break request waits
  std::string title;     // "vellimore - B: disk7.img (7 of 20)"
};

class StatusLine {
 public:
  virtual ~StatusLine() = default;
  virtual void SetStatus(const RunStatus& status) = 0;
};

// The line that Ctrl+\ (SIGQUIT) leaves on standard error once the terminal
// is given back, before the program ends ("vellimore: ended by Ctrl+\ (quit)").
void SetQuitNote(const std::string& note);

// What a signal that ends the program (Ctrl+\, SIGTERM, SIGHUP, ...) leaves
// on standard error before that line: the lines the run noted so far, then
// its summary as last set, each a whole line ending in a newline. They are
// kept where the signal handler can write them: the noted lines in a memory
// file, so that their number has no bound.
void AddSignalEndLines(const std::string& text);
void SetSignalEndSummary(const std::string& text);
// Forgets the lines and the summary kept: a new run begins.
void ClearSignalEndLines();

}  // namespace platform
