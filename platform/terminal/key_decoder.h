// Turns the bytes of a scripted key stream into PC keys: one byte one key,
// CR, LF and CR LF as Enter, 127 as Backspace, byte 3 as Ctrl+Break, and the
// xterm sequences of cursor and function keys.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>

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
  bool HasLookahead() const { return !pending_.empty(); }

 private:
  int Read();
  // The next byte inside a sequence: Ctrl+Break bytes are taken there too.
  int ReadInSequence();
  void Unread(int byte) { pending_.push_front(byte); }
  std::optional<Key> Escape(std::string& read);

  std::function<int()> next_byte_;
  std::deque<int> pending_;  // bytes read ahead, to be decoded next
};

}  // namespace platform
