// The cataloguer run as a program, headless, on folders and on images made
// with mkfs.fat and mtools: the files it writes compared byte for byte with
// what the disks hold, and the screens a user sees.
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

// The keys of a run: title, the three switches, and what follows.
std::string Keys(const std::string& auto_numbering, const std::string& labels,
                 const std::string& label_prompt, const std::string& rest) {
  return "\n" + auto_numbering + "\n" + labels + "\n" + label_prompt + "\n" + rest;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

// The 12-character name field of NAME.EXT.
std::string Field(const std::string& name) {
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot),
              ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  base.resize(8, ' ');
  if (ext.empty()) return base + "    ";
  ext.resize(3, ' ');
  return base + "." + ext;
}

// `text` padded with blanks to the 55 columns left of the title's bar.
std::string Padded(std::string text) {
  text.resize(55, ' ');
  return text;
}

std::string Numbered(const char* format, int i) {
  char s[32];
  std::snprintf(s, sizeof s, format, i);
  return s;
}

struct CataloguerTest : ::testing::Test {
  support::TempDir dir;
  std::string vellimore = support::ProgramPath("VELLIMORE");
  std::string work = dir / "work";

  CataloguerTest() { std::filesystem::create_directory(work); }

  support::RunResult Catalogue(const std::vector<std::string>& disks, const std::string& keys) {
    std::vector<std::string> args;
    for (const auto& d : disks) {
      args.push_back("--disk");
      args.push_back(d);
    }
    return support::Run(vellimore, args, keys, work);
  }
  std::string Folder(const std::string& name, const std::vector<std::string>& files) {
    std::string path = dir / name;
    std::filesystem::create_directories(path);
    for (const auto& f : files) {
      if (f.back() == '/') {
        std::filesystem::create_directories(path + "/" + f);
      } else {
        support::WriteFile(path + "/" + f, "x");
      }
    }
    return path;
  }
  std::string Cat() { return ReadFile(work + "/CAT.CAT"); }
};

TEST_F(CataloguerTest, TypedDiskNumbersAreAligned) {
  std::string disk = Folder("disk", {"README", "COMMAND.COM"});
  struct Case {
    std::string typed, number;
  } cases[] = {{"7", "    7"},     {"12", "   12"},      {"123", "  123"},
               {"1234", "1234"},   {"123456", "123456"}, {"", "    "},
               {"12   ", "12   "}, {"  1,5", "    1"},   {"ab", "   ab"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("typed '" + c.typed + "'");
    std::filesystem::remove(work + "/CAT.CAT");
    support::RunResult r = Catalogue({disk}, Keys("", "", "", c.typed + "\nN"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Cat(), Lines({"COMMAND .COM\\" + c.number, "README      \\" + c.number}));
    EXPECT_FALSE(support::FileExists(work + "/FREE.SPC"));
    EXPECT_EQ(r.rows.at(0), "END");
  }
}

TEST_F(CataloguerTest, EveryRootEntryIsCataloguedWhateverTheListingLength) {
  for (int count : {4, 5, 84, 85, 200}) {
    SCOPED_TRACE(count);
    std::vector<std::string> names, want;
    for (int i = 1; i <= count; ++i) names.push_back(Numbered("F%03d.DAT", i));
    std::string disk = Folder("root" + std::to_string(count), names);
    for (const auto& n : names) want.push_back(Field(n) + "\\    1");
    std::filesystem::remove(work + "/CAT.CAT");
    // Ending the input at the question keeps FREE.SPC.
    std::filesystem::remove(work + "/FREE.SPC");
    support::RunResult r = Catalogue({disk}, Keys("", "", "", "1\n"));
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(Cat(), Lines(want));
    // Columns 1 to 19 of the free-space row, two blanks, the disk number.
    std::string free_line = ReadFile(work + "/FREE.SPC");
    ASSERT_EQ(free_line.size(), 19u + 2 + 5 + 2) << free_line;
    EXPECT_TRUE(std::regex_match(free_line.substr(0, 19), std::regex(" [0-9]+ [ -~]*")))
        << free_line;
    EXPECT_EQ(free_line.substr(19), "      1\r\n");
  }
}

TEST_F(CataloguerTest, SubdirectoriesOfTheRootOneLevelDeep) {
  std::vector<std::string> files = {"A.TXT",   "EMPTY/",        "TWO/",
                                    "TWO/X1",  "TWO/X2.C",      "FIVE.BAK/",
                                    "NESTED/", "NESTED/INNER/", "NESTED/INNER/DEEP.TXT",
                                    "BIG/"};
  for (int i = 1; i <= 5; ++i) files.push_back(Numbered("FIVE.BAK/E%d.TXT", i));
  for (int i = 1; i <= 90; ++i) files.push_back(Numbered("BIG/B%03d", i));
  std::string disk = Folder("disk", files);
  support::RunResult r = Catalogue({disk}, Keys("", "", "", "42\nN"));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> want = {"A       .TXT\\   42", "BIG         \\   42",
                                   "EMPTY       \\   42", "FIVE    .BAK\\   42",
                                   "NESTED      \\   42", "TWO         \\   42"};
  for (int i = 1; i <= 90; ++i) want.push_back(Field(Numbered("B%03d", i)) + "\\BIG        42");
  for (int i = 1; i <= 5; ++i) want.push_back(Field(Numbered("E%d.TXT", i)) + "\\FIVE       42");
  want.push_back("INNER       \\NESTED     42");
  want.push_back("X1          \\TWO        42");
  want.push_back("X2      .C  \\TWO        42");
  EXPECT_EQ(Cat(), Lines(want));
}

TEST_F(CataloguerTest, ImagesLeaveOutHiddenSystemAndLabel) {
  std::string image = support::MakeImage(
      dir / "d.img", "-n MYLABEL 1440",
      {"echo x >x; mcopy IMG x ::VISIBLE.TXT", "mcopy IMG x ::HID.TXT; mattrib IMG +h ::HID.TXT",
       "mcopy IMG x ::SYS.BIN; mattrib IMG +s ::SYS.BIN", "mcopy IMG x '::Long name here.text'",
       "mmd IMG ::SUB", "mcopy IMG x ::SUB/IN.TXT",
       "mcopy IMG x ::SUB/H.TXT; mattrib IMG +h ::SUB/H.TXT"});
  support::MdirListing mdir = support::Mdir(image, "::");
  support::RunResult r = Catalogue({image}, Keys("Y", "", "", "4\n"));
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(Cat(), Lines({"VISIBLE .TXT\\    5", "LONGNA~1.TEX\\    5", "SUB         \\    5",
                          "IN      .TXT\\SUB         5"}));
  std::string free_field = " " + std::to_string(mdir.free_bytes) + " Bytes free";
  free_field.resize(19, ' ');
  EXPECT_EQ(ReadFile(work + "/FREE.SPC"), Lines({free_field + "      5"}));
}

TEST_F(CataloguerTest, LabelRecords) {
  std::vector<std::string> names;
  for (int i = 1; i <= 30; ++i) names.push_back(Numbered("N%02d.TXT", i));
  std::string thirty = Folder("thirty", names);
  std::string small = Folder("small", {"ONE", "TWO.X", "SUB/", "SUB/IN"});
  support::RunResult r = Catalogue(
      {thirty, small, small},
      Keys("y", "Y", "y",
           "99\n" + std::string(30, 'L') + "\n" + "Y" + "\n" + "Y" + " lead,\"q\"\n" + "N"));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> want = {std::string(24, 'L'), " 100"};
  for (int i = 1; i <= 24; ++i) want.push_back(Field(names[i - 1]));
  want.push_back("");
  want.insert(want.end(), {"Misc", " 101", "ONE         ", "SUB         ", "TWO     .X  ", ""});
  want.insert(want.end(),
              {" lead,\"q\"", " 102", "ONE         ", "SUB         ", "TWO     .X  ", ""});
  EXPECT_EQ(ReadFile(work + "/LABELS.DAT"), Lines(want));
  std::string cat = Cat();
  EXPECT_EQ(std::count(cat.begin(), cat.end(), '\n'), 30 + 4 + 4);
  // Labels on without the name prompt: every record starts with an empty line.
  std::filesystem::remove(work + "/LABELS.DAT");
  r = Catalogue({small}, Keys("", "y", "", "7\nN"));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(work + "/LABELS.DAT"),
            Lines({"", "    7", "ONE         ", "SUB         ", "TWO     .X  ", ""}));
}

TEST_F(CataloguerTest, SeveralDisksAndASecondRunAppend) {
  std::string one = Folder("one", {"A.ONE"}), two = Folder("two", {"B.TWO"});
  support::RunResult r = Catalogue({one, two}, Keys("", "", "", "1\nY2\nN"));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "vellimore: disk 1: " + one + ", 1 entry\nvellimore: disk 2: " + two +
                ", 1 entry\nvellimore: 2 disks and 2 entries catalogued; written: CAT.CAT\n");
  r = Catalogue({two}, Keys("", "Y", "", "3\nN"));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "vellimore: disk 3: " + two +
                       ", 1 entry\nvellimore: 1 disk and 1 entry catalogued; written: CAT.CAT, "
                       "LABELS.DAT\n");
  EXPECT_EQ(Cat(), Lines({"A       .ONE\\    1", "B       .TWO\\    2", "B       .TWO\\    3"}));
  // After the last of several disks the drive is empty.
  r = Catalogue({one}, Keys("Y", "", "", "0\n") + "Y");
  EXPECT_EQ(r.status, 130);  // a single disk stays in the drive
  r = Catalogue({one, two}, Keys("Y", "", "", "0\nYY"));
  EXPECT_EQ(r.status, 71);
  EXPECT_NE(r.err.find("all 2 disks given have been catalogued"), std::string::npos) << r.err;
}

