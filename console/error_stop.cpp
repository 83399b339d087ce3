// The end of the program: the normal end, the end by Ctrl+Break or by the
// end of the keys, a refusal, and the error stop with its row; what the run
// noted for standard error, whatever its end.
#include "console/keyboard_files.h"
#include "console/messages.h"
#include "platform/status_line.h"

namespace console {

void KeyboardFiles::EndByBreak(const Text& why) {
  end_note_ = why;
  EndProgram(kBreakStatus);
  throw ProgramEnd{kBreakStatus};
}

void KeyboardFiles::EndRefused(const Text& why) {
  end_note_ = why;
  refused_ = true;
  EndProgram(kRefusedStatus);
  throw ProgramEnd{kRefusedStatus};
}

void KeyboardFiles::KeepForSignalEnd(const char* program) {
  platform::ClearSignalEndLines();  // of a run before, in the same process
  signal_end_program_ = program;
}

void KeyboardFiles::AddRunNote(const Text& note) {
  if (note_writer_) {
    note_writer_(note);
    return;
  }
  run_notes_.push_back(note);
  if (signal_end_program_ != nullptr) {
    platform::AddSignalEndLines(SaidLine(signal_end_program_, note));
  }
}

void KeyboardFiles::SetSummary(const Text& summary) {
  summary_ = summary;
  if (signal_end_program_ != nullptr) {
    platform::SetSignalEndSummary(SaidLines(signal_end_program_, summary));
  }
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
