/*
 * Words errors and notes for standard error. SaidLine puts the program's name before the text and
 * ends the line; Say and SaidLines both go through it.
 */
#include "console/messages.h"

#include <algorithm>
#include <cstdio>

#include "platform/errors.h"
#include "platform/safe_text.h"

namespace console {

std::string ErrorMeaning(int number) {
  for (const platform::DosErrorWords& error : platform::kDosErrorWords) {
    if (error.number == number) return error.words;
  }
  return "unknown error";
}

std::string ErrorLine(int number, const std::string& context) {
  return "error " + std::to_string(number) + " (" + ErrorMeaning(number) + ")" + context;
}

std::string SaidLine(const char* program, const std::string& text) {
  return std::string(program) + ": " + platform::SafeText(text) + "\n";
}

void Say(const char* program, const std::string& text) {
  std::fputs(SaidLine(program, text).c_str(), stderr);
}

std::string SaidLines(const char* program, const std::string& text) {
  std::string lines;
  // Empty text gives no line and a final newline adds none, while an empty line inside is kept:
  // "a\n\nb\n" gives three lines, the second with the program's name alone.
  for (size_t at = 0; at < text.size();) {
    size_t end = std::min(text.find('\n', at), text.size());
    lines += SaidLine(program, text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

}  // namespace console
