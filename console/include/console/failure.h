// A failure of the console layer is a value: the DOS error number and the
// place in the program that made the failing call. The error stop is the one
// place that turns it into the error row and the end of the program.
#pragma once

#include <string>

namespace console {

// Where the program made a console call: its line, which the error row
// shows. `Location::current()` as a default argument gives the caller's.
class Location {
 public:
  static constexpr Location current(unsigned line = __builtin_LINE()) { return Location(line); }
  constexpr unsigned line() const { return line_; }

 private:
  constexpr explicit Location(unsigned line) : line_(line) {}
  unsigned line_;
};

struct Failure {
  int number;
  unsigned location;
  // What was being done, for the line on standard error after the error
  // stop ("while listing B:\GAMES on disk 3 (x.img)", ": CAT.CAT"); may be
  // empty.
  std::string context = {};
};

[[noreturn]] inline void Fail(int number, Location where, std::string context = {}) {
  throw Failure{number, where.line(), std::move(context)};
}

// Thrown by the end of the program by Ctrl+Break, by the end of the keys or
// by a refusal, met deep in the flow; caught only by the program runner. (The normal end
// returns from the flow; the error stop comes from a Failure.)
struct ProgramEnd {
  int status;
};

// Exit status after Ctrl+Break or the end of the scripted keys.
constexpr int kBreakStatus = 130;
// Exit status of a refused command line, disk, terminal or folder.
constexpr int kRefusedStatus = 2;

}  // namespace console