// Host names in UTF-8 are catalogued in code page 437: É is byte 144 in the
// catalogue and shows as É on the screen; a folder of such a name is found.
TEST_F(CataloguerTest, HostNamesInCodePage437) {
  std::string disk =
      Folder("disk", {"Caf\u00e9.txt", "R\u00e9sum\u00e9s/", "R\u00e9sum\u00e9s/\u00fcber"});
  support::RunResult r = Catalogue({disk}, Keys("", "", "", "1\nN"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Cat(), Lines({"CAF\x90    .TXT\\    1", "R\x90SUM\x90S     \\    1",
                          "\x9a"
                          "BER        \\R\x90SUM\x90S     1"}));
}

// A disk that is one of the files the cataloguer writes (in any case, or
// through a link) is refused before anything is written.
TEST_F(CataloguerTest, DiskThatIsOneOfItsOwnFilesIsRefusedAtStart) {
  std::string image = support::ReadFile(support::MakeImage(dir / "model.img", "160"));
  for (const std::string& name :
       {std::string("cat.cat"), std::string("CAT.CAT"), std::string("Free.Spc"),
        std::string("labels.dat"), std::string("link")}) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(work);
    std::filesystem::create_directory(work);
    std::string disk = work + "/" + name;
    if (name == "link") {
      support::WriteFile(dir / "disk.img", image);
      std::filesystem::create_symlink(dir / "disk.img", work + "/cat.cat");
      disk = dir / "disk.img";
    } else {
      support::WriteFile(disk, image);
    }
    support::RunResult r = Catalogue({disk}, Keys("", "", "", "1\nN"));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("that vellimore writes in this folder"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(support::ReadFile(disk), image);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work),
                            std::filesystem::directory_iterator()),
              1);
  }
}

