// The items of a typed line: texts (plain or quoted) and numbers, taken one
// after another.
#include <cctype>
#include <cstdlib>

#include "console/keyboard_files.h"

namespace console {
namespace {
bool IsItemSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}
}  // namespace

// Takes the next item at read_position_, which is kept between calls, so text and number items can
// be mixed on one line. At the end of the line it gives an empty text.
Text KeyboardFiles::TakeTextItem() {
  size_t& p = read_position_;
  while (p < line_.size() && IsItemSpace(line_[p])) ++p;
  Text item;
  if (p < line_.size() && line_[p] == '"') {
    size_t close = line_.find('"', p + 1);
    // An unclosed quote takes the rest of the line, commas included.
    if (close == Text::npos) close = line_.size();
    item = line_.substr(p + 1, close - p - 1);
    p = close < line_.size() ? close + 1 : close;
    while (p < line_.size() && IsItemSpace(line_[p])) ++p;
  } else {
    size_t comma = line_.find(',', p);
    if (comma == Text::npos) comma = line_.size();
    // Blanks before the comma stay in a plain item: "ab ,c" gives "ab " with its blank.
    item = line_.substr(p, comma - p);
    p = comma;
  }
  // Just one comma is taken, so "a,,b" gives an empty item between a and b.
  if (p < line_.size() && line_[p] == ',') ++p;
  return item;
}

double KeyboardFiles::TakeNumberItem() {
  size_t& p = read_position_;
  const Text& s = line_;
  auto digit = [&](size_t i) {
    return i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]));
  };
  while (p < s.size() && IsItemSpace(s[p])) ++p;
  size_t start = p, q = p;
  if (q < s.size() && (s[q] == '+' || s[q] == '-')) ++q;
  size_t digits_start = q;
  while (digit(q)) ++q;
  bool any = q > digits_start;
  if (q < s.size() && s[q] == '.') {
    size_t r = q + 1;
    while (digit(r)) ++r;
    // A point needs a digit on at least one side: "5." and ".5" are numbers, "." is not.
    if (any || r > q + 1) {
      any = true;
      q = r;
    }
  }
  double value = 0;
  if (any) {
    Text number = s.substr(start, q - start);
    if (q < s.size() && (std::toupper(static_cast<unsigned char>(s[q])) == 'E' ||
                         std::toupper(static_cast<unsigned char>(s[q])) == 'D')) {
      size_t r = q + 1;
      if (r < s.size() && (s[r] == '+' || s[r] == '-')) ++r;
      // Without a digit after it the letter is no exponent: "12E" gives 12 and leaves the E
      // unread.
      if (digit(r)) {
        while (digit(r)) ++r;
        // strtod knows no D exponent, so "1.5D2" is passed on as "1.5E2" and gives 150.
        number += "E" + s.substr(q + 1, r - q - 1);
        q = r;
      }
    }
    value = std::strtod(number.c_str(), nullptr);
    p = q;
  }
  while (p < s.size() && IsItemSpace(s[p])) ++p;
  if (p < s.size() && s[p] == ',') {
    ++p;
    while (p < s.size() && s[p] == ' ') ++p;
  }
  return value;
}

}  // namespace console
