// The converter run as a program, headless: keys from standard input, the
// last screen on standard output.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "support/images.h"
#include "support/support.h"

namespace {

using support::ReadFile;
using support::WriteFile;

// Runs the converter as a separate program in a temporary folder and judges it by what it leaves
// behind: exit status, last screen, standard error and files. A test writes a catalogue, passes
// the answers to the two file name prompts as standard input, and compares the results with text
// worked out by hand. The tables of cases run one after another in one folder, so files left by
// one case are still there for the next unless the loop removes them.
struct ConverterTest : ::testing::Test {
  support::TempDir dir;
  std::string korvel = support::ProgramPath("KORVEL");

  // The answers must name the catalogue as CAT.CAT in some mix of cases, because the input is
  // stored under that name in the folder the program runs in. Two lines of answers serve the two
  // prompts, input first.
  support::RunResult Convert(const std::string& input_bytes, const std::string& answers) {
    WriteFile(dir / "CAT.CAT", input_bytes);
    return support::Run(korvel, {}, answers, dir.path());
  }
  // Gives each line the CR LF end that the program reads and writes, the last line included.
  static std::string Lines(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\r\n";
    return s;
  }
};

// An output line is 35 characters: the first 12 of the field, dashes and the field's middle
// filling 16, two blanks, then the last 5. For `root`, 18 - 12 - 5 leaves a middle of 1, so 15
// dashes; for `sub` the middle is 9, so 7 dashes. The other lines are edge cases: 16 characters,
// an empty line and a blank line give no output, leading blanks are dropped, and a comma ends the
// field. Eight input lines thus give five output lines.
TEST_F(ConverterTest, WholeRunScreenAndOutput) {
  std::string root = "README     .\\00001";         // name field, "\", disk number
  std::string sub = "A       .TXT\\DOCS    00001";  // 26 characters
  ASSERT_EQ(root.size(), 18u);
  ASSERT_EQ(sub.size(), 26u);
  std::string h = "HHHHHHHHHHHH", t = "TTTT ";
  support::RunResult r = Convert(Lines({root, sub, h + t, std::string(16, 'x'), "",
                                        "   " + h + "MMMMMMMMMMMMMMMM" + t, "   ", h + t + ",abc"}),
                                 "cat.cat\nout.cat\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "OUT.CAT"),
            Lines({"README     .---------------\\  00001", "A       .TXT-------\\DOCS      00001",
                   h + std::string(16, '-') + "  " + t, h + "MMMMMMMMMMMMMMMM  " + t,
                   h + std::string(16, '-') + "  " + t}));
  ASSERT_EQ(r.rows.size(), 25u);
  // Rows not set here must come back empty, so stray text anywhere on the 25 rows fails the test.
  std::vector<std::string> want(25);
  want[0] = "35 KORVEL            A PROGRAM TO EXTRACT THE FIRST 12 CHARACTERS";
  want[1] = " OF A STRING, COMBINE IT WITH THE LAST 4 CHARACTERS OF THAT";
  want[2] = " STRING, THEN ADD ENOUGH DOTS TO FORM A 35 CHARACTER STRING";
  want[5] = "               PATH, NAME AND EXTENSION OF INPUT FILE? cat.cat";
  want[8] = "               PATH, NAME AND EXTENSION OF OUTPUT FILE? out.cat";
  want[22] = std::string(34, ' ') + "WORKING !";
  EXPECT_EQ(r.rows, want);
}

// Row 22 is where a run with lines to convert shows its progress text. The output must exist even
// though nothing was written to it.
TEST_F(ConverterTest, EmptyInputGivesEmptyOutputAndNoProgress) {
  support::RunResult r = Convert("", "CAT.CAT\nempty.txt\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(support::FileExists(dir / "EMPTY.TXT"));
  EXPECT_EQ(ReadFile(dir / "EMPTY.TXT"), "");
  EXPECT_EQ(r.rows.at(22), "");
}

// The error row stands on the row after the cursor; `rows` is the screen.
std::string ErrorRow(const support::RunResult& r) {
  for (const auto& row : r.rows) {
    // With a start position of 0, rfind matches only at the beginning of the row, so "Error"
    // further along a row is not taken. When no row matches, the empty result fails the callers'
    // patterns.
    if (row.rfind("Error", 0) == 0) return row;
  }
  return "";
}

// In the case of 34 characters the middle is 34 - 12 - 5 = 17, which leaves 16 - 17 = -1 dashes
// and so error 5. The line before it has already been converted and must stay in the output, while
// the good line after it is not reached.
TEST_F(ConverterTest, Failures) {
  // 17 characters, 12 + 5, is the shortest field that gives a line; its middle is empty, so it
  // gets the full 16 dashes.
  std::string ok = std::string(17, 'a');
  struct Case {
    std::string name;
    std::string input;  // the catalogue; "-" for none
    std::string answers;
    int status;
    std::string output;  // OUT.TXT afterwards; "-" when it must not exist
  } cases[] = {
      {"field of 34", "A\r\n" + ok + "\r\n" + std::string(34, 'b') + "\r\n" + ok + "\r\n",
       "cat.cat\nout.txt\n", 5, "aaaaaaaaaaaa----------------  aaaaa\r\n"},
      {"last line without end", ok + "\r\n" + ok, "cat.cat\nout.txt\n", 62,
       "aaaaaaaaaaaa----------------  aaaaa\r\n"},
      {"missing input", "-", "none.cat\nout.txt\n", 53, "-"},
      {"empty input answer", "", "\nout.txt\n", 64, "-"},
      {"input in a missing folder", "", "nodir\\cat.cat\nout.txt\n", 76, "-"},
      {"empty output answer", ok + "\r\n", "cat.cat\n\n", 64, "-"},
      {"output in a missing folder", ok + "\r\n", "cat.cat\nnodir/out.txt\n", 76, "-"},
      {"end of input at the prompt", "", "cat.cat\n", 130, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files go first, or an output left by an earlier case would break the check that none
    // was made, and an old catalogue would stand in for a missing one.
    std::remove((dir / "OUT.TXT").c_str());
    std::remove((dir / "CAT.CAT").c_str());
    if (c.input != "-") WriteFile(dir / "CAT.CAT", c.input);
    support::RunResult r = support::Run(korvel, {}, c.answers, dir.path());
    EXPECT_EQ(r.status, c.status);
    if (c.output == "-") {
      EXPECT_FALSE(support::FileExists(dir / "OUT.TXT"));
    } else {
      EXPECT_EQ(ReadFile(dir / "OUT.TXT"), c.output);
    }
    // Status 130 marks a run that was ended, not a numbered error, so no error row is looked for.
    if (c.status != 130) {
      EXPECT_TRUE(std::regex_match(
          ErrorRow(r), std::regex("Error " + std::to_string(c.status) + "  at pgm-ctr: [0-9]+")))
          << ErrorRow(r);
    }
    if (c.input != "-") {
      EXPECT_EQ(ReadFile(dir / "CAT.CAT"), c.input);
    }
  }
}

// The second answer differs from the first in case and path but leads to the same file. The
// refusal has to come before the output is opened for writing, since that would empty the
// catalogue.
TEST_F(ConverterTest, SameFileAsOutputLeavesTheCatalogueUnchanged) {
  std::string catalogue = std::string(20, 'z') + "\r\n";
  support::RunResult r = Convert(catalogue, "cat.cat\n./Cat.Cat\n");
  EXPECT_EQ(r.status, 75);
  EXPECT_EQ(ReadFile(dir / "CAT.CAT"), catalogue);
}

// The file behind drive B: is never an output, however it is named.
TEST_F(ConverterTest, DiskFilesAreNeverAnOutput) {
  support::MakeImage(dir / "d.img", "160");
  std::string image = ReadFile(dir / "d.img");
  WriteFile(dir / "CAT.CAT", std::string(20, 'z') + "\r\n");
  ::symlink("d.img", (dir / "LINK.CAT").c_str());
  ::mkdir((dir / "SUB").c_str(), 0755);
  // The explicit std::string keeps the braced list to one element type, which the loop needs to
  // deduce it. The names reach the image by another case, a full path, a link and a detour through
  // SUB, which must exist for that.
  for (const std::string& output : {std::string("d.img"), std::string("./D.IMG"), dir / "d.img",
                                    std::string("link.cat"), std::string("sub\\..\\d.IMG")}) {
    SCOPED_TRACE(output);
    support::RunResult r =
        support::Run(korvel, {"--disk", dir / "d.img"}, "cat.cat\n" + output + "\n", dir.path());
    EXPECT_EQ(r.status, 75);
    EXPECT_TRUE(std::regex_match(ErrorRow(r), std::regex("Error 75  at pgm-ctr: [0-9]+")));
    EXPECT_EQ(ReadFile(dir / "d.img"), image);
  }
}

// A folder given as a disk is only ever read, through drive B: and through
// the current folder alike: an output inside it is error 70, by whatever
// path the folder or the output is named (its real path, a bind mount of it,
// a link to it), as root and as an unprivileged user (the bind mount made
// beforehand by root). Run by a normal user, who cannot make a bind mount,
// the suite has the cases without one.
TEST_F(ConverterTest, NoOutputInsideAFolderDisk) {
  // Only root may make the mount, so this also decides below which cases are run.
  const bool mounts = ::geteuid() == 0;
  std::string fdir = dir / "fdir", bound = dir / "bound", link = dir / "link";
  std::filesystem::create_directories(fdir + "/sub");
  WriteFile(fdir + "/CAT.CAT", std::string(20, 'z') + "\r\n");
  if (mounts) {
    // A mount namespace of the test's own: the bind mount goes with it.
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
    // Making the mounts private stops the bind mount from spreading back to the namespace the test
    // came from. It has to follow unshare, or it would change the system's own mounts.
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    std::filesystem::create_directory(bound);
    // Resolving links does not turn `bound` into `fdir`: both are real paths to one directory, so
    // comparing path names alone cannot show that they are the same.
    ASSERT_EQ(::mount(fdir.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr), 0);
  }
  // The target is relative to the folder the link lies in, so it holds from whichever current
  // folder a case uses.
  ASSERT_EQ(::symlink("fdir", link.c_str()), 0);
  // The runs as another user need a program that user can reach, and the build folder may be
  // closed to it. Only this test's fixture object is changed.
  std::filesystem::copy_file(korvel, dir / "korvel");
  korvel = dir / "korvel";
  struct Case {
    std::string given, cwd, output;
    int status;
  } cases[] = {
      {"fdir", dir.path(), "fdir\\out.cat", 70},
      {"fdir", dir.path(), "link\\sub\\out.cat", 70},
      {bound, dir.path(), "fdir\\sub\\out.cat", 70},
      {fdir, bound + "/sub", "out.cat", 70},
      {link, dir.path(), "bound\\out.cat", 70},
      {dir / "link/sub/..", fdir, "..\\bound\\out.cat", 70},
      {"fdir", dir.path(), "out.cat", 0},
  };
  for (const Case& c : cases) {
    // A case may depend on the mount through the disk, the current folder or the output, so all
    // three are looked at.
    bool of_the_mount = c.given.starts_with(bound) || c.cwd.starts_with(bound) ||
                        c.output.find("bound") != std::string::npos;
    if (of_the_mount && !mounts) continue;
    SCOPED_TRACE(c.given + " from " + c.cwd + ": " + c.output);
    for (bool as_root : {true, false}) {
      SCOPED_TRACE(as_root ? "as root" : "as an unprivileged user");
      // The last case succeeds, so its first pass leaves an OUT.CAT that would make the existence
      // check of the second pass meaningless.
      std::filesystem::remove(dir / "OUT.CAT");
      // Only the status is returned from a run, so its standard error travels through a file that
      // is read back below.
      auto run = [&] {
        support::RunResult r =
            support::Run(korvel, {"--disk", c.given}, "b:\\cat.cat\n" + c.output + "\n", c.cwd);
        WriteFile(dir / "err.txt", r.err);
        return r.status;
      };
      EXPECT_EQ(as_root ? run() : support::AsNobody(dir.path(), run), c.status);
      std::string upper = c.output;
      // The message shows the output's name in upper case. The cast matters because toupper is
      // undefined for negative char values.
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_EQ(ReadFile(dir / "err.txt"),
                c.status ? "korvel: error 70 (the disk is write-protected): " + upper + "\n" : "");
      // CAT.CAT and sub are the two entries, so a file created at any depth would raise the count.
      EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(fdir),
                              std::filesystem::recursive_directory_iterator()),
                2);
      EXPECT_EQ(support::FileExists(dir / "OUT.CAT"), c.status == 0);
    }
  }
  // A folder cannot be removed while something is mounted on it, so the mount goes before the test
  // folder does.
  if (mounts) ::umount(bound.c_str());
}

// A file-size limit is a full disk: error 61 with whole lines in the output
// and the last screen shown, not an end by SIGXFSZ in mid-line.
TEST_F(ConverterTest, FileSizeLimitIsDiskFull) {
  std::string catalogue;
  // Each 22 character line has a middle of 5, giving 11 dashes and 37 bytes of output with the
  // line end. All 2000 lines would need 74000 bytes, well past the limit.
  for (int i = 0; i < 2000; ++i)
    catalogue += "ABCDEFGHIJKL\\    " + std::to_string(10000 + i) + "\r\n";
  WriteFile(dir / "CAT.CAT", catalogue);
  // The argument after the script becomes $0, which avoids quoting the path inside it. With exec
  // the program takes the shell's place, keeping the limit and giving its own exit status.
  support::RunResult r = support::Run("/bin/sh", {"-c", "ulimit -f 20; exec \"$0\"", korvel},
                                      "cat.cat\nout.cat\n", dir.path());
  EXPECT_EQ(r.status, 61);
  EXPECT_TRUE(std::regex_match(ErrorRow(r), std::regex("Error 61  at pgm-ctr: [0-9]+")));
  std::string out = ReadFile(dir / "OUT.CAT");
  ASSERT_GT(out.size(), 0u);
  // In blocks of 512 bytes the limit is 10240 bytes, which is 276 lines of 37 and 28 bytes over. A
  // file simply filled to the limit would therefore leave a remainder here.
  EXPECT_EQ(out.size() % 37, 0u);
  EXPECT_EQ(out.substr(0, 37), "ABCDEFGHIJKL-----------\\      10000\r\n");
  EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
}

TEST_F(ConverterTest, BreakDuringTheDialogEndsWithStatus130) {
  support::RunResult r = Convert("", "ca\x03t.cat\nout.txt\n");
  // Ctrl+C is taken at the next print: the output prompt.
  EXPECT_EQ(r.status, 130);
  EXPECT_FALSE(support::FileExists(dir / "OUT.TXT"));
  // The byte for Ctrl+C does not become part of the name, and the letters after it are still read
  // and shown. The empty row 8 shows that the second prompt was not printed.
  EXPECT_EQ(r.rows.at(5), "               PATH, NAME AND EXTENSION OF INPUT FILE? cat.cat");
  EXPECT_EQ(r.rows.at(8), "");
}

// Accepted disks are recognised by status 130: the run gets as far as the dialog, where the single
// answer leaves the second prompt without keys. Rejected arguments end with status 2 before any
// screen is drawn.
TEST_F(ConverterTest, CommandLine) {
  support::MakeImage(dir / "d.img", "160", {"echo hi >x; mcopy IMG x ::A.TXT"});
  WriteFile(dir / "bad.img", std::string(2048, 'x'));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_starts, err_holds;
  } cases[] = {
      {{"--help"}, 0, "Usage: korvel", ""},
      {{"-h"}, 0, "Usage: korvel", ""},
      {{"--version"}, 0, "korvel " PROGRAM_VERSION "\n", ""},
      {{"-V"}, 0, "korvel " PROGRAM_VERSION "\n", ""},
      {{"-x"}, 2, "", "korvel: unknown option '-x'"},
      {{"--disk"}, 2, "", "korvel: --disk needs the path of a disk"},
      {{"--disk="}, 2, "", "korvel: --disk needs the path of a disk"},
      {{"cat.cat"}, 2, "", "korvel: disk 'cat.cat' does not exist"},
      {{"bad.img"}, 2, "", "korvel: disk 'bad.img' is not a disk image that can be read"},
      {{"--", "-h"}, 2, "", "korvel: disk '-h' does not exist"},
      // Disks given as arguments, with --disk=PATH, or after "--".
      {{"d.img"}, 130, "", "korvel: ended at the end of its input"},
      {{"--disk=d.img"}, 130, "", "korvel: ended at the end of its input"},
      {{"--", "d.img"}, 130, "", "korvel: ended at the end of its input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    support::RunResult r = support::Run(korvel, c.args, "b:\\a.txt\n", dir.path());
    EXPECT_EQ(r.status, c.status);
    // Only the beginning is compared, so the usage text can grow without changing this table.
    EXPECT_EQ(r.out.substr(0, c.out_starts.size()), c.out_starts);
    EXPECT_NE(r.err.find(c.err_holds), std::string::npos) << r.err;
    if (c.status == 2) {
      EXPECT_EQ(r.out, "");
      // Counting line ends holds the complaint to a single line, with no usage text after it.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    }
  }
}

// After the terminal is given back, one line on standard error says how the
// run ended: the error, its meaning and on which file or disk.
TEST_F(ConverterTest, EndsAreExplainedOnStandardError) {
  support::MakeImage(dir / "d.img", "160", {"echo hi >x; mcopy IMG x ::A.TXT"});
  WriteFile(dir / "CAT.CAT", std::string(20, 'z') + "\r\n");
  struct Case {
    std::vector<std::string> args;
    std::string keys;
    int status;
    std::string err;
  } cases[] = {
      {{}, "none.cat\nout.cat\n", 53, "korvel: error 53 (file not found): NONE.CAT\n"},
      {{}, "nodir\\x.cat\nout.cat\n", 76, "korvel: error 76 (path not found): NODIR\\X.CAT\n"},
      {{}, "\nout.cat\n", 64, "korvel: error 64 (bad file name)\n"},
      {{"d.img"},
       "b:\\none.txt\nout.cat\n",
       53,
       "korvel: error 53 (file not found): B:\\NONE.TXT on disk 1 (d.img)\n"},
      {{"d.img"},
       "cat.cat\nb:\\out.cat\n",
       70,
       "korvel: error 70 (the disk is write-protected): B:\\OUT.CAT on disk 1 (d.img)\n"},
      {{},
       "b:\\a.txt\nout.cat\n",
       71,
       "korvel: error 71 (the drive is not ready): B:\\A.TXT (drive B: is empty: no disk was "
       "given; put a disk in it with --disk PATH (a folder, a disk image or a floppy "
       "device))\n"},
      {{}, "cat.cat\n", 130, "korvel: ended at the end of its input: no more keys came\n"},
      {{}, "cat.cat\x03\nout.cat\n", 130, "korvel: ended by Ctrl+C (the Ctrl+Break key)\n"},
      {{}, "cat.cat\nout.cat\n", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    support::RunResult r = support::Run(korvel, c.args, c.keys, dir.path());
    EXPECT_EQ(r.status, c.status);
    // The whole text is compared, so an extra line or a stray warning fails too. File names appear
    // in upper case, while the disk appears as it was given on the command line.
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
