// What the programs say on standard error once the terminal is given back:
// the meaning of every error number in plain words, and the one line that
// tells how a run ended.
#pragma once

#include <string>

namespace console {

// The meaning of a DOS error number of the console layer ("file not found"),
// from platform::kDosErrorWords; "unknown error" for a number it lacks.
std::string ErrorMeaning(int number);

// "error 53 (file not found): CAT.CAT", from the number and the context.
std::string ErrorLine(int number, const std::string& context);

// Writes one line on standard error, "PROGRAM: TEXT": the text made safe
// for the terminal first (names may hold any bytes; see platform::SafeText).
void Say(const char* program, const std::string& text);
// The line Say writes.
std::string SaidLine(const char* program, const std::string& text);
// The lines of `text` (apart by '\n') as Say writes them, each after the
// program's name and made safe; "" for an empty text.
std::string SaidLines(const char* program, const std::string& text);

}  // namespace console
