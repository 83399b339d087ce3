// What the PC gives a program to talk to its user: the text display that
// shows the 80 x 25 cell grid, the keyboard that delivers PC key codes, and
// the Ctrl+Break request.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace platform {

constexpr int kRows = 25;
constexpr int kColumns = 80;

// One character cell: the character code and its colour attribute
// (bits 0-3 foreground, 4-6 background, 7 blinking).
struct Cell {
  uint8_t code = 32;
  uint8_t attr = 7;
  bool operator==(const Cell&) const = default;
};

using Grid = std::array<Cell, kRows * kColumns>;

inline Cell& At(Grid& g, int row, int column) {
  return g[static_cast<size_t>((row - 1) * kColumns + (column - 1))];
}
inline const Cell& At(const Grid& g, int row, int column) {
  return g[static_cast<size_t>((row - 1) * kColumns + (column - 1))];
}

struct CursorPosition {
  int row = 1;
  int column = 1;
};

// Shows the grid to the user. The drawing may lag behind the grid while the
// program computes (`Changed`), but `Show` brings it up to date at once.
class Display {
 public:
  virtual ~Display() = default;
  virtual void Changed(const Grid& grid, CursorPosition cursor) = 0;
  virtual void Show(const Grid& grid, CursorPosition cursor) = 0;
  virtual void Beep() = 0;
};

// A key as the PC keyboard gives it: a character code, or code 0 and the scan
// code for a key without a character.
struct Key {
  uint8_t code = 0;
  uint8_t scan = 0;
  bool operator==(const Key&) const = default;
};

namespace scan {
constexpr uint8_t kF1 = 59, kF10 = 68, kF11 = 133, kF12 = 134;
constexpr uint8_t kHome = 71, kUp = 72, kPageUp = 73, kLeft = 75, kRight = 77;
constexpr uint8_t kEnd = 79, kDown = 80, kPageDown = 81, kInsert = 82, kDelete = 83;
}  // namespace scan

enum class KeyStatus {
  kKey,    // a key was taken
  kNone,   // no key is waiting (polling only)
  kEnded,  // no key is waiting and none will ever come (end of input)
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  virtual KeyStatus WaitKey(Key& key) = 0;
  virtual KeyStatus PollKey(Key& key) = 0;
  virtual void DiscardWaiting() = 0;
};

// The Ctrl+Break request: set at any moment by the Ctrl+Break key (which
// never reaches the program as a key), taken by the console layer.
void SetBreakRequest();
bool TakeBreakRequest();
// Whether a request waits, left for the console layer to take: long work
// below it (decoding a track) looks at it to end early, and notes that it
// did, so that the failure it then ends with ends the program as the break
// does (taken once).
bool BreakPending();
void NoteEndedByBreak();
bool TakeEndedByBreak();

}  // namespace platform
