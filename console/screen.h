// The 80 x 25 text screen: the cell grid with colour attributes, the cursor
// with its pending-scroll state, and the one character writer through which
// every output to the screen goes.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "console/text.h"
#include "platform/machine.h"

namespace console {

using platform::CursorPosition;
using platform::Grid;

class Screen {
 public:
  explicit Screen(platform::Display& display);

  void ClearScreen();
  void MoveCursor(std::optional<int> row, std::optional<int> column,
                  Location where = Location::current()) {
    if (row && (*row < 1 || *row > platform::kRows)) Fail(platform::kIllegalArgument, where);
    if (column && (*column < 1 || *column > platform::kColumns)) {
      Fail(platform::kIllegalArgument, where);
    }
    if (row) row_ = *row;
    if (column) column_ = *column;
    pending_ = false;
    Changed();
  }
  void SetColours(int foreground, std::optional<int> background = std::nullopt,
                  Location where = Location::current());
  // Writes the text after the line-fit test; a pending break request ends
  // the program instead.
  void PrintText(TextView text, Location = Location::current()) {
    if (platform::TakeBreakRequest()) OnBreakRequest();
    if (!StoreInRow(text)) PrintTextWithFit(text);
  }
  void EndLine() {
    NewLine();
    Changed();
  }
  void PrintBlanks(int count, Location where = Location::current());
  int ReadScreenChar(int row, int column, Location where = Location::current());
  // Appends the characters of `count` cells of a row from `column` to
  // `text`, as that many ReadScreenChar calls would give them.
  void ReadScreenText(int row, int column, int count, Text& text,
                      Location where = Location::current());

  // One print request through the character writer, without the line-fit
  // test and without looking at the break request.
  void Write(TextView request);

  // What the break request does when PrintText meets it (it ends the program).
  void SetBreakAction(std::function<void()> action) { break_action_ = std::move(action); }

  // Brings the drawing up to date: the program is about to wait for a key.
  void Present();

  const Grid& grid() const { return grid_; }
  CursorPosition cursor() const { return {row_, column_}; }
  bool pending_scroll() const { return pending_; }
  uint8_t colours() const { return attr_; }

 private:
  static constexpr int kScrollBottom = 24;

  // A printable text that ends before the last column is stored at once
  // (the usual case, made inline); false for any other, which the
  // character writer takes.
  bool StoreInRow(TextView text) {
    size_t n = text.size();
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    if (n == 0 || pending_ || column_ + static_cast<int>(n) > platform::kColumns ||
        !AllPrintable(bytes, n)) {
      return false;
    }
    StoreCells(&platform::At(grid_, row_, column_), bytes, n, attr_);
    column_ += static_cast<int>(n);
    Changed();
    return true;
  }
  // Whether every byte is 32 or more, eight at a time: a word holds a byte
  // below 32 when subtracting 32 from each byte borrows from a byte that had
  // its top bit clear.
  static bool AllPrintable(const uint8_t* p, size_t n) {
    constexpr uint64_t kOnes = 0x0101010101010101, kTops = 0x8080808080808080;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word - 32 * kOnes) & ~word & kTops) return false;
    }
    for (; i < n; ++i) {
      if (p[i] < 32) return false;
    }
    return true;
  }
  // Stores the characters in cells of one colour, eight at a time.
  static void StoreCells(platform::Cell* cell, const uint8_t* p, size_t n, uint8_t attr) {
    size_t i = 0;
#if defined(__SSE2__)
    static_assert(sizeof(platform::Cell) == 2 && offsetof(platform::Cell, code) == 0);
    const __m128i attrs = _mm_set1_epi8(static_cast<char>(attr));
    for (; i + 8 <= n; i += 8) {
      __m128i codes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + i), _mm_unpacklo_epi8(codes, attrs));
    }
#endif
    for (; i < n; ++i) cell[i] = {p[i], attr};
  }
  void OnBreakRequest();
  void PrintTextWithFit(TextView text);
  void NewLine() {
    column_ = 1;
    if (pending_ || row_ >= kScrollBottom) {
      ScrollAtNewLine();
    } else {
      ++row_;
    }
  }
  void ScrollAtNewLine();
  void Fill();
  void WriteChar(uint8_t c, bool last_of_request);
  void Store(uint8_t c, bool last_of_request);
  void Scroll();
  // The display hears of every 32nd change only: it draws at most every few
  // milliseconds anyway, and Present brings it up to date before every wait.
  void Changed() {
    shown_ = false;
    if (++changes_ % 32 == 0) display_.Changed(grid_, cursor());
  }

  platform::Display& display_;
  Grid grid_{};
  int row_ = 1;
  int column_ = 1;
  bool pending_ = false;
  uint8_t attr_ = 7;
  bool shown_ = false;
  unsigned changes_ = 0;
  std::function<void()> break_action_;
};

}  // namespace console
