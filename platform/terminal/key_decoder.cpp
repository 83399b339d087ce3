#include "terminal/key_decoder.h"

#include <algorithm>
#include <string>

namespace platform {
namespace {

Key Scan(uint8_t s) {
  return Key{0, s};
}

// The scan code of "ESC [ n ~".
std::optional<Key> TildeKey(int n) {
  switch (n) {
    case 1:
    case 7:
      return Scan(scan::kHome);
    case 2:
      return Scan(scan::kInsert);
    case 3:
      return Scan(scan::kDelete);
    case 4:
    case 8:
      return Scan(scan::kEnd);
    case 5:
      return Scan(scan::kPageUp);
    case 6:
      return Scan(scan::kPageDown);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return Scan(static_cast<uint8_t>(scan::kF1 + n - 11));
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return Scan(static_cast<uint8_t>(scan::kF1 + 5 + n - 17));
    case 23:
      return Scan(scan::kF11);
    case 24:
      return Scan(scan::kF12);
    default:
      return std::nullopt;
  }
}

// The key of a final letter ("ESC [ A", "ESC O P", ...).
std::optional<Key> LetterKey(int c) {
  switch (c) {
    case 'A':
      return Scan(scan::kUp);
    case 'B':
      return Scan(scan::kDown);
    case 'C':
      return Scan(scan::kRight);
    case 'D':
      return Scan(scan::kLeft);
    case 'H':
      return Scan(scan::kHome);
    case 'F':
      return Scan(scan::kEnd);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return Scan(static_cast<uint8_t>(scan::kF1 + c - 'P'));
    default:
      return std::nullopt;
  }
}

}  // namespace

int KeyDecoder::Read() {
  if (!pending_.empty()) {
    int b = pending_.front();
    pending_.pop_front();
    return b;
  }
  return next_byte_();
}

int KeyDecoder::ReadInSequence() {
  for (;;) {
    int b = Read();
    if (b != 3) return b;
    SetBreakRequest();
  }
}

std::optional<Key> KeyDecoder::Next() {
  for (;;) {
    int b = Read();
    if (b < 0) return std::nullopt;
    switch (b) {
      case 3:
        SetBreakRequest();
        continue;
      case 13: {
        int n = Read();
        if (n >= 0 && n != 10) Unread(n);
        return Key{13, 0};
      }
      case 10:
        return Key{13, 0};
      case 127:
        return Key{8, 0};
      case 27: {
        int n = ReadInSequence();
        if (n != '[' && n != 'O') {
          if (n >= 0) Unread(n);
          return Key{27, 0};
        }
        std::string read(1, static_cast<char>(n));
        if (auto key = Escape(read)) return key;
        // Not a known sequence: the Esc key, then its other bytes as keys.
        for (auto c = read.rbegin(); c != read.rend(); ++c) Unread(static_cast<uint8_t>(*c));
        return Key{27, 0};
      }
      default:
        return Key{static_cast<uint8_t>(b), 0};
    }
  }
}

// After "ESC [" or "ESC O": parameters (digits and ';') and a final byte.
// `read` gathers the bytes taken, for a sequence that gives no key.
std::optional<Key> KeyDecoder::Escape(std::string& read) {
  std::string params;
  for (int i = 0; i < 16; ++i) {
    int c = ReadInSequence();
    if (c < 0) return std::nullopt;
    read.push_back(static_cast<char>(c));
    if ((c >= '0' && c <= '9') || c == ';') {
      params.push_back(static_cast<char>(c));
      continue;
    }
    if (c == '~') {
      // A number past 999 names no key; the digits after it are not added
      // (a stream may hold any number of them).
      int n = 0;
      for (char p : params) {
        if (p == ';') break;
        n = std::min(n * 10 + (p - '0'), 1000);
      }
      return TildeKey(n);
    }
    if (c >= 0x40 && c <= 0x7E) return LetterKey(c);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace platform
