// Texts: byte strings of 0 to 32767 characters, one byte a character, and the
// text functions of the console layer.
#pragma once

#include <string>

#include "console/failure.h"
#include "platform/errors.h"

namespace console {

using Text = std::string;

constexpr long kLongestText = 32767;

Text RepeatChar(long count, long code, Location where = Location::current());
Text CharText(long code, Location where = Location::current());
Text LeftPart(const Text& text, long n, Location where = Location::current());
Text MidPart(const Text& text, long start, long n, Location where = Location::current());
Text RightPart(const Text& text, long n, Location where = Location::current());
inline long TextLength(const Text& text) {
  return static_cast<long>(text.size());
}

// " 7", "-3", " 0": a sign place (a blank or "-") and the digits.
Text NumberText(double x);

// Joins `tail` to `text`; a result longer than 32767 characters is error 15.
inline void Append(Text& text, const Text& tail, Location where = Location::current()) {
  if (text.size() + tail.size() > static_cast<size_t>(kLongestText)) {
    Fail(platform::kTextTooLong, where);
  }
  text.append(tail);
}
Text Join(const Text& a, const Text& b, Location where = Location::current());

}  // namespace console
