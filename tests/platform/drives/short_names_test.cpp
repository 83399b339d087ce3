// Host names (UTF-8) in code page 437, and the short names made of them: a
// character the code page has becomes its code, upper-cased as DOS does; a
// character it lacks, and every byte that is not part of well-formed UTF-8,
// becomes "_".
#include "drives/short_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"

namespace {

TEST(ShortNames, HostCharactersBecomeCodePage437) {
  struct Case {
    std::string host;
    std::string in_cp437;
    bool lossless;
    std::string short_name;
  } cases[] = {
      // Accented letters take their upper case in the code page, or lose the accent.
      {"Caf\u00e9.txt", "Caf\x82.txt", true, "CAF\x90.TXT"},
      {"M\u00fcller.txt", "M\x81ller.txt", true, "M\x9aLLER.TXT"},
      {"se\u00f1or", "se\xa4or", true, "SE\xa5OR"},
      {"\u00c4rger.txt", "\x8erger.txt", true, "\x8eRGER.TXT"},
      {"na\u00efve.txt", "na\x8bve.txt", true, "NAIVE.TXT"},
      {"\u00e1rbol", "\xa0rbol", true, "ARBOL"},
      // Greek letters, box drawing, blocks and signs of the upper half.
      {"\u03a9mega", "\xeamega", true, "\xeaMEGA"},
      {"\u03c3\u03a3.txt", "\xe5\xe4.txt", true, "\xe5\xe4.TXT"},
      {"\u03b1\u03b2", "\xe0_", false, "\xe0_~1"},  // beta is lacking: 225 is sharp s
      {"\u2554\u2550\u2557.txt", "\xc9\xcd\xbb.txt", true, "\xc9\xcd\xbb.TXT"},
      {"\u2591\u2588", "\xb0\xdb", true, "\xb0\xdb"},
      {"\u00bd.txt", "\xab.txt", true, "\xab.TXT"},
      // Lacking: one "_" a character.
      {"\u65e5\u672c.txt", "__.txt", false, "__~1.TXT"},
      {"a\u20acb.txt", "a_b.txt", false, "A_B~1.TXT"},
      {"\U0001F600.txt", "_.txt", false, "_~1.TXT"},
      {"Cafe\u0301.txt", "Cafe_.txt", false, "CAFE_~1.TXT"},  // a combining accent
      {"a\U000E0041b", "a_b", false, "A_B~1"},                // a tag character
      // The glyphs of control codes are those codes, which no short name holds.
      {"\u263a.txt", "\x01.txt", true, "_~1.TXT"},
      {"\u00a7 3.txt", "\x15 3.txt", true, "_3~1.TXT"},
      {"\u2302", "\x7f", true, "_~1"},
      // Not UTF-8: one "_" a byte.
      {"\xff\xfe.txt", "__.txt", false, "__~1.TXT"},
      {"caf\xe9.txt", "caf_.txt", false, "CAF_~1.TXT"},           // Latin-1
      {"a\x80z", "a_z", false, "A_Z~1"},                          // a stray continuation byte
      {"abc\xc3", "abc_", false, "ABC_~1"},                       // cut short at the end
      {"\xe2\x82.txt", "__.txt", false, "__~1.TXT"},              // cut short before the dot
      {"\xc0\xaf.txt", "__.txt", false, "__~1.TXT"},              // "/" in two bytes
      {"\xe0\x80\xaf.txt", "___.txt", false, "___~1.TXT"},        // "/" in three bytes
      {"\xed\xa0\x80.txt", "___.txt", false, "___~1.TXT"},        // a surrogate
      {"\xed\xa0\xbd\xed\xb8\x80", "______", false, "______~1"},  // U+1F600 as two surrogates
      {"\xf4\x90\x80\x80", "____", false, "____~1"},              // past U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.host));
    bool lossless = !c.lossless;
    EXPECT_EQ(platform::HostNameInCp437(c.host, lossless), c.in_cp437);
    EXPECT_EQ(lossless, c.lossless);
    std::vector<platform::ShortName> names = platform::ShortNames({c.host});
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(platform::FullName(names[0].name, names[0].extension), c.short_name);
    EXPECT_EQ(names[0].host, c.host);
  }
  // Typed in any case, the code page name finds the entry.
  EXPECT_EQ(platform::ComponentName("caf\x82.txt"), "CAF\x90.TXT");
}

}  // namespace
