// Texts: byte strings of 0 to 32767 characters, one byte a character, and the
// text functions of the console layer.
#pragma once

#include <algorithm>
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

// Puts `n` bytes at `p` (not inside `into`) into `into`, reusing its room.
inline void CopyInto(Text& into, const char* p, size_t n) {
  into.clear();
  into.append(p, n);
}

// The same text functions giving their result into a text that is kept
// from call to call ("HeadText = LeftPart(...)" without a temporary), for
// the loops that run once a line.
inline void SetLeftPart(Text& into, const Text& text, long n,
                        Location where = Location::current()) {
  if (n < 0) Fail(platform::kIllegalArgument, where);
  CopyInto(into, text.data(), std::min(text.size(), static_cast<size_t>(n)));
}
inline void SetMidPart(Text& into, const Text& text, long start, long n,
                       Location where = Location::current()) {
  if (start < 1 || n < 0) Fail(platform::kIllegalArgument, where);
  if (static_cast<size_t>(start) > text.size()) {
    into.clear();
    return;
  }
  size_t from = static_cast<size_t>(start - 1);
  CopyInto(into, text.data() + from, std::min(text.size() - from, static_cast<size_t>(n)));
}
inline void SetRightPart(Text& into, const Text& text, long n,
                         Location where = Location::current()) {
  if (n < 0) Fail(platform::kIllegalArgument, where);
  size_t k = static_cast<size_t>(n) >= text.size() ? 0 : text.size() - static_cast<size_t>(n);
  CopyInto(into, text.data() + k, text.size() - k);
}
// Append(text, RepeatChar(count, code)) without the temporary.
inline void AppendRepeated(Text& text, long count, long code,
                           Location where = Location::current()) {
  if (count < 0 || count > kLongestText || code < 0 || code > 255) {
    Fail(platform::kIllegalArgument, where);
  }
  if (text.size() + static_cast<size_t>(count) > static_cast<size_t>(kLongestText)) {
    Fail(platform::kTextTooLong, where);
  }
  text.append(static_cast<size_t>(count), static_cast<char>(code));
}
Text Join(const Text& a, const Text& b, Location where = Location::current());

}  // namespace console