// Standard descriptors that are closed at the start never become a data
// file, so the screen that an end by a signal writes out cannot land in the
// catalogue.
TEST_F(CataloguerTest, ClosedStandardDescriptorsNeverReachAFile) {
  std::string disk = Folder("disk", {"A.TXT"});
  support::WriteFile(dir / "keys", Keys("", "", "", "4\n"));
  for (const std::string& closing : {std::string(">&-"), std::string(">&- 2>&-")}) {
    SCOPED_TRACE(closing);
    std::filesystem::remove(work + "/CAT.CAT");
    // The run waits at the question after the disk until SIGTERM ends it;
    // its keys come through a pipe that stays open.
    std::filesystem::remove(dir / "fifo");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    support::RunResult r = support::Run(
        "/bin/sh",
        {"-c",
         "\"$0\" --disk \"$1\" <../fifo " + closing +
             " & p=$!; exec 3>../fifo; cat ../keys >&3; sleep 0.5; kill -TERM $p; wait $p",
         vellimore, disk},
        "", work);
    EXPECT_EQ(r.status, 143);
    EXPECT_EQ(Cat(), Lines({"A       .TXT\\    4"}));
  }
}

TEST_F(CataloguerTest, Screens) {
  std::string disk = Folder("disk", {"A.TXT"});
  // The title screen, as the end of input leaves it.
  support::RunResult r = Catalogue({disk}, "");
  EXPECT_EQ(r.status, 130);
  ASSERT_EQ(r.rows.size(), 25u);
  EXPECT_EQ(r.rows[0], "               ***************>   Vellimore   <***************");
  EXPECT_EQ(r.rows[2], "THIS PROGRAM SUBROUTINE WILL READ DIRECTORIES IN DRIVE B:");
  EXPECT_EQ(r.rows[3], "AND WILL WRITE THE INDEX CATALOG IN THE DEFAULT DRIVE");
  EXPECT_EQ(r.rows[5], std::string(78, '-'));
  EXPECT_EQ(r.rows[14], std::string(78, '-'));
  for (int row = 7; row <= 14; ++row) {
    std::string text = r.rows[row - 1];
    ASSERT_GE(text.size(), 58u) << row;
    EXPECT_EQ(text.substr(55, 3), "\u2502") << row;
    if (row >= 10 && row <= 13) {
      EXPECT_NE(text.substr(0, 54).find_first_not_of(' '), std::string::npos);
    }
  }
  EXPECT_EQ(r.rows[16], "PRESS RETURN TO CONTINUE?");
  // The identification lines: the version of the build, and where help is.
  EXPECT_EQ(r.rows[9].substr(0, 55),
            Padded("VELLIMORE " PROGRAM_VERSION " - FLOPPY DISK CATALOGUER"));
  EXPECT_EQ(r.rows[10].substr(0, 55), Padded("HELP: RUN vellimore --help"));
  EXPECT_EQ(r.rows[11].substr(0, 55), Padded("MANUAL: RUN man vellimore"));

  // The disk request after the first disk: the rows have scrolled once.
  r = Catalogue({disk}, Keys("", "", "", "5\nY"));
  std::vector<std::string> want(25);
  want[0] = "PLACE SOURCE DISK IN DRIVE B:";
  want[22] = "         LAST DISK NUMBER CATALOGED     5";
  want[23] = "INSERT INDEX NUMBER OF DISK?";
  EXPECT_EQ(r.rows, want);

  // The question screen with and without the reminder.
  for (const std::string& auto_numbering : {std::string("Y"), std::string("y"), std::string("")}) {
    r = Catalogue({disk}, Keys(auto_numbering, "", "", "0\n"));
    EXPECT_EQ(r.status, 130);
    std::vector<std::string> q(25);
    q[3] = "         DO YOU WANT TO CATALOG ANOTHER DISK ?";
    if (auto_numbering == "Y") q[5] = " IF 'Y' NEW DISK MUST BE IN DRIVE B:    AUTO-NUMBERING";
    q[7] = "           'Y' OR 'N'";
    q[22] = "         LAST DISK NUMBER CATALOGED     1";
    if (auto_numbering.empty()) q[22] = "         LAST DISK NUMBER CATALOGED     0";
    EXPECT_EQ(r.rows, q) << auto_numbering;
  }
}

