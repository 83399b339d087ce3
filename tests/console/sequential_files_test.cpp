#include "platform/drives.h"
#include "platform/files.h"

// Sequential text files: opening, writing whole lines, reading fields, the
// end of the data, deleting, and the host failures as error numbers.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "console/keyboard_files.h"
#include "support/support.h"

namespace {

using console::Text;
using support::FailureOf;
using support::ReadFile;
using support::WriteFile;

struct FilesTest : ::testing::Test {
  support::TempDir dir;
  support::FakeDisplay display;
  support::ScriptedKeyboard keys;
  platform::Drives drives;
  console::Screen screen{display};
  console::KeyboardFiles io{screen, keys, drives};

  int Open(const Text& name, const Text& mode, int number = 1) {
    return FailureOf([&] { io.OpenFile(name, mode, number, 128); });
  }
  // Every field of `name` until the end of the file, or the error that ends
  // the reading, as "E<n>". Each field is taken after the end of the file
  // has been looked for again, as a program does: it stays as it was read
  // until the next field is read.
  std::vector<std::string> Fields(const std::string& bytes) {
    WriteFile(dir / "IN.TXT", bytes);
    std::vector<std::string> got;
    EXPECT_EQ(Open("in.txt", "I", 7), 0);
    for (int i = 0; i < 10000 && io.AtEndOfFile(7) == console::kFalse; ++i) {
      console::TextView field;
      if (int e = FailureOf([&] { field = io.ReadField(7); })) {
        got.push_back("E" + std::to_string(e));
        break;
      }
      io.AtEndOfFile(7);
      got.push_back(Text(field));
    }
    io.CloseAllFiles();
    return got;
  }
};

TEST_F(FilesTest, OpenChecksModeNameAndNumber) {
  WriteFile(dir / "CAT.CAT", "x\r\n");
  EXPECT_EQ(Open("cat.cat", ""), 54);
  EXPECT_EQ(Open("cat.cat", "X"), 54);
  EXPECT_EQ(Open("", "I"), 64);
  EXPECT_EQ(Open("missing.txt", "I"), 53);
  EXPECT_EQ(Open("nodir\\x.txt", "I"), 76);
  EXPECT_EQ(Open("nodir/x.txt", "O"), 76);
  EXPECT_EQ(Open("Q:X.TXT", "I"), 53);
  EXPECT_EQ(Open("cat.cat", "input"), 0);
  EXPECT_EQ(Open("other.txt", "a"), 55);
  EXPECT_EQ(FailureOf([&] { io.WriteText(1, "x"); }), 54);
  EXPECT_EQ(FailureOf([&] { io.ReadField(2); }), 52);
  EXPECT_EQ(FailureOf([&] { io.WriteLineEnd(3); }), 52);
  EXPECT_EQ(FailureOf([&] { io.AtEndOfFile(3); }), 52);
  io.CloseAllFiles();
  EXPECT_EQ(Open("cat.cat", "A", 2), 0);
  EXPECT_EQ(FailureOf([&] { io.ReadField(2); }), 54);
  EXPECT_EQ(FailureOf([&] { io.AtEndOfFile(2); }), 54);
}

// Typed names: blanks at the end are not part of the name; a control code
// anywhere in it is a bad file name, not a name cut at that code.
TEST_F(FilesTest, TypedNamesLoseTrailingBlanksAndRefuseControlCodes) {
  struct Case {
    std::string typed;
    int error;
    const char* created;  // the host file made by an output open, or none
  } cases[] = {
      {"new.txt  ", 0, "NEW.TXT"},  {std::string("new\0.txt", 8), 64, nullptr},
      {"new\x01.txt", 64, nullptr}, {"new.txt\x1b", 64, nullptr},
      {"a b.txt", 0, "A B.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    std::filesystem::remove_all(dir / "out");
    std::filesystem::create_directory(dir / "out");
    EXPECT_EQ(Open("out\\" + c.typed, "O", 4), c.error);
    io.CloseAllFiles();
    std::vector<std::string> made;
    for (auto& e : std::filesystem::directory_iterator(dir / "out")) {
      made.push_back(e.path().filename().string());
    }
    EXPECT_EQ(made, c.created ? std::vector<std::string>{c.created} : std::vector<std::string>{});
  }
  WriteFile(dir / "IN.TXT", "x\r\n");
  EXPECT_EQ(Open("   ", "O", 5), 64);
  EXPECT_EQ(Open("in.txt \t", "I", 5), 64);
  EXPECT_EQ(Open("in.txt   ", "I", 5), 0);
}

TEST_F(FilesTest, OutputEmptiesAppendKeepsAndCreatesUpperCaseNames) {
  WriteFile(dir / "CAT.CAT", "OLD\r\n\x1a");
  WriteFile(dir / "OUT.TXT", "OLD\r\n");
  ASSERT_EQ(Open("cat.cat", "A", 1), 0);
  ASSERT_EQ(Open("out.txt", "O", 2), 0);
  ASSERT_EQ(Open("new.txt", "a", 3), 0);
  io.WriteText(1, "AB");
  io.WriteText(1, "C");
  io.WriteLineEnd(1);
  io.WriteLineEnd(2);
  io.WriteText(3, "Z");
  io.WriteLineEnd(3);
  // A line built in a kept buffer goes out whole, after what was written of
  // the line before it; the buffer keeps its text.
  console::TextBuffer built;
  built.Append("BUILT");
  io.WriteTextAndLineEnd(2, built);
  io.WriteText(2, "AFTER ");
  io.WriteTextAndLineEnd(2, built);
  EXPECT_EQ(built.view(), "BUILT");
  EXPECT_EQ(FailureOf([&] { io.WriteTextAndLineEnd(9, built); }), 52);
  io.CloseAllFiles();
  EXPECT_EQ(ReadFile(dir / "CAT.CAT"),
            "OLD\r\n\x1a"
            "ABC\r\n");
  EXPECT_EQ(ReadFile(dir / "OUT.TXT"), "\r\nBUILT\r\nAFTER BUILT\r\n");
  EXPECT_EQ(ReadFile(dir / "NEW.TXT"), "Z\r\n");
  EXPECT_FALSE(support::FileExists(dir / "new.txt"));
}

TEST_F(FilesTest, NamesMatchTheHostWithoutRegardToCase) {
  WriteFile(dir / "Mixed.Txt", "FROM MIXED\r\n");
  ::mkdir((dir / "Sub").c_str(), 0755);
  WriteFile(dir / "Sub/lower.txt", "FROM SUB\r\n");
  ASSERT_EQ(Open("MIXED.TXT", "I", 1), 0);
  EXPECT_EQ(io.ReadField(1), "FROM MIXED");
  ASSERT_EQ(Open("sub\\LOWER.txt", "I", 2), 0);
  EXPECT_EQ(io.ReadField(2), "FROM SUB");
  io.CloseAllFiles();
  ASSERT_EQ(Open("c:" + dir.path() + "/SUB/LOWER.TXT", "A", 3), 0);
  io.WriteText(3, "MORE");
  io.WriteLineEnd(3);
  io.CloseAllFiles();
  EXPECT_EQ(ReadFile(dir / "Sub/lower.txt"), "FROM SUB\r\nMORE\r\n");
}

TEST_F(FilesTest, ReadFieldRules) {
  struct Case {
    std::string bytes;
    std::vector<std::string> fields;
  } cases[] = {
      {"AB,CD\r\n  EF\r\n", {"AB", "CD", "EF"}},
      {"", {}},
      {"LAST", {"E62"}},
      {"ONE\r\nLAST", {"ONE", "E62"}},
      {"ONE\nTWO\rTHREE\r\n", {"ONE", "TWO", "THREE"}},
      {"A\n\rB\r\n", {"A", "B"}},
      {"A\r\n\r\nB\r\n", {"A", "", "B"}},
      {"A\n\n\nB\r\n", {"A", "B"}},
      {"   \r\n", {""}},
      {"\tTAB \r\n", {"\tTAB "}},
      {"\"A,B\" \"\t,C\r\n", {"A,B", "C"}},
      {"\"Q\"R\r\n", {"Q", "R"}},
      {"\"OPEN\r\n", {"E62"}},
      {"\"END\"", {"END"}},
      {"AB\x1a"
       "CD\r\n",
       {"E62"}},
      {"AB\r\n\x1a"
       "CD\r\n",
       {"AB"}},
      {std::string(300, 'x') + "\r\n", {std::string(255, 'x'), std::string(45, 'x')}},
      // A quoted field ends at 255 characters too; the rest is the next field.
      {"\"" + std::string(300, 'q') + "\"\r\n",
       {std::string(255, 'q'), std::string(45, 'q') + "\""}},
  };
  for (const Case& c : cases) EXPECT_EQ(Fields(c.bytes), c.fields) << c.bytes;
}

TEST_F(FilesTest, LongFilesAreReadAcrossBlocks) {
  std::string bytes, line(99, 'L');
  for (int i = 0; i < 2000; ++i) bytes += line + "," + std::to_string(i) + "\r\n";
  std::vector<std::string> fields = Fields(bytes);
  ASSERT_EQ(fields.size(), 4000u);
  EXPECT_EQ(fields[0], line);
  EXPECT_EQ(fields[3999], "1999");
}

// A field and its line end at every place around the end of the bytes read
// at a time (64 KiB), with each kind of line end: the field read is whole
// whichever side of the boundary its end and the bytes after it lie.
TEST_F(FilesTest, FieldsAcrossTheEndOfABlock) {
  std::string lines;
  for (int i = 0; i < 640; ++i) lines += std::string(99, 'A') + "\r\n";  // 64,640 bytes
  const std::string field = "TWENTY CHARACTERS !!";
  for (const char* end : {"\r\n", "\n\n\n", ",", "\r\n\n\n\n", "\n\r\n"}) {
    for (size_t pad = 850; pad <= 900; ++pad) {
      std::string bytes = lines;
      for (size_t left = pad; left > 0;) {
        size_t n = std::min<size_t>(left, 100);
        bytes += std::string(n, 'p') + "\r\n";
        left -= n;
      }
      bytes += field + end + "NEXT\r\n";
      std::vector<std::string> got = Fields(bytes);
      ASSERT_GE(got.size(), 3u);
      EXPECT_EQ(got[got.size() - 2], field) << pad << " " << end;
      EXPECT_EQ(got.back(), "NEXT") << pad << " " << end;
    }
  }
}

TEST_F(FilesTest, SameFileAsInputAndOutputIsRefused) {
  WriteFile(dir / "CAT.CAT", "KEEP\r\n");
  ASSERT_EQ(Open("cat.cat", "I", 1), 0);
  EXPECT_EQ(Open("./CAT.cat", "O", 2), 75);
  EXPECT_EQ(Open(dir.path() + "/cat.cat", "A", 3), 75);
  EXPECT_EQ(ReadFile(dir / "CAT.CAT"), "KEEP\r\n");
  EXPECT_EQ(Open("other.cat", "O", 2), 0);  // the number stayed free
}

TEST_F(FilesTest, HostFailuresMapToErrorNumbers) {
  ::mkdir((dir / "FOLDER").c_str(), 0755);
  EXPECT_EQ(Open("folder", "I"), 75);
  EXPECT_EQ(Open("folder", "O"), 75);
  WriteFile(dir / "RO.TXT", "x\r\n");
  ::chmod((dir / "RO.TXT").c_str(), 0444);
  for (const char* folder : {"NOSEARCH", "NOREAD"}) {
    ::mkdir((dir / folder).c_str(), 0755);
    WriteFile(dir / folder + "/A.TXT", "a\r\n");
  }
  WriteFile(dir / "NOREAD/lower.txt", "b\r\n");
  ::chmod((dir / "NOSEARCH").c_str(), 0644);
  ::chmod((dir / "NOREAD").c_str(), 0311);
  // Permissions do not hold for root: these run as an unprivileged user.
  struct Case {
    const char* what;
    std::function<int()> action;
    int error;
  } as_user[] = {
      {"append to a read-only file", [&] { return Open("ro.txt", "A"); }, 75},
      {"delete a read-only file", [&] { return FailureOf([&] { io.DeleteFiles("RO.TXT"); }); }, 75},
      {"read in a folder without search", [&] { return Open("nosearch\\a.txt", "I"); }, 75},
      {"write in a folder without search", [&] { return Open("nosearch\\b.txt", "O"); }, 75},
      {"read by its name in an unreadable folder", [&] { return Open("noread\\A.TXT", "I"); }, 0},
      {"read in another case in an unreadable folder",
       [&] { return Open("noread\\lower.txt", "I"); }, 75},
      {"write in an unreadable folder", [&] { return Open("noread\\NEW.TXT", "O"); }, 75},
  };
  for (const Case& c : as_user) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(support::AsNobody(dir.path(), c.action), c.error);
  }
  EXPECT_EQ(FailureOf([&] { io.DeleteFiles(""); }), 5);
  EXPECT_EQ(FailureOf([&] { io.DeleteFiles("FREE.SPC"); }), 53);
}

TEST_F(FilesTest, DeleteFilesTakesPatternsAndLeavesFolders) {
  for (const char* name : {"FREE.SPC", "A.SPC", "B.TXT", ".HIDDEN.SPC"}) {
    WriteFile(dir / name, "x");
  }
  ::mkdir((dir / "D.SPC").c_str(), 0755);
  io.DeleteFiles("*.spc");
  EXPECT_FALSE(support::FileExists(dir / "FREE.SPC"));
  EXPECT_FALSE(support::FileExists(dir / "A.SPC"));
  EXPECT_TRUE(support::FileExists(dir / "B.TXT"));
  EXPECT_TRUE(support::FileExists(dir / ".HIDDEN.SPC"));
  EXPECT_TRUE(support::FileExists(dir / "D.SPC"));
}

// A write that the file system cuts short leaves the file at its last whole
// line and is error 61; the earlier lines stay.
TEST_F(FilesTest, PartialWriteIsUndoneAndIsDiskFull) {
  ASSERT_EQ(Open("out.txt", "O", 2), 0);
  io.WriteText(2, "FIRST");
  io.WriteLineEnd(2);
  struct rlimit old_limit;
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old_limit;
  limit.rlim_cur = 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  io.WriteText(2, "SECOND LINE");
  int e = FailureOf([&] { io.WriteLineEnd(2); });
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(e, 61);
  io.CloseAllFiles();
  EXPECT_EQ(ReadFile(dir / "OUT.TXT"), "FIRST\r\n");
}

}  // namespace
