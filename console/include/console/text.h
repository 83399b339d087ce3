// Texts: byte strings of 0 to 32767 characters, one byte a character, and the
// text functions of the console layer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/failure.h"
#include "platform/errors.h"

namespace console {

using Text = std::string;
// A part of a text, or a text read from a file, without a copy: valid while
// the text it lies in stays as it is.
using TextView = std::string_view;

constexpr long kLongestText = 32767;

Text RepeatChar(long count, long code, Location where = Location::current());
Text CharText(long code, Location where = Location::current());
Text LeftPart(const Text& text, long n, Location where = Location::current());
Text MidPart(const Text& text, long start, long n, Location where = Location::current());
Text RightPart(const Text& text, long n, Location where = Location::current());
inline long TextLength(TextView text) {
  return static_cast<long>(text.size());
}

// " 7", "-3", " 0": a sign place (a blank or "-") and the digits.
Text NumberText(double x);

// A text of `length` and `more` characters joined: longer than 32767 is
// error 15.
inline void CheckJoinedLength(size_t length, size_t more, Location where) {
  if (length + more > static_cast<size_t>(kLongestText)) Fail(platform::kTextTooLong, where);
}
// What RepeatChar refuses: a count outside 0 to 32767 or a code outside 0 to
// 255 is error 5.
inline void CheckRepeat(long count, long code, Location where) {
  if (count < 0 || count > kLongestText || code < 0 || code > 255) {
    Fail(platform::kIllegalArgument, where);
  }
}

// Joins `tail` to `text`; a result longer than 32767 characters is error 15.
inline void Append(Text& text, const Text& tail, Location where = Location::current()) {
  CheckJoinedLength(text.size(), tail.size(), where);
  text.append(tail);
}

// The text functions' rules, on views: LeftPart, MidPart and RightPart give
// these as texts of their own.
inline TextView LeftView(TextView text, long n, Location where = Location::current()) {
  if (n < 0) Fail(platform::kIllegalArgument, where);
  return text.substr(0, static_cast<size_t>(n));
}
inline TextView MidView(TextView text, long start, long n, Location where = Location::current()) {
  if (start < 1 || n < 0) Fail(platform::kIllegalArgument, where);
  if (static_cast<size_t>(start) > text.size()) return TextView();
  return text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(n));
}
inline TextView RightView(TextView text, long n, Location where = Location::current()) {
  if (n < 0) Fail(platform::kIllegalArgument, where);
  size_t k = static_cast<size_t>(n) >= text.size() ? 0 : text.size() - static_cast<size_t>(n);
  return text.substr(k);
}

// Copies `n` bytes that do not overlap. The pieces of a line are short:
// those of up to 64 bytes are moved as two overlapping blocks of 2 to 32
// bytes, without a call.
inline void CopyBytes(char* to, const char* from, size_t n) {
  struct Sixteen {
    uint64_t a, b;
  };
  struct ThirtyTwo {
    Sixteen a, b;
  };
  auto both_ends = [&](auto block) {
    constexpr size_t w = sizeof block;
    decltype(block) head, tail;
    __builtin_memcpy(&head, from, w);
    __builtin_memcpy(&tail, from + n - w, w);
    __builtin_memcpy(to, &head, w);
    __builtin_memcpy(to + n - w, &tail, w);
  };
  if (n <= 16) {
    if (n >= 8) {
      both_ends(uint64_t{});
    } else if (n >= 4) {
      both_ends(uint32_t{});
    } else if (n >= 2) {
      both_ends(uint16_t{});
    } else if (n == 1) {
      *to = *from;
    }
  } else if (n <= 32) {
    both_ends(Sixteen{});
  } else if (n <= 64) {
    both_ends(ThirtyTwo{});
  } else {
    __builtin_memcpy(to, from, n);
  }
}

// Sets `n` bytes to `code`, as two overlapping words for up to 16.
inline void FillBytes(char* to, uint8_t code, size_t n) {
  uint64_t word = code * 0x0101010101010101;
  if (n > 16) {
    __builtin_memset(to, code, n);
  } else if (n >= 8) {
    __builtin_memcpy(to, &word, 8);
    __builtin_memcpy(to + n - 8, &word, 8);
  } else if (n >= 4) {
    __builtin_memcpy(to, &word, 4);
    __builtin_memcpy(to + n - 4, &word, 4);
  } else {
    for (size_t i = 0; i < n; ++i) to[i] = static_cast<char>(code);
  }
}

// A text kept from turn to turn of a loop that builds a line each turn, with
// room for the longest text and a line end, so that building it never asks
// for memory. Its length limit is that of every text: error 15 past it.
class TextBuffer {
 public:
  // Joins pieces to the text one after another, keeping the place to write
  // at in hand; the text has its new length once the joining is done.
  class Joiner {
   public:
    Joiner(TextBuffer& text, size_t from)
        : text_(text), start_(text.bytes_.data()), out_(start_ + from) {}
    Joiner(const Joiner&) = delete;
    ~Joiner() { text_.size_ = static_cast<size_t>(out_ - start_); }

    Joiner& Append(TextView piece, Location where = Location::current()) {
      CheckJoinedLength(static_cast<size_t>(out_ - start_), piece.size(), where);
      CopyBytes(out_, piece.data(), piece.size());
      out_ += piece.size();
      return *this;
    }
    // Append(RepeatChar(count, code)) without the text in between.
    Joiner& AppendRepeated(long count, long code, Location where = Location::current()) {
      CheckRepeat(count, code, where);
      CheckJoinedLength(static_cast<size_t>(out_ - start_), static_cast<size_t>(count), where);
      FillBytes(out_, static_cast<uint8_t>(code), static_cast<size_t>(count));
      out_ += count;
      return *this;
    }

   private:
    TextBuffer& text_;
    char* start_;
    char* out_;
  };

  // The text built anew: `text.Anew().Append(a).AppendRepeated(n, 45)...`.
  Joiner Anew() { return Joiner(*this, 0); }
  void Append(TextView piece, Location where = Location::current()) {
    Joiner(*this, size_).Append(piece, where);
  }
  void Clear() { size_ = 0; }
  // The text with CR LF after it, as a file stores a line; the text itself
  // stays as it is (the room for the line end lies past the longest text).
  TextView WithLineEnd() {
    bytes_[size_] = 13;
    bytes_[size_ + 1] = 10;
    return TextView(bytes_.data(), size_ + 2);
  }
  size_t size() const { return size_; }
  TextView view() const { return TextView(bytes_.data(), size_); }
  operator TextView() const { return view(); }

 private:
  size_t size_ = 0;
  std::array<char, kLongestText + 2> bytes_;
};

Text Join(const Text& a, const Text& b, Location where = Location::current());

}  // namespace console
