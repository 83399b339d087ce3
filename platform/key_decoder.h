// Turns the bytes of a scripted key stream into PC keys: one byte one key,
// CR, LF and CR LF as Enter, 127 as Backspace, byte 3 as Ctrl+Break, and the
// xterm sequences of cursor and function keys.
#pragma once

#include <functional>
#include <optional>

#include "platform/machine.h"

namespace platform {

class KeyDecoder {
 public:
  // `next_byte` gives the next byte of the stream, or -1 at its end.
  explicit KeyDecoder(std::function<int()> next_byte) : next_byte_(std::move(next_byte)) {}

  // The next key; none at the end of the stream. A Ctrl+Break byte sets the
  // break request and is passed over.
  std::optional<Key> Next();

  // True when a byte has been read ahead and not yet decoded.
  bool HasLookahead() const { return lookahead_ >= 0; }

 private:
  int Read();
  void Unread(int byte) { lookahead_ = byte; }
  std::optional<Key> Escape();

  std::function<int()> next_byte_;
  int lookahead_ = -1;
};

}  // namespace platform
