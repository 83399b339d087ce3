// The 80 x 25 text screen: the cell grid with colour attributes, the cursor
// with its pending-scroll state, and the one character writer through which
// every output to the screen goes.
#pragma once

#include <cstddef>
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
  [[gnu::always_inline]] void PrintText(TextView text, Location = Location::current()) {
    if (platform::TakeBreakRequest()) [[unlikely]]
      OnBreakRequest();
    if (!StoreInRow(text)) PrintTextWithFit(text);
  }
  [[gnu::always_inline]] void EndLine() {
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
  // character writer takes. The characters are stored eight at a time as
  // they are checked: those stored before a character below 32 is met are
  // the ones the character writer then stores in the same cells.
  [[gnu::always_inline]] bool StoreInRow(TextView text) {
    size_t n = text.size();
    if (n == 0 || pending_ || column_ + static_cast<int>(n) > platform::kColumns) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    platform::Cell* cell = &platform::At(grid_, row_, column_);
    const uint8_t attr = attr_;
    size_t i = 0;
#if defined(__SSE2__)
    static_assert(sizeof(platform::Cell) == 2 && offsetof(platform::Cell, code) == 0);
    const __m128i attrs = _mm_set1_epi8(static_cast<char>(attr));
    for (; i + 8 <= n; i += 8) {
      if (!StoreEight(p + i, cell + i, attrs)) return false;
    }
    // The last few of a text of 8 or more: the last 8, some of them stored
    // a second time.
    if (i < n && n >= 8) {
      if (!StoreEight(p + n - 8, cell + n - 8, attrs)) return false;
      i = n;
    }
#endif
    for (; i < n; ++i) {
      if (p[i] < 32) return false;
      cell[i] = {p[i], attr};
    }
    column_ += static_cast<int>(n);
    Changed();
    return true;
  }
#if defined(__SSE2__)
  // Eight printable codes to their cells in the colour `attrs`; false, with
  // nothing stored, if one of them is below 32.
  [[gnu::always_inline]] static bool StoreEight(const uint8_t* codes, platform::Cell* cells,
                                                __m128i attrs) {
    __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(codes));
    // A code of 31 or less is 0 once 31 is taken from it (saturating).
    __m128i control = _mm_cmpeq_epi8(_mm_subs_epu8(eight, _mm_set1_epi8(31)), _mm_setzero_si128());
    if (_mm_movemask_epi8(control) & 0xFF) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cells), _mm_unpacklo_epi8(eight, attrs));
    return true;
  }
#endif
  void OnBreakRequest();
  void PrintTextWithFit(TextView text);
  void NewLine() {
    column_ = 1;
    if (pending_ || row_ >= kScrollBottom) {
      ScrollOnLastRow();
    } else {
      ++row_;
    }
  }
  void ScrollOnLastRow();
  void Fill();
  void WriteChar(uint8_t c, bool last_of_request);
  void Store(uint8_t c, bool last_of_request);
  void Scroll();
  // The display hears of every 32nd change only: it draws at most every few
  // milliseconds anyway, and Present brings it up to date before every wait.
  void Changed() {
    shown_ = false;
    if (++changes_ % 32 == 0) [[unlikely]]
      display_.Changed(grid_, cursor());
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
