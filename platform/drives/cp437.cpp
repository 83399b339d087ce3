#include "drives/cp437.h"

#include <algorithm>
#include <array>

#include "platform/safe_text.h"

namespace platform {
namespace {

// clang-format off
constexpr std::array<char16_t, 32> kLow = {
    u' ',    u'\u263A', u'\u263B', u'\u2665', u'\u2666', u'\u2663', u'\u2660', u'\u2022',
    u'\u25D8', u'\u25CB', u'\u25D9', u'\u2642', u'\u2640', u'\u266A', u'\u266B', u'\u263C',
    u'\u25BA', u'\u25C4', u'\u2195', u'\u203C', u'\u00B6', u'\u00A7', u'\u25AC', u'\u21A8',
    u'\u2191', u'\u2193', u'\u2192', u'\u2190', u'\u221F', u'\u2194', u'\u25B2', u'\u25BC',
};

// Indexed by code minus 128: code 0x9B is 155, so entry 27, U+00A2.
constexpr std::array<char16_t, 128> kHigh = {
    // 0x80
    u'\u00C7', u'\u00FC', u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7',
    u'\u00EA', u'\u00EB', u'\u00E8', u'\u00EF', u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5',
    // 0x90
    u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4', u'\u00F6', u'\u00F2', u'\u00FB', u'\u00F9',
    u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5', u'\u20A7', u'\u0192',
    // 0xA0
    u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA',
    u'\u00BF', u'\u2310', u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB',
    // 0xB0
    u'\u2591', u'\u2592', u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556',
    u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C', u'\u255B', u'\u2510',
    // 0xC0
    u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F',
    u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',
    // 0xD0
    u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B',
    u'\u256A', u'\u2518', u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580',
    // 0xE0
    u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0', u'\u03A3', u'\u03C3', u'\u00B5', u'\u03C4',
    u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6', u'\u03B5', u'\u2229',
    // 0xF0
    u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248',
    u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u'\u00A0',
};
// clang-format on

// Stand-ins for codes 128 to 255: letters lose their accents, lines become
// | - +, shades and blocks become #.
constexpr char kHighAscii[129] =
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--24!<>"
    "###|++++++|+++++"
    "++++-+++++++-+++"
    "+++++++++++#####"
    "aBGpSsutFTOdiFen"
    "=+><||/=o..Vn2# ";

constexpr char32_t Glyph(uint8_t code) {
  if (code < 32) return kLow[code];
  // Tested before the ASCII range below, which would otherwise return the control character 127
  // itself.
  if (code == 127) return U'\u2302';
  if (code < 128) return code;
  return kHigh[code - 128];
}

// The way back from a glyph to its code: the glyphs of the codes that are not
// printable ASCII (1 to 31, 127, and the upper half), sorted, built once at
// compile time. Code 0 is left out, its blank being code 32's.
struct GlyphCode {
  char32_t glyph;
  uint8_t code;
};

constexpr auto kByGlyph = [] {
  // The size must equal the number of codes the loop keeps. A spare entry would stay zero, sort to
  // the front and fail OneCodeAGlyph; one too few would stop the compile-time evaluation.
  std::array<GlyphCode, 31 + 1 + 128> pairs{};
  size_t n = 0;
  for (int code = 1; code < 256; ++code) {
    if (code >= 32 && code < 127) continue;
    pairs[n++] = {Glyph(static_cast<uint8_t>(code)), static_cast<uint8_t>(code)};
  }
  // Cp437FromUnicode searches by halves, so it depends on this order.
  std::sort(pairs.begin(), pairs.end(),
            [](const GlyphCode& a, const GlyphCode& b) { return a.glyph < b.glyph; });
  return pairs;
}();

// No two codes share a glyph, and none is an ASCII character, so that the
// way back is one code a glyph.
constexpr bool OneCodeAGlyph() {
  // The pairs are sorted, so the first glyph speaks for all of them, and equal glyphs would be
  // neighbours.
  if (kByGlyph[0].glyph < 128) return false;
  for (size_t i = 1; i < kByGlyph.size(); ++i) {
    if (kByGlyph[i - 1].glyph == kByGlyph[i].glyph) return false;
  }
  return true;
}
static_assert(OneCodeAGlyph());

}  // namespace

char32_t Cp437Glyph(uint8_t code) {
  return Glyph(code);
}

// Writes no terminating zero, so a caller must use the count returned. Three bytes are enough
// because every glyph fits in a char16_t. U+00C7 becomes C3 87, and U+2588 becomes E2 96 88.
int GlyphUtf8(uint8_t code, char* out) {
  char32_t c = Cp437Glyph(code);
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (c >> 12));
  out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (c & 0x3F));
  return 3;
}

