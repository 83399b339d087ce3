// Typed lines and their items, single keys, sequential text files, deleting
// files, the end of the program and the error stop.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "console/screen.h"
namespace platform {
class Drives;
}  // namespace platform

namespace console {

// Truth values as the file functions give them.
constexpr int kTrue = -1;
constexpr int kFalse = 0;

class KeyboardFiles {
 public:
  KeyboardFiles(Screen& screen, platform::Keyboard& keyboard, platform::Drives& drives);
  ~KeyboardFiles();

  void AskLine(const Text& prompt, bool question_mark, bool stay_on_line);
  Text AskWholeLine(const Text& prompt, bool question_mark, bool stay_on_line);
  Text TakeTextItem();
  double TakeNumberItem();
  Text PollKey();

  void OpenFile(const Text& name, const Text& mode, int number, int record_length,
                Location where = Location::current());
  void WriteText(int number, TextView text, Location where = Location::current());
  void WriteLineEnd(int number, Location where = Location::current());
  // WriteText, then WriteLineEnd, of a line built in a kept buffer: handed
  // to the system from that buffer, without a copy.
  void WriteTextAndLineEnd(int number, TextBuffer& text, Location where = Location::current());
  // A batch run writes each disk whole or not at all: from HoldLines on,
  // the lines of every output file are held; WriteHeld hands each file's
  // held lines to the system in one write (a write stored only in part is
  // undone, so no line is ever torn) and DropHeld forgets them, a line
  // under way too. Either ends the holding.
  void HoldLines();
  void WriteHeld(Location where = Location::current());
  void DropHeld();
  // The bytes handed to the system for the output file `number` since it
  // was opened.
  uint64_t BytesWritten(int number, Location where = Location::current());
  // The next field of an input file; valid until the next field is read
  // from that file or it is closed.
  TextView ReadField(int number, Location where = Location::current());
  int AtEndOfFile(int number, Location where = Location::current());
  void CloseAllFiles();
  void DeleteFiles(const Text& pattern, Location where = Location::current());
  // Ends the program: closes every file and sets the exit status. The flow
  // returns after it; nothing is thrown.
  void EndProgram(int status = 0);
  // The error row, then EndProgram with the error number.
  void ErrorStop(const Failure& failure);
  // Ends the program as a refusal at start does (status 2, `why` on
  // standard error); ProgramEnd unwinds the flow.
  [[noreturn]] void EndRefused(const Text& why);
  bool ended() const { return ended_; }
  bool refused() const { return refused_; }
  int status() const { return status_; }

  // The line for standard error once the run has ended: how it ended (an
  // error, Ctrl+Break, the end of the keys), or what a program set with
  // SetEndNote for its normal end; empty for none.
  const Text& end_note() const { return end_note_; }
  void SetEndNote(const Text& note) { end_note_ = note; }
  // Lines for standard error before that one, whatever the end: what the
  // program noted as it went ("disk 16: disk5.img, 6 entries"), then its
  // summary of the run as it last set it (lines apart by '\n'), which a
  // refusal leaves out.
  const std::vector<Text>& run_notes() const { return run_notes_; }
  void AddRunNote(const Text& note);
  // From now on each note goes to `writer` at once (a batch run writes it
  // to standard error as it goes) and is not kept.
  void WriteRunNotesTo(std::function<void(const Text&)> writer) {
    note_writer_ = std::move(writer);
  }
  const Text& summary() const { return summary_; }
  void SetSummary(const Text& summary);
  // From now on the notes and the summary are kept for an end by a signal
  // too, each line after the program's name.
  void KeepForSignalEnd(const char* program);

  const Text& input_line() const { return line_; }

 private:
  struct OpenFileRecord;

  void ReadLine();
  platform::Key WaitKey();
  void Erase();
  // The open file of a number, in the mode asked for; those of the small
  // numbers are at hand, the rest looked up.
  OpenFileRecord& Record(int number, bool for_input, Location where) {
    if (static_cast<unsigned>(number) < kNumbersAtHand) {
      if (OpenFileRecord* r = at_hand_[static_cast<unsigned>(number)][for_input]) return *r;
    }
    return LookUp(number, for_input, where);
  }
  OpenFileRecord& LookUp(int number, bool for_input, Location where);
  // Makes an opened file the file of its number.
  OpenFileRecord& Keep(int number, std::unique_ptr<OpenFileRecord> record);
  int Peek(OpenFileRecord& file, Location where);
  int PeekAfterTheBuffer(OpenFileRecord& file, Location where);
  void TakeTerminator(OpenFileRecord& file, Location where);
  // One whole line to the file, at once.
  void HandOver(OpenFileRecord& file, TextView line, Location where);
  [[noreturn, gnu::cold, gnu::noinline]] void FailToWrite(const OpenFileRecord& file, int error,
                                                          Location where);
  // " on disk 2 (x.img)" for a path on drive B:, or why that drive is empty.
  Text DiskNote(const Text& path, int error) const;
  // Ctrl+Break or the end of the keys, met deep in the flow: the program
  // ends there, and ProgramEnd unwinds the flow.
  [[noreturn]] void EndByBreak(const Text& why);

  Screen& screen_;
  platform::Keyboard& keyboard_;
  platform::Drives& drives_;
  Text line_;
  size_t read_position_ = 0;
  std::map<int, std::unique_ptr<OpenFileRecord>> files_;
  // The open files of numbers 0 to 15 by number and by whether they are
  // open for input.
  static constexpr unsigned kNumbersAtHand = 16;
  std::array<std::array<OpenFileRecord*, 2>, kNumbersAtHand> at_hand_{};
  Text end_note_;
  std::vector<Text> run_notes_;
  std::function<void(const Text&)> note_writer_;
  Text summary_;
  const char* signal_end_program_ = nullptr;
  bool ended_ = false;
  bool holding_ = false;
  bool refused_ = false;
  int status_ = 0;
};

}  // namespace console
