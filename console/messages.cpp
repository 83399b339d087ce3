/*
 * Puts error numbers into words and writes lines to standard error after the program's name;
 * ErrorLine appends its context as it stands, so the caller supplies any leading space.
 */
#include "console/messages.h"

#include <cstdio>

#include "platform/errors.h"
#include "platform/safe_text.h"

namespace console {

std::string ErrorMeaning(int number) {
  for (const platform::DosErrorWords& error : platform::kDosErrorWords) {
    if (error.number == number) return error.words;
  }
  // Numbers absent from the table still give a readable line.
  return "unknown error";
}

std::string ErrorLine(int number, const std::string& context) {
  return "error " + std::to_string(number) + " (" + ErrorMeaning(number) + ")" + context;
}

void Say(const char* program, const std::string& text) {
  std::string line = std::string(program) + ": " + platform::SafeText(text) + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace console
