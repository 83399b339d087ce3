/*
 * Implements the text functions that return a new text; the part functions copy what the view
 * functions select, so their results do not depend on the source text.
 */
#include "console/text.h"

#include <cmath>
#include <cstdio>

#include "platform/errors.h"

namespace console {

Text RepeatChar(long count, long code, Location where) {
  CheckRepeat(count, code, where);
  return Text(static_cast<size_t>(count), static_cast<char>(code));
}

Text CharText(long code, Location where) {
  if (code < 0 || code > 255) Fail(platform::kIllegalArgument, where);
  return Text(1, static_cast<char>(code));
}

Text LeftPart(const Text& text, long n, Location where) {
  return Text(LeftView(text, n, where));
}

Text MidPart(const Text& text, long start, long n, Location where) {
  return Text(MidView(text, start, n, where));
}

Text RightPart(const Text& text, long n, Location where) {
  return Text(RightView(text, n, where));
}

Text NumberText(double x) {
  char buf[64];
  double magnitude = std::fabs(x);
  // Whole values below 1e15 print all their digits; 1e15 itself gives " 1E+15", and 0.5 gives "
  // 0.5".
  if (x == std::floor(x) && magnitude < 1e15) {
    std::snprintf(buf, sizeof buf, "%.0f", magnitude);
  } else {
    // Not whole, or too long: the shortest form of a single-precision value.
    std::snprintf(buf, sizeof buf, "%.7G", magnitude);
  }
  // The digits come from the magnitude, so the sign is added once, here; negative zero is not
  // below 0 and gets the blank.
  return (x < 0 ? "-" : " ") + Text(buf);
}

Text Join(const Text& a, const Text& b, Location where) {
  Text r = a;
  Append(r, b, where);
  return r;
}

}  // namespace console
