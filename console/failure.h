// A failure of the console layer is a value: the DOS error number and the
// place in the program that made the failing call. The error stop is the one
// place that turns it into the error row and the end of the program.
#pragma once

#include <source_location>

namespace console {

using Location = std::source_location;

struct Failure {
  int number;
  unsigned location;
};

[[noreturn]] inline void Fail(int number, const Location& where) {
  throw Failure{number, static_cast<unsigned>(where.line())};
}

// Thrown by the end of the program (normal end, error stop, Ctrl+Break);
// caught only by the program runner.
struct ProgramEnd {
  int status;
};

// Exit status after Ctrl+Break or the end of the scripted keys.
constexpr int kBreakStatus = 130;

}  // namespace console
