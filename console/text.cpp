#include "console/text.h"

#include <cmath>
#include <cstdio>

#include "platform/errors.h"

namespace console {

// The plain text functions give what their forms that fill a kept text
// (text.h) give.
Text RepeatChar(long count, long code, Location where) {
  Text result;
  AppendRepeated(result, count, code, where);
  return result;
}

Text CharText(long code, Location where) {
  if (code < 0 || code > 255) Fail(platform::kIllegalArgument, where);
  return Text(1, static_cast<char>(code));
}

Text LeftPart(const Text& text, long n, Location where) {
  Text result;
  SetLeftPart(result, text, n, where);
  return result;
}

Text MidPart(const Text& text, long start, long n, Location where) {
  Text result;
  SetMidPart(result, text, start, n, where);
  return result;
}

Text RightPart(const Text& text, long n, Location where) {
  Text result;
  SetRightPart(result, text, n, where);
  return result;
}

Text NumberText(double x) {
  char buf[64];
  double magnitude = std::fabs(x);
  if (x == std::floor(x) && magnitude < 1e15) {
    std::snprintf(buf, sizeof buf, "%.0f", magnitude);
  } else {
    // Not whole, or too long: the shortest form of a single-precision value.
    std::snprintf(buf, sizeof buf, "%.7G", magnitude);
  }
  return (x < 0 ? "-" : " ") + Text(buf);
}

Text Join(const Text& a, const Text& b, Location where) {
  Text r = a;
  Append(r, b, where);
  return r;
}

}  // namespace console
