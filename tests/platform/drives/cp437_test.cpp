#include "drives/cp437.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/safe_text.h"
#include "support/support.h"

namespace {

TEST(Cp437, GlyphsOfKnownCodes) {
  struct Case {
    uint8_t code;
    char32_t glyph;
    const char* utf8;
  } cases[] = {
      {0, U' ', " "},
      {1, U'\u263A', "\u263A"},
      {13, U'\u266A', "\u266A"},
      {65, U'A', "A"},
      {127, U'\u2302', "\u2302"},
      {130, U'\u00E9', "\u00E9"},
      {179, U'\u2502', "\u2502"},
      {219, U'\u2588', "\u2588"},
      {255, U'\u00A0', "\u00A0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::Cp437Glyph(c.code), c.glyph) << int(c.code);
    std::string s;
    platform::AppendGlyphUtf8(c.code, s);
    EXPECT_EQ(s, c.utf8) << int(c.code);
    char buf[3];
    EXPECT_EQ(std::string(buf, platform::GlyphUtf8(c.code, buf)), c.utf8);
  }
}

TEST(Cp437, EveryCodeHasItsOwnGlyphAndAPrintableStandIn) {
  std::set<char32_t> seen;
  for (int code = 1; code < 256; ++code) {
    char32_t g = platform::Cp437Glyph(static_cast<uint8_t>(code));
    EXPECT_TRUE(seen.insert(g).second) << code;
    char a = platform::AsciiStandIn(static_cast<uint8_t>(code));
    EXPECT_TRUE(a >= 32 && a < 127) << code;
    if (code >= 32 && code < 127) {
      EXPECT_EQ(a, code);
    }
  }
}

// The way back from a character to its code is the inverse of the glyphs.
TEST(Cp437, EveryGlyphLeadsBackToItsCode) {
  for (int code = 1; code < 256; ++code) {
    auto c = static_cast<uint8_t>(code);
    EXPECT_EQ(platform::Cp437FromUnicode(platform::Cp437Glyph(c)), c) << code;
  }
  for (char32_t c = 0; c < 128; ++c) EXPECT_EQ(platform::Cp437FromUnicode(c), c) << int(c);
  struct Case {
    char32_t c;
    std::optional<uint8_t> code;
  } cases[] = {
      {U' ', 32},      // the blank of code 0 is code 32's
      {U'\u263A', 1},  // the glyphs of control codes
      {U'\u2663', 5},
      {U'\u00A7', 21},
      {U'\u25BC', 31},
      {U'\u2302', 127},
      {U'\u00C9', 144},
      {U'\u2554', 201},
      {U'\u03A3', 228},
      {U'\u00A0', 255},
      {U'\u03B2', {}},  // beta: 225 is sharp s, whatever it looks like
      {U'\u00C0', {}},
      {U'\u20AC', {}},
      {U'\u0301', {}},
      {U'\u4E00', {}},
      {U'\uFFFD', {}},
      {U'\U0001F600', {}},
      {U'\U000100E9', {}},  // a plane above U+00E9
      {char32_t{0x110000}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::Cp437FromUnicode(c.c), c.code) << int(c.c);
}

TEST(Cp437, DecodesWellFormedUtf8Only) {
  struct Case {
    std::string bytes;
    size_t length;  // 0: not a well-formed sequence
    char32_t c;
  } cases[] = {
      {"", 0, 0},
      {"A", 1, U'A'},
      {std::string(1, '\0'), 1, 0},
      {"\x7f", 1, 0x7F},
      {"\xc2\x80", 2, 0x80},
      {"\xc3\xa9.txt", 2, U'\u00E9'},
      {"\xdf\xbf", 2, 0x7FF},
      {"\xe0\xa0\x80", 3, 0x800},
      {"\xed\x9f\xbf", 3, 0xD7FF},
      {"\xee\x80\x80", 3, 0xE000},
      {"\xef\xbf\xbf", 3, 0xFFFF},
      {"\xf0\x90\x80\x80", 4, 0x10000},
      {"\xf4\x8f\xbf\xbf", 4, 0x10FFFF},
      {"\x80", 0, 0},  // a continuation byte cannot lead
      {"\xbf", 0, 0},
      {"\xc0\xaf", 0, 0},          // "/" in two bytes
      {"\xc1\xbf", 0, 0},          // U+007F in two bytes
      {"\xe0\x9f\xbf", 0, 0},      // U+07FF in three bytes
      {"\xf0\x8f\xbf\xbf", 0, 0},  // U+FFFF in four bytes
      {"\xed\xa0\x80", 0, 0},      // surrogates
      {"\xed\xbf\xbf", 0, 0},
      {"\xf4\x90\x80\x80", 0, 0},  // past U+10FFFF
      {"\xf5\x80\x80\x80", 0, 0},
      {"\xf8\x88\x80\x80\x80", 0, 0},
      {"\xfe", 0, 0},
      {"\xff", 0, 0},
      {"\xc3", 0, 0},  // cut short
      {"\xe2\x82", 0, 0},
      {"\xf0\x9f\x98", 0, 0},
      {"\xc3\x41", 0, 0},  // a lead and no continuation
      {"\xe2\x82\xc3\xa9", 0, 0},
  };
  for (const Case& c : cases) {
    char32_t decoded = 0;
    EXPECT_EQ(platform::DecodeUtf8(c.bytes, decoded), c.length) << testing::PrintToString(c.bytes);
    if (c.length > 0) {
      EXPECT_EQ(decoded, c.c) << testing::PrintToString(c.bytes);
    }
  }
}

std::string Utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
  } else if (c < 0x10000) {
    s += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
          static_cast<char>(0x80 | (c & 0x3F))};
  } else {
    s += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
          static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
  }
  return s;
}

