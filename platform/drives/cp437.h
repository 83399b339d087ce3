// The PC character set: the glyph of every character code as a Unicode code
// point, its UTF-8 form, and plain ASCII stand-ins for terminals without UTF-8;
// and the way back, from a Unicode character (typed, or in a host name) to
// its code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The glyph shown for a character code; code 0 shows as a blank.
char32_t Cp437Glyph(uint8_t code);

// Appends the UTF-8 bytes of the glyph of `code` to `out`.
void AppendGlyphUtf8(uint8_t code, std::string& out);

// Writes the UTF-8 bytes of the glyph of `code` into `out` (room for 3 bytes)
// and returns how many were written. Allocates nothing.
int GlyphUtf8(uint8_t code, char* out);

// A printable ASCII character that stands in for the glyph of `code`.
char AsciiStandIn(uint8_t code);

// The character code whose glyph is `c`, for typed characters and the
// characters of host names; none when the PC character set has no such glyph.
// ASCII, control characters included, maps to itself, and the glyphs of the
// control codes to those codes (U+263A to 1); the blank is 32, never 0.
std::optional<uint8_t> Cp437FromUnicode(char32_t c);

// The length (1 to 4) of the well-formed UTF-8 sequence at the start of `s`,
// with its character in `c`; 0 when `s` begins with none: an empty view, a
// byte that cannot lead, a sequence cut short, a longer form than the
// character needs, a surrogate, or a value past U+10FFFF.
size_t DecodeUtf8(std::string_view s, char32_t& c);

}  // namespace platform
