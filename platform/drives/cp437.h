// The PC character set: the glyph of every character code as a Unicode code
// point, its UTF-8 form, and plain ASCII stand-ins for terminals without UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

// The character code whose glyph is `c`, for typed characters; none when the
// PC character set has no such glyph. Control characters map to themselves.
std::optional<uint8_t> Cp437FromUnicode(char32_t c);

}  // namespace platform