void AppendGlyphUtf8(uint8_t code, std::string& out) {
  char buf[3];
  out.append(buf, static_cast<size_t>(GlyphUtf8(code, buf)));
}

char AsciiStandIn(uint8_t code) {
  if (code >= 32 && code < 127) return static_cast<char>(code);
  // Must come before the control codes, whose default would show code 0 as a star.
  if (code == 0) return ' ';
  if (code < 32) {
    switch (code) {
      case 24:
        return '^';
      case 25:
        return 'v';
      case 26:
      case 16:
        return '>';
      case 27:
      case 17:
        return '<';
      case 30:
        return '^';
      case 31:
        return 'v';
      default:
        return '*';
    }
  }
  if (code == 127) return '^';
  // Code 0xC4 is 196, so entry 68, a "-" for the horizontal line.
  return kHighAscii[code - 128];
}

std::optional<uint8_t> Cp437FromUnicode(char32_t c) {
  if (c < 128) return static_cast<uint8_t>(c);
  auto it = std::lower_bound(kByGlyph.begin(), kByGlyph.end(), c,
                             [](const GlyphCode& p, char32_t glyph) { return p.glyph < glyph; });
  // The search stops at the first glyph not below `c`, which may be a neighbour: U+00C8 lands on
  // U+00C9 and so has no code.
  if (it == kByGlyph.end() || it->glyph != c) return std::nullopt;
  return it->code;
}

// `c` is set on success alone; after a 0 it keeps its old value.
size_t DecodeUtf8(std::string_view s, char32_t& c) {
  if (s.empty()) return 0;
  auto lead = static_cast<uint8_t>(s[0]);
  if (lead < 0x80) {
    c = lead;
    return 1;
  }
  // A continuation byte (0x80 to 0xBF) gets length 0 here, for it cannot lead.
  size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (n == 0 || lead >= 0xF8 || s.size() < n) return 0;
  // Keeps the lead byte's payload: 5 bits for two bytes, 4 for three, 3 for four.
  char32_t value = lead & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    auto next = static_cast<uint8_t>(s[k]);
    if ((next & 0xC0) != 0x80) return 0;
    value = value << 6 | (next & 0x3F);
  }
  // The least character of each length: one below it has a longer form than it needs.
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // C0 80 decodes to 0, below the least two-byte value 0x80, and is refused.
  if (value < kLeast[n] || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) return 0;
  c = value;
  return n;
}

}  // namespace platform

namespace platform {

std::string SafeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto escape = [&out](char32_t c) {
    static constexpr char kHex[] = "0123456789abcdef";
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    }
  };
  for (size_t at = 0; at < text.size();) {
    // A run of printable ASCII, as most of a message is, goes as it is.
    size_t plain = at;
    while (plain < text.size() && text[plain] >= 0x20 && text[plain] < 0x7F) ++plain;
    if (plain > at) {
      out.append(text.substr(at, plain - at));
      at = plain;
      continue;
    }
    char32_t c = 0;
    size_t n = DecodeUtf8(text.substr(at), c);
    if (n == 0) {  // not UTF-8: a byte of the code page
      AppendGlyphUtf8(static_cast<uint8_t>(text[at]), out);
      ++at;
      continue;
    }
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
      escape(c);
    } else {
      out.append(text.substr(at, n));
    }
    at += n;
  }
  return out;
}

}  // namespace platform

namespace platform {

std::string HostNameInCodePage(std::string_view name) {
  std::string out;
  while (!name.empty()) {
    char32_t c;
    size_t n = DecodeUtf8(name, c);
    std::optional<uint8_t> code = n > 0 ? Cp437FromUnicode(c) : std::nullopt;
    // A control character is not part of a name the user would type.
    out.push_back(code && *code >= 32 ? static_cast<char>(*code) : '_');
    name.remove_prefix(n > 0 ? n : 1);
  }
  return out;
}

}  // namespace platform
