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

}  // namespace platform
