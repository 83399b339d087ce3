#include "console/messages.h"

#include "platform/errors.h"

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

}  // namespace console
