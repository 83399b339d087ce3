// The end of the program: the normal end, the end by Ctrl+Break or by the
// end of the keys, a refusal, and the error stop with its row.
#include "console/keyboard_files.h"
#include "console/messages.h"

namespace console {

void KeyboardFiles::EndByBreak(const Text& why) {
  end_note_ = why;
  EndProgram(kBreakStatus);
  throw ProgramEnd{kBreakStatus};
}

void KeyboardFiles::EndRefused(const Text& why) {
  end_note_ = why;
  EndProgram(kRefusedStatus);
  throw ProgramEnd{kRefusedStatus};
}

void KeyboardFiles::EndProgram(int status) {
  CloseAllFiles();
  ended_ = true;
  status_ = status;
}

void KeyboardFiles::ErrorStop(const Failure& failure) {
  end_note_ = ErrorLine(failure.number, failure.context);
  screen_.SetColours(7, 0);
  screen_.EndLine();
  screen_.Write("Error");
  screen_.Write(NumberText(failure.number) + " ");
  screen_.Write(" at pgm-ctr:");
  screen_.Write(NumberText(failure.location) + " ");
  EndProgram(failure.number);
}

}  // namespace console
