/*
 * Checks, one table per function, how a DOS path splits into its parts and how a wildcard pattern
 * matches a name and extension held apart.
 */
#include <gtest/gtest.h>

#include "platform/files.h"

namespace {

TEST(DosPath, Parse) {
  struct Case {
    std::string text;
    // Upper-cased, so b: gives 'B'; 0 when the text names no drive.
    char drive;
    bool absolute;
    // Padding blanks stay: "DOCS    " is not trimmed by the parser.
    std::vector<std::string> directories;
    // Empty when the text ends at the drive or a separator.
    std::string last;
  } cases[] = {
      {"cat.cat", 0, false, {}, "cat.cat"},
      {"B:", 'B', false, {}, ""},
      {"b:\\", 'B', true, {}, ""},
      {"B:\\DOCS    \\*.*", 'B', true, {"DOCS    "}, "*.*"},
      {"/tmp/x/y.txt", 0, true, {"tmp", "x"}, "y.txt"},
      {"c:sub\\f", 'C', false, {"sub"}, "f"},
  };
  for (const Case& c : cases) {
    platform::DosPath p = platform::ParseDosPath(c.text);
    EXPECT_EQ(p.drive, c.drive) << c.text;
    EXPECT_EQ(p.absolute, c.absolute) << c.text;
    EXPECT_EQ(p.directories, c.directories) << c.text;
    EXPECT_EQ(p.last, c.last) << c.text;
  }
}

// A star takes the rest of its field, so A*Z.* matches ABC.X though it has no Z. Without a dot the
// extension must be empty: * finds A, not A.TXT.
TEST(DosPath, Patterns) {
  struct Case {
    std::string pattern, name, extension;
    bool matches;
  } cases[] = {
      {"*.*", "README", "", true},
      {"*.*", "A", "TXT", true},
      {"*", "A", "TXT", false},
      {"*", "A", "", true},
      {"FREE.SPC", "FREE", "SPC", true},
      {"free.spc", "FREE", "SPC", true},
      {"FREE.SPC", "FREE", "SP", false},
      {"A?C.T*", "ABC", "TXT", true},
      {"A?C.T*", "AC", "TXT", false},
      {"A*Z.*", "ABC", "X", true},
      {"*.", "NOEXT", "", true},
      {"*.", "X", "E", false},
      {"????????.???", "ABCDEFGH", "IJK", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::MatchesDosPattern(c.pattern, c.name, c.extension), c.matches)
        << c.pattern << " " << c.name << "." << c.extension;
  }
}

}  // namespace