TEST_F(CataloguerTest, FailuresKeepEverythingWrittenBefore) {
  std::string good = Folder("good", {"KEEP.ME"});
  std::string empty = Folder("empty", {});
  std::string image = support::MakeImage(dir / "bad.img", "1440", {"mmd IMG ::D"});
  std::string blank = support::MakeImage(dir / "blank.img", "1440");
  std::string damaged = dir / "damaged.img";
  std::filesystem::copy_file(image, damaged);
  std::filesystem::resize_file(damaged, 19 * 512 + 256);  // inside the root's first sector
  struct Case {
    std::string name;
    std::vector<std::string> disks;
    int status;
    std::string err;  // standard error: what went wrong, where
  } cases[] = {
      {"no disk",
       {},
       71,
       "vellimore: error 71 (the drive is not ready) while listing B: (drive B: is empty: no disk "
       "was given; put a disk in it with --disk PATH (a folder, a disk image or a floppy "
       "device))\n"},
      {"empty root",
       {good, empty},
       53,
       "vellimore: error 53 (file not found): the disk in drive B: is empty (no file in its "
       "root): " +
           empty + " (2 of 2)\n"},
      {"blank image",
       {good, blank},
       53,
       "vellimore: error 53 (file not found): the disk in drive B: is empty (no file in its "
       "root): " +
           blank + " (2 of 2)\n"},
      {"damaged image",
       {good, damaged},
       72,
       // The sector the run ends on is in the disk's notes too, with its
       // place by the boot sector's layout.
       "vellimore: disk 2: " + damaged +
           ": sector 19 (cylinder 0, head 1, sector 2) is not in the file, which ends at byte "
           "9,984\nvellimore: error 72 (the disk cannot be read) while listing B: on disk 2 (" +
           damaged +
           "): sector 19 (cylinder 0, head 1, sector 2) is not in the file, which ends at byte "
           "9,984\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(work + "/CAT.CAT");
    std::filesystem::remove(work + "/FREE.SPC");
    support::RunResult r = Catalogue(c.disks, Keys("", "", "", "1\nY2\nN"));
    EXPECT_EQ(r.status, c.status);
    std::string error_row;
    for (const auto& row : r.rows) {
      if (row.rfind("Error", 0) == 0) error_row = row;
    }
    EXPECT_TRUE(std::regex_match(
        error_row, std::regex("Error " + std::to_string(c.status) + "  at pgm-ctr: [0-9]+")))
        << error_row;
    EXPECT_TRUE(support::FileExists(work + "/FREE.SPC"));
    // The disk catalogued before the failure is named first, then the
    // summary of the disks done, then the failure.
    std::string notes = c.disks.empty() ? "" : "vellimore: disk 1: " + good + ", 1 entry\n";
    std::string summary = c.disks.empty() ? "0 disks and 0 entries" : "1 disk and 1 entry";
    std::string err = c.err;
    size_t error_line = err.rfind("vellimore: error");
    err.insert(error_line, "vellimore: " + summary + " catalogued; written: CAT.CAT, FREE.SPC\n");
    EXPECT_EQ(r.err, notes + err);
    if (c.disks.empty()) {
      EXPECT_EQ(Cat(), "");
    } else {
      EXPECT_EQ(Cat(), Lines({"KEEP    .ME \\    1"}));
      std::string free_lines = ReadFile(work + "/FREE.SPC");
      EXPECT_EQ(std::count(free_lines.begin(), free_lines.end(), '\n'), 1);
    }
  }
}

TEST_F(CataloguerTest, CommandLine) {
  support::WriteFile(dir / "empty.img", "");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_starts;
    std::string err_holds;
  } cases[] = {{{"--help"}, 0, "Usage: vellimore", ""},
               {{"--version"}, 0, "vellimore " PROGRAM_VERSION "\n", ""},
               {{"-V"}, 0, "vellimore " PROGRAM_VERSION "\n", ""},
               {{"--bogus"}, 2, "", "--bogus"},
               {{"--disk", "/no/such/disk"}, 2, "", "does not exist"},
               {{"--disk"}, 2, "", ""},
               {{"--disk", dir / "empty.img"}, 2, "", "empty file"},
               {{"--disk", "/dev/null"}, 2, "", "character device"},
               {{"--disk", "/dev/zero"}, 2, "", "character device"},
               {{"--order"}, 2, "", "--order takes 'natural' or 'given'"},
               {{"--order", "random"}, 2, "", "--order takes 'natural' or 'given'"},
               {{"--same-disk", dir / "empty.img"}, 2, "", "--same-disk follows the disk"},
               {{"x.img", "--same-disk"}, 2, "", "--same-disk needs the path of a dump"},
               {{"--batch", "x.img", "--same-disk=y.img"},
                2,
                "",
                "--same-disk is not taken with --batch, --from or --list"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    support::RunResult r = support::Run(vellimore, c.args, "", work);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.substr(0, c.out_starts.size()), c.out_starts);
    EXPECT_NE(r.err.find(c.err_holds), std::string::npos) << r.err;
    if (c.status == 2) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
}

// The end summary names the image behind each disk number and counts what
// lay deeper than a subdirectory of the root (hidden entries aside, as the
// listing shows them), on an image and on a folder alike.
TEST_F(CataloguerTest, EndSummaryNamesEachDiskAndWhatLayDeeper) {
  std::string image = support::MakeImage(
      dir / "disk5.img", "1440",
      {"mmd IMG ::TOP ::TOP/MID ::TOP/MID/LOW", "echo x >x; mcopy IMG x ::TOP/F.TXT",
       "mcopy IMG x ::TOP/MID/A.TXT; mcopy IMG x ::TOP/MID/LOW/B.TXT",
       "mcopy IMG x ::TOP/MID/H.TXT; mattrib IMG +h ::TOP/MID/H.TXT"});
  std::string deep = Folder("deep", {"ONE", "SUB/", "SUB/IN/", "SUB/IN/X"});
  std::string flat = Folder("flat", {"ONE", "TWO"});
  support::RunResult r = Catalogue({image, deep, flat}, Keys("Y", "", "", "15\nYYN"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "vellimore: disk 16: " + image +
                       ", 3 entries; 3 entries deeper than one level are not in the catalogue\n"
                       "vellimore: disk 17: " +
                       deep +
                       ", 3 entries; 1 entry deeper than one level is not in the catalogue\n"
                       "vellimore: disk 18: " +
                       flat +
                       ", 2 entries\n"
                       "vellimore: 3 disks and 8 entries catalogued; written: CAT.CAT\n"
                       "vellimore: 4 entries deeper than one level are not in the catalogue\n");
  // A typed number is named as typed; a blank one as none.
  r = Catalogue({flat, flat}, Keys("", "", "", " 7 \nY\nN"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.substr(0, r.err.find("vellimore: 2 disks")),
            "vellimore: disk 7: " + flat + ", 2 entries\nvellimore: disk (no number): " + flat +
                ", 2 entries\n");
}

// A link that leads back into the disk makes a tree without end below a
// subdirectory: the count ends all the same (at the system's bound on links
// in a path, or at its own), and the run with it.
TEST_F(CataloguerTest, DeeperCountOfATreeWithoutEndEnds) {
  std::string disk = Folder("loop", {"SUB/", "SUB/IN/"});
  std::filesystem::create_directory_symlink("../..", disk + "/SUB/IN/BACK");
  support::RunResult r = Catalogue({disk}, Keys("", "", "", "1\nN"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("\nvellimore: (at least )?[0-9]+ entries deeper than one level are not "
                        "in the catalogue\n$")))
      << r.err;
}

// What would fail late is refused before the title screen, with status 2
// and one line naming the folder, and no check leaves a file behind. As an
// unprivileged user: permissions do not hold for root.
TEST_F(CataloguerTest, StartRefusesWhatWouldFailLate) {
  std::string disk = Folder("disk", {"A.TXT", "SUB/", "SUB/B.TXT"});
  std::string locked = Folder("locked", {"OPEN/", "SHUT/", "SHUT/X"});
  auto read_only = [this](const char* name) {
    support::WriteFile(work + "/" + name, "x\r\n");
    ::chmod((work + "/" + name).c_str(), 0444);
  };
  std::string plain = Keys("", "", "", "1\nN"), labels = Keys("", "Y", "", "1\nN");
  std::string in_work = " in " + work + " (error 75: access denied)";
  // The program as the unprivileged user can reach it, whatever folder the
  // build lies in.
  std::filesystem::copy_file(vellimore, dir / "vellimore");
  vellimore = dir / "vellimore";
  struct Case {
    std::string what;
    std::function<void()> setup;  // run as the user, before the program
    std::string disk, keys;
    int status;
    std::string err;                // the last line of standard error
    std::vector<std::string> left;  // what the current folder holds after
  } cases[] = {
      {"a folder that cannot be written",
       [&] { ::chmod(work.c_str(), 0555); },
       disk,
       plain,
       2,
       "vellimore: CAT.CAT cannot be created" + in_work +
           "; start vellimore in a folder where it can write",
       {}},
      {"CAT.CAT read-only",
       [&] { read_only("CAT.CAT"); },
       disk,
       plain,
       2,
       "vellimore: CAT.CAT cannot be appended to" + in_work +
           "; start vellimore in a folder where it can write",
       {"CAT.CAT"}},
      {"FREE.SPC read-only",
       [&] { read_only("FREE.SPC"); },
       disk,
       plain,
       2,
       "vellimore: FREE.SPC cannot be appended to" + in_work +
           "; start vellimore in a folder where it can write",
       {"FREE.SPC"}},
      {"LABELS.DAT read-only and asked for",
       [&] { read_only("LABELS.DAT"); },
       disk,
       labels,
       2,
       "vellimore: LABELS.DAT cannot be appended to" + in_work,
       {"LABELS.DAT"}},
      {"LABELS.DAT read-only, not asked for",
       [&] { read_only("LABELS.DAT"); },
       disk,
       plain,
       0,
       "vellimore: 1 disk and 3 entries catalogued; written: CAT.CAT",
       {"CAT.CAT", "LABELS.DAT"}},
      {"a subfolder of the root that cannot be read",
       [&] { ::chmod((locked + "/SHUT").c_str(), 0); },
       locked,
       plain,
       2,
       "vellimore: disk '" + locked +
           "' cannot be catalogued, since a catalogue lists every subfolder of the root and "
           "this one cannot be read: SHUT (access denied)",
       {}},
      {"two subfolders of the root that cannot be read",
       [&] {
         ::chmod((locked + "/OPEN").c_str(), 0);
         ::chmod((locked + "/SHUT").c_str(), 0);
       },
       locked,
       plain,
       2,
       "vellimore: disk '" + locked +
           "' cannot be catalogued, since a catalogue lists every subfolder of the root and "
           "these cannot be read: OPEN (access denied), SHUT (access denied)",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(work);
    std::filesystem::create_directory(work);
    ::chmod((locked + "/OPEN").c_str(), 0755);
    ::chmod((locked + "/SHUT").c_str(), 0755);
    int status = support::AsNobody(dir.path(), [&] {
      c.setup();
      support::RunResult r = Catalogue({c.disk}, c.keys);
      support::WriteFile(dir / "err.txt", r.err);
      return r.status;
    });
    ::chmod(work.c_str(), 0755);
    EXPECT_EQ(status, c.status);
    std::string err = ReadFile(dir / "err.txt");
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.substr(err.rfind('\n', err.size() - 2) + 1), c.err + "\n") << err;
    if (c.status == 2) {
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(work)) {
      left.push_back(e.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
  }
}

// --order natural takes the disks given in natural name order, wherever the
// option stands; --order given (the default) keeps the order given.
TEST_F(CataloguerTest, OrderNaturalTakesTheDisksInNaturalNameOrder) {
  std::string ten = Folder("Disk10", {"TEN"}), two = Folder("disk2", {"TWO"}),
              one = Folder("disk1", {"ONE"});
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> want;
  } cases[] = {
      {{"--order", "natural", ten, two, one}, {"ONE", "TWO", "TEN"}},
      {{ten, "--order=natural", two, one}, {"ONE", "TWO", "TEN"}},
      {{"--order", "given", ten, two, one}, {"TEN", "TWO", "ONE"}},
      {{ten, two, one}, {"TEN", "TWO", "ONE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::filesystem::remove(work + "/CAT.CAT");
    support::RunResult r = support::Run(vellimore, c.args, Keys("Y", "", "", "0\nYYN"), work);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> want;
    for (size_t i = 0; i < c.want.size(); ++i) {
      want.push_back(Field(c.want[i]) + "\\    " + std::to_string(i + 1));
    }
    EXPECT_EQ(Cat(), Lines(want));
  }
}

// --help names the files as they are made and every form a disk comes in.
TEST_F(CataloguerTest, HelpNamesTheFilesAndEveryFormOfADisk) {
  support::RunResult r = support::Run(vellimore, {"--help"}, "", work);
  ASSERT_EQ(r.status, 0);
  for (const char* word : {"CAT.CAT", "FREE.SPC", "LABELS.DAT", "folder",   "/dev/sdb",
                           "FAT12",   "MBR",      "ImageDisk",  "Teledisk", "CopyQM",
                           "zip",     ".IMZ",     "7z",         "tar",      "gzip",
                           "xz",      "bzip2",    "zstd",       "HFE",      "--order natural"}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
  for (const char* word : {"cat.cat", "free.spc"}) {
    EXPECT_EQ(r.out.find(word), std::string::npos) << word;
  }
}

// Every end of a run writes the summary after the disks' lines: the normal
// end, an error, Ctrl+C, the end of the keys, and the signals that end the
// program, Ctrl+\ among them; an end before the files are open has
// catalogued and written nothing.
TEST_F(CataloguerTest, EverySortOfEndWritesTheSummary) {
  std::string one = Folder("one", {"A.ONE"}), two = Folder("two", {"B.TWO", "C.TWO"});
  const std::string both =
      "vellimore: disk 1: " + one + ", 1 entry\nvellimore: disk 2: " + two + ", 2 entries\n";
  const std::string kept =
      "vellimore: 2 disks and 3 entries catalogued; written: CAT.CAT, FREE.SPC\n";
  const std::string keys_ended = "vellimore: ended at the end of its input: no more keys came\n";
  struct Case {
    std::string what;
    std::string keys;
    const char* signal;  // sent once the run waits at the last question
    int status;
    std::string err;
  } cases[] = {
      {"normal end", Keys("Y", "", "", "0\nYN"), nullptr, 0,
       both + "vellimore: 2 disks and 3 entries catalogued; written: CAT.CAT\n"},
      {"error 71: one Y too many", Keys("Y", "", "", "0\nYY"), nullptr, 71,
       both + kept +
           "vellimore: error 71 (the drive is not ready) while listing B: (drive B: is empty: all "
           "2 disks given have been catalogued)\n"},
      {"Ctrl+C, met at the next disk's listing", Keys("Y", "", "", "0\n\x03Y"), nullptr, 130,
       "vellimore: disk 1: " + one +
           ", 1 entry\nvellimore: 1 disk and 1 entry catalogued; written: CAT.CAT, FREE.SPC\n"
           "vellimore: ended by Ctrl+C (the Ctrl+Break key)\n"},
      {"the end of the keys", Keys("Y", "", "", "0\nY"), nullptr, 130, both + kept + keys_ended},
      {"the end of the keys before the files are open", "\n", nullptr, 130,
       "vellimore: 0 disks and 0 entries catalogued; nothing written\n" + keys_ended},
      {"Ctrl+\\", Keys("Y", "", "", "0\nY"), "QUIT", 131,
       both + kept + "vellimore: ended by Ctrl+\\ (quit)\n"},
      {"SIGTERM", Keys("Y", "", "", "0\nY"), "TERM", 143, both + kept},
      {"SIGHUP", Keys("Y", "", "", "0\nY"), "HUP", 129, both + kept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(work + "/CAT.CAT");
    std::filesystem::remove(work + "/FREE.SPC");
    support::RunResult r;
    if (c.signal == nullptr) {
      r = Catalogue({one, two}, c.keys);
    } else {
      // The keys come through a pipe that stays open; the signal comes once
      // the run waits for the next key (in poll), for at most 20 s.
      support::WriteFile(dir / "keys", c.keys);
      std::filesystem::remove(dir / "fifo");
      ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
      r = support::Run("/bin/sh",
                       {"-c",
                        "\"$0\" --disk \"$1\" --disk \"$2\" <../fifo 2>../err & p=$!; "
                        "exec 3>../fifo; "
                        "cat ../keys >&3; n=0; until [ \"$(cat /proc/$p/wchan)\" = do_sys_poll ] "
                        "|| [ $n -gt 1000 ]; do sleep 0.02; n=$((n+1)); done; kill -$3 $p; wait $p",
                        vellimore, one, two, c.signal},
                       "", work);
      r.err = ReadFile(dir / "err");  // without what the shell says of the signal
    }
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

// The line after error 71 says why the drive is empty.
TEST_F(CataloguerTest, EmptyDriveIsExplainedForItsCase) {
  std::string one = Folder("one", {"A.ONE"}), two = Folder("two", {"B.TWO"});
  struct Case {
    std::vector<std::string> disks;
    std::string keys;
    std::string reason;
  } cases[] = {
      {{}, Keys("", "", "", "1\n"), "no disk was given"},
      {{one, two}, Keys("Y", "", "", "0\nYY"), "all 2 disks given have been catalogued"},
      {{one, two, one}, Keys("Y", "", "", "0\nYYY"), "all 3 disks given have been catalogued"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    support::RunResult r = Catalogue(c.disks, c.keys);
    EXPECT_EQ(r.status, 71);
    // A line for each disk catalogued, the summary of them all, then the
    // one that says why.
    ASSERT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.disks.size() + 2) << r.err;
    std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
    EXPECT_NE(last.find(c.reason), std::string::npos) << r.err;
    std::string disks = std::to_string(c.disks.size()) + (c.disks.size() == 1 ? " disk" : " disks");
    EXPECT_NE(r.err.find("vellimore: " + disks + " and "), std::string::npos) << r.err;
  }
}

}  // namespace

namespace {

// Every form a disk comes in (sector images, archives, compressed files) is
// catalogued exactly as the raw image it was made from; mdir on the raw
// image is the witness of its root.
TEST_F(CataloguerTest, EveryFormIsCataloguedAsItsRawImage) {
  std::string raw = support::MakeImage(
      dir / "raw.img", "-g 2/9 720",
      {"mmd IMG ::DOCS ::GAMES", "echo hi >x; mcopy IMG x ::README.TXT; mcopy IMG x ::DOCS/A.DOC",
       "mcopy IMG x ::GAMES/CHESS.EXE; mcopy IMG x ::COMMAND.COM"});
  std::string keys = Keys("", "", "", "5\nN");
  ASSERT_EQ(Catalogue({raw}, keys).status, 0);
  std::string want = Cat();
  std::vector<std::string> root;
  for (const std::string& e : support::Mdir(raw, "::").entries) {
    root.push_back(Field(e.back() == '/' ? e.substr(0, e.size() - 1) : e) + "\\    5");
  }
  ASSERT_EQ(want.substr(0, Lines(root).size()), Lines(root));
  std::string d = dir.path();
  std::string imd = support::Dsktrans(raw, "imd", d + "/raw.imd");
  support::Dsktrans(raw, "tele", d + "/raw.td0");
  support::Dsktrans(raw, "copyqm", d + "/raw.cqm");
  support::Shell(
      "cd '" + d + "' && zip -q raw.zip raw.img && cp raw.zip RAW.IMZ && " +
      "zip -q imd.zip raw.imd && 7zz a -bd -bso0 raw.7z raw.img && " +
      "tar cf raw.tar raw.img && tar czf raw.tgz raw.img && gzip -kc raw.img >raw.gz && " +
      "xz -kc raw.img >raw.xz && bzip2 -kc raw.img >raw.bz2 && " +
      "zstd -qc raw.img >raw.zst && cp raw.zip misnamed.img");
  for (const char* form :
       {"raw.imd", "raw.td0", "raw.cqm", "raw.zip", "RAW.IMZ", "imd.zip", "raw.7z", "raw.tar",
        "raw.tgz", "raw.gz", "raw.xz", "raw.bz2", "raw.zst", "misnamed.img"}) {
    SCOPED_TRACE(form);
    std::filesystem::remove(work + "/CAT.CAT");
    support::RunResult r = Catalogue({d + "/" + form}, keys);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Cat(), want);
  }
}

// Zips packed with Deflate64 by 7-Zip (unzip -t their witness) of images
// whose files repeat 40 KB apart, past deflate's window, are catalogued as
// the raw images are; mdir on each raw image is the witness of its root.
TEST_F(CataloguerTest, Deflate64ZipsAreCataloguedAsTheirRawImages) {
  std::string d = dir.path();
  support::Shell("cd '" + d + "' && head -c 40000 /dev/urandom >block && cat block block block " +
                 ">far.bin && head -c 300000 /dev/zero >zeros.bin && seq 1 20000 >lines.txt");
  std::vector<std::string> raws;
  for (const char* name : {"Disk1", "Disk2"}) {
    raws.push_back(
        support::MakeImage(d + "/" + name + ".img", "1440",
                           {"mmd IMG ::DATA", "mcopy IMG '" + d + "/far.bin' ::DATA/FAR.BIN",
                            "mcopy IMG '" + d + "/zeros.bin' ::ZEROS.BIN",
                            "mcopy IMG '" + d + "/lines.txt' ::" + name + ".TXT"}));
  }
  std::string keys = Keys("Y", "", "", "0\nYN");
  ASSERT_EQ(Catalogue(raws, keys).status, 0);
  std::string want = Cat();
  for (size_t i = 0; i < raws.size(); ++i) {
    for (const std::string& e : support::Mdir(raws[i], "::").entries) {
      std::string line = Field(e.back() == '/' ? e.substr(0, e.size() - 1) : e) + "\\    " +
                         std::to_string(i + 1) + "\r\n";
      EXPECT_NE(want.find(line), std::string::npos) << e;
    }
  }
  support::Shell("cd '" + d + "' && 7zz a -bd -bso0 -tzip -mm=Deflate64 set.zip Disk1.img " +
                 "Disk2.img && 7zz a -bd -bso0 -tzip -mm=Deflate64 -mx=9 best.zip Disk1.img " +
                 "Disk2.img && unzip -tq set.zip >/dev/null && unzip -tq best.zip >/dev/null && " +
                 "unzip -v set.zip | grep -c Def64N | grep -qx 2");
  for (const char* zip : {"set.zip", "best.zip"}) {
    SCOPED_TRACE(zip);
    std::filesystem::remove(work + "/CAT.CAT");
    support::RunResult r = Catalogue({d + "/" + zip}, keys);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Cat(), want);
  }
}

// An archive of several disks is several disks, in natural name order, in
// its place in the list; a file that is not a disk image is named once, a
// folder not at all.
TEST_F(CataloguerTest, AnArchiveOfSeveralDisksIsSeveralDisks) {
  std::string d = dir.path();
  for (const char* name : {"Disk10", "Disk2", "disk1", "OTHER"}) {
    support::MakeImage(d + "/" + name + ".img", "160",
                       {std::string("echo x >x; mcopy IMG x ::") + name + ".TXT"});
  }
  support::Shell(
      "cd '" + d + "' && mkdir -p set/sub && cp Disk10.img Disk2.img set/ && " +
      "cp disk1.img set/disk1.IMA && echo read me >set/README.TXT && " +
      "printf 'PRI \\000\\000\\000\\000' >set/old.pri && cd set && zip -qr ../set.zip . && " +
      "cd .. && " +
      "zip -q none.zip set/README.TXT && cp disk1.img big.img && truncate -s 68157440 big.img && " +
      "zip -q big.zip big.img");
  support::RunResult r =
      Catalogue({d + "/OTHER.img", d + "/set.zip"}, Keys("Y", "", "", "0\nYYYN"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Cat(), Lines({"OTHER   .TXT\\    1", "DISK1   .TXT\\    2", "DISK2   .TXT\\    3",
                          "DISK10  .TXT\\    4"}));
  ASSERT_NE(r.err.find("passed over"), std::string::npos) << r.err;
  std::string note = r.err.substr(0, r.err.find('\n'));
  for (const char* passed : {"README.TXT", "old.pri (is a PCE PRI"}) {
    EXPECT_NE(note.find(passed), std::string::npos) << note;
  }
  // A folder is not a file passed over: its files are entries of their own.
  std::string named = note.substr(note.find("disk image:"));
  EXPECT_EQ(named.find("sub"), std::string::npos) << note;
  struct Case {
    const char* archive;
    const char* why;
  } refused[] = {{"none.zip", "without a disk image"}, {"big.zip", "larger than 64 MiB"}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.archive);
    support::RunResult rr = Catalogue({d + "/" + c.archive}, "");
    EXPECT_EQ(rr.status, 2);
    EXPECT_NE(rr.err.find(c.why), std::string::npos) << rr.err;
  }
  // The archive is never an output.
  support::RunResult k = support::Run(support::ProgramPath("KORVEL"), {d + "/set.zip"},
                                      "b:\\disk1.txt\n" + d + "/set.zip\n", work);
  EXPECT_EQ(k.status, 75) << k.err;
}

}  // namespace

namespace {

// A name that holds control sequences (an archive entry's, here) reaches
// standard error escaped: no sequence can set the title or clear the screen.
TEST_F(CataloguerTest, NamesOnStandardErrorAreEscaped) {
  std::string set = dir / "set";
  std::filesystem::create_directories(set);
  support::MakeImage(set + "/disk.img", "360", {"mmd IMG ::D"});
  std::string hostile = std::string("a\x1b]0;owned\x07") + "b\x1b[2J\r.txt";
  support::WriteFile(set + "/" + hostile, "text");
  support::Shell("cd '" + set + "' && zip -q ../set.zip *");
  support::RunResult r = Catalogue({dir / "set.zip"}, Keys("", "", "", "1\nN"));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("a\\x1b]0;owned\\x07b\\x1b[2J\\r.txt"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
}

}  // namespace

namespace {

// vellimore started in the folder disk it is given, or in a folder inside
// it, is refused at start: it would write its files into the disk and list
// them as the disk's entries. Two of its files that are one file are too.
TEST_F(CataloguerTest, RefusedInsideTheFolderDiskOrWhenItsFilesAreOne) {
  std::string disk = Folder("disk", {"FREE.SPC", "SUB/", "SUB/IN.TXT"});
  for (const std::string& cwd : {disk, disk + "/SUB"}) {
    support::RunResult r = support::Run(vellimore, {"--disk", disk}, Keys("", "", "", "1\nN"), cwd);
    EXPECT_EQ(r.status, 2) << cwd;
    EXPECT_EQ(r.err, "vellimore: the current folder is, or lies inside, the folder disk '" + disk +
                         "' given; start vellimore in a folder outside it\n");
    EXPECT_FALSE(support::FileExists(cwd + "/CAT.CAT"));
  }
  EXPECT_TRUE(support::FileExists(disk + "/FREE.SPC"));
  std::string other = Folder("other", {"A.TXT"});
  support::WriteFile(work + "/free.spc", "keep\r\n");
  ASSERT_EQ(::symlink("free.spc", (work + "/CAT.CAT").c_str()), 0);
  support::RunResult r = Catalogue({other}, Keys("", "", "", "1\nN"));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "vellimore: CAT.CAT and FREE.SPC in this folder are one file; start vellimore in "
            "another folder\n");
  EXPECT_EQ(ReadFile(work + "/free.spc"), "keep\r\n");
}

// The same whatever path names the folder disk and the current folder: a
// bind mount of the disk, a link to it or its real path, in any pairing, as
// root and as an unprivileged user (the bind mount made beforehand by root).
// Run by a normal user, who cannot make a bind mount, the suite has the
// cases of links and real paths only.
TEST_F(CataloguerTest, RefusedInsideTheFolderDiskByAnyPathToIt) {
  const bool mounts = ::geteuid() == 0;
  std::string disk = Folder("disk", {"A.TXT", "SUB/", "SUB/IN.TXT"});
  std::string bound = dir / "bound", link = dir / "link";
  if (mounts) {
    // A mount namespace of the test's own: the bind mount goes with it.
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    std::filesystem::create_directory(bound);
    ASSERT_EQ(::mount(disk.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr), 0);
  }
  ASSERT_EQ(::symlink(disk.c_str(), link.c_str()), 0);
  std::filesystem::copy_file(vellimore, dir / "vellimore");
  vellimore = dir / "vellimore";
  struct Case {
    std::string given, cwd;
  } cases[] = {
      {bound, disk + "/SUB"}, {disk, bound + "/SUB"}, {bound, bound},
      {link, bound + "/SUB"}, {bound, link + "/SUB"}, {link + "/SUB/..", disk},
      {link, disk + "/SUB"},  {disk, link},
  };
  for (const Case& c : cases) {
    bool of_the_mount = c.given.starts_with(bound) || c.cwd.starts_with(bound);
    if (of_the_mount && !mounts) continue;
    SCOPED_TRACE(c.given + " from " + c.cwd);
    for (bool as_root : {true, false}) {
      SCOPED_TRACE(as_root ? "as root" : "as an unprivileged user");
      auto run = [&] {
        support::RunResult r =
            support::Run(vellimore, {"--disk", c.given}, Keys("", "", "", "1\nN"), c.cwd);
        support::WriteFile(dir / "err.txt", r.err);
        return r.status;
      };
      EXPECT_EQ(as_root ? run() : support::AsNobody(dir.path(), run), 2);
      EXPECT_EQ(ReadFile(dir / "err.txt"),
                "vellimore: the current folder is, or lies inside, the folder disk '" + c.given +
                    "' given; start vellimore in a folder outside it\n");
      EXPECT_FALSE(support::FileExists(disk + "/CAT.CAT"));
      EXPECT_FALSE(support::FileExists(disk + "/SUB/CAT.CAT"));
    }
  }
  // Beside the disk, by any path, the run goes on.
  support::RunResult r =
      support::Run(vellimore, {"--disk", mounts ? bound : link}, Keys("", "", "", "1\nN"), work);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Cat(),
            Lines({"A       .TXT\\    1", "SUB         \\    1", "IN      .TXT\\SUB         1"}));
  if (mounts) ::umount(bound.c_str());
}

}  // namespace

namespace {

// A second run appends to the catalogue of a first on a disk that fills at
// any byte of what it writes: it ends with error 61, the first run's lines
// stay as they were, and the catalogue ends with a whole line of its own.
TEST_F(CataloguerTest, ARunOnADiskThatFillsKeepsTheLinesBeforeIt) {
  std::string disk = Folder("disk", {"A.TXT", "B.TXT", "C.TXT", "SUB/", "SUB/D.TXT"});
  ASSERT_EQ(Catalogue({disk}, Keys("", "", "", "1\nN")).status, 0);
  std::string first = Cat();
  ASSERT_EQ(Catalogue({disk}, Keys("", "", "", "2\nN")).status, 0);
  std::string second = Cat().substr(first.size());
  ASSERT_FALSE(second.empty());
  for (size_t room = 0; room <= second.size(); ++room) {
    SCOPED_TRACE(room);
    support::WriteFile(work + "/CAT.CAT", first);
    std::filesystem::remove(work + "/FREE.SPC");
    support::RunResult r =
        support::Run("/usr/bin/prlimit",
                     {"--fsize=" + std::to_string(first.size() + room), vellimore, "--disk", disk},
                     Keys("", "", "", "2\nN"), work);
    std::string cat = Cat();
    ASSERT_GE(cat.size(), first.size());
    EXPECT_EQ(cat.substr(0, first.size()), first);
    std::string added = cat.substr(first.size());
    EXPECT_EQ(second.compare(0, added.size(), added), 0) << added;
    EXPECT_TRUE(added.empty() || added.ends_with("\r\n")) << added;
    EXPECT_EQ(r.status, room == second.size() ? 0 : 61) << r.err;
  }
}

}  // namespace