// The C library's converter to code page 437 (iconv, the command) as a second
// reader of every character, one a line: it gives the code the table gives,
// or nothing where the code page lacks the character. For codes 1 to 31 and
// 127 it knows the control characters only, not their glyphs: there the
// glyph is lacking to it and has its code here.
TEST(Cp437, TheCLibrarysConverterAgreesOnEveryCharacter) {
  std::vector<char32_t> characters;
  std::string lines;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c == U'\n' || (c >= 0xD800 && c < 0xE000)) continue;
    characters.push_back(c);
    lines += Utf8(c) + "\n";
  }
  support::RunResult r =
      support::Run("/usr/bin/iconv", {"-c", "-f", "UTF-8", "-t", "CP437"}, lines, ".");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.rows.size(), characters.size());
  int mapped = 0, glyphs_of_controls = 0;
  for (size_t i = 0; i < characters.size(); ++i) {
    char32_t c = characters[i];
    std::optional<uint8_t> code = platform::Cp437FromUnicode(c);
    bool control_glyph = code && c >= 128 && (*code < 32 || *code == 127);
    std::string expected = code && !control_glyph ? std::string(1, static_cast<char>(*code)) : "";
    EXPECT_EQ(r.rows[i], expected) << "U+" << std::hex << int(c);
    mapped += code ? 1 : 0;
    glyphs_of_controls += control_glyph ? 1 : 0;
  }
  EXPECT_EQ(mapped, 127 + 32 + 128);  // ASCII but the line feed, the control glyphs, the upper half
  EXPECT_EQ(glyphs_of_controls, 32);
}

}  // namespace

// What reaches the terminal outside the screen is safe: UTF-8 kept, a byte
// that is not UTF-8 shown as its code page glyph, and every control
// character escaped, raw or as UTF-8.
TEST(SafeText, ControlsAreEscapedAndCodePageBytesShown) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"disk7.img", "disk7.img"},
      {"Caf\u00e9 \u2500", "Caf\u00e9 \u2500"},
      {"CAF\x90.TXT", "CAF\u00c9.TXT"},  // code page 437
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"\x1b[2J", "\\x1b[2J"},
      {"a\rb\nc\td", "a\\rb\\nc\\td"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x7f", "\\x7f"},
      {"\x9b"
       "31m",
       "\u00a2"
       "31m"},  // a raw CSI byte is no UTF-8: its glyph
      {"\xc2\x9b"
       "31m",
       "\\x9b"
       "31m"},  // CSI as UTF-8 is a control
      {"\xc2\x85", "\\x85"},
      {"\xc2\xa0", "\xc2\xa0"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::SafeText(c.in), c.out) << c.in;
}
