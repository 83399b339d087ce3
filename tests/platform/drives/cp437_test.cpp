#include "drives/cp437.h"

#include <gtest/gtest.h>

#include <set>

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
      EXPECT_EQ(platform::Cp437FromUnicode(g), code);
    }
  }
  EXPECT_EQ(platform::Cp437FromUnicode(U'\u00E9'), 130);
  EXPECT_EQ(platform::Cp437FromUnicode(U'\u4E00'), std::nullopt);
}

}  // namespace
