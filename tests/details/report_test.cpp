// The report page of a run, as the program writes it: drawn at the end of
// a run of a few disks (one a twin of another, one an ImageDisk file with a
// sector that fails its CRC inside a file and one missing in the free
// space), opened in headless Chromium and read back from its DOM against
// the details database (report_page.py), checked by tidy and by html5lib in
// strict mode; the same page drawn again from the database alone; the
// temporary database of a run without --details; the refusals.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/images.h"
#include "support/support.h"

namespace {

using support::ReadFile;

// The keys of a run of `disks` disks numbered from 1.
std::string Keys(int disks) {
  return "\nY\n\n\n0\n" + std::string(static_cast<size_t>(disks - 1), 'Y') + "N";
}

struct ReportTest : ::testing::Test {
  support::TempDir dir;
  std::string vellimore = support::ProgramPath("VELLIMORE");
  std::string work = dir / "work";
  std::string raw, zip, bad, other;

  ReportTest() {
    std::filesystem::create_directory(work);
    std::string files = dir / "files";
    std::filesystem::create_directory(files);
    // Files of three years; BIG.DAT fills most of the disk, so that sector
    // 1000 lies in it.
    support::Shell("cd '" + files +
                   "' && head -c 600000 /dev/urandom > BIG.DAT && echo one > 'A long name.txt' "
                   "&& echo two > OLD.TXT && mkdir SUB && echo three > SUB/DEEP.TXT && "
                   "touch -d 1994-03-07T12:30:00 BIG.DAT && touch -d 1991-01-02T08:00:00 OLD.TXT "
                   "SUB/DEEP.TXT && touch -d 2001-06-01T10:00:00 'A long name.txt'");
    raw = support::MakeImage(dir / "raw.img", "-g 2/9 -n REPORT 720");
    support::Shell("cd '" + files + "' && MTOOLS_SKIP_CHECK=1 mcopy -s -m -i '" + raw +
                   "' BIG.DAT 'A long name.txt' OLD.TXT SUB ::/");
    support::Shell("cd '" + dir.path() + "' && zip -q raw.zip raw.img");
    zip = dir / "raw.zip";
    bad = support::WriteImd(raw, 2, 9, dir / "bad.imd", {{1000, 5}, {1439, 0}});
    other = support::MakeImage(dir / "other.img", "-g 2/18 -n OTHER 1440");
    support::Shell("cd '" + files + "' && MTOOLS_SKIP_CHECK=1 mcopy -m -i '" + other +
                   "' OLD.TXT ::/");
  }

  support::RunResult Vellimore(const std::vector<std::string>& args, int disks) {
    return support::Run(vellimore, args, disks > 0 ? Keys(disks) : "", work);
  }
};

TEST_F(ReportTest, ThePageOfARunAgreesWithItsDatabaseInTheBrowser) {
  support::RunResult r =
      Vellimore({"--details", "x.sqlite", "--report", "r.html", raw, zip, bad, other}, 4);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("\nvellimore: report 'r.html' written: 4 disks\n"), std::string::npos)
      << r.err;
  std::string page = work + "/r.html";
  // A validator of HTML, errors and warnings alike, and the HTML5 parser in
  // strict mode.
  support::RunResult tidy =
      support::Run("/usr/bin/tidy", {"-q", "-o", "/dev/null", page}, "", work);
  EXPECT_EQ(tidy.status, 0) << tidy.err << tidy.out;
  EXPECT_EQ(tidy.err + tidy.out, "");
  support::RunResult strict = support::Run(
      "/usr/bin/python3",
      {"-c", "import html5lib,sys; html5lib.HTMLParser(strict=True).parse(open(sys.argv[1],'rb'))",
       page},
      "", work);
  EXPECT_EQ(strict.status, 0) << strict.err;
  support::RunResult browser =
      support::Run("/usr/bin/python3",
                   {REPORT_PAGE_CHECK, page, work + "/x.sqlite", work + "/overview.png"}, "", work);
  EXPECT_EQ(browser.status, 0) << browser.out << browser.err;
  EXPECT_NE(browser.out.find("checked 4 disks; 0 failures"), std::string::npos) << browser.out;

  // The same page from the database alone, reading no disk.
  support::RunResult again = Vellimore({"--report", "again.html", "--details-in", "x.sqlite"}, 0);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err,
            "vellimore: report 'again.html' written from run 1 of 'x.sqlite': 4 disks\n");
  EXPECT_EQ(ReadFile(work + "/again.html"), ReadFile(page));
}

// A batch run: its blank disk and the disk it leaves out are in the page.
TEST_F(ReportTest, ABatchRunDrawsItsPageAtItsEnd) {
  std::string blank = support::MakeImage(dir / "blank.img", "-g 2/9 720");
  std::string broken = dir / "broken.img";
  support::Shell("head -c 4096 /dev/zero > '" + broken + "'");
  support::RunResult r = support::Run(
      vellimore,
      {"--batch", "--details", "b.sqlite", "--report", "b.html", raw, blank, broken, bad}, "",
      work);
  ASSERT_EQ(r.status, 1) << r.err;  // a disk left out
  EXPECT_NE(r.err.find("\nvellimore: report 'b.html' written: 4 disks\n"), std::string::npos)
      << r.err;
  std::string page = ReadFile(work + "/b.html");
  EXPECT_NE(page.find("<td data-count=\"blank\">1</td>"), std::string::npos);
  EXPECT_NE(page.find("<td data-count=\"left-out\">1</td>"), std::string::npos);
  EXPECT_NE(page.find("<td data-count=\"damaged\">1</td>"), std::string::npos);
  support::RunResult browser = support::Run(
      "/usr/bin/python3",
      {REPORT_PAGE_CHECK, work + "/b.html", work + "/b.sqlite", work + "/batch.png"}, "", work);
  EXPECT_EQ(browser.status, 0) << browser.out << browser.err;
}

TEST_F(ReportTest, WithoutDetailsTheRunKeepsATemporaryDatabaseAndRemovesIt) {
  std::string tmp = dir / "tmp";
  std::filesystem::create_directory(tmp);
  support::RunResult r = support::Run(
      "/usr/bin/env", {"TMPDIR=" + tmp, vellimore, "--report", "r.html", bad, raw}, Keys(2), work);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("\nvellimore: report 'r.html' written: 2 disks\n"), std::string::npos)
      << r.err;
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  std::string page = ReadFile(work + "/r.html");
  EXPECT_NE(page.find("<td data-count=\"disks\">2</td>"), std::string::npos);
  EXPECT_NE(page.find("<td data-count=\"damaged\">1</td>"), std::string::npos);
  EXPECT_NE(page.find("<td data-count=\"copied-disks\">0</td>"), std::string::npos);
  // Two disks, each with BIG.DAT; one read whole.
  EXPECT_NE(page.find("<td data-count=\"copied-files\">6</td>"), std::string::npos);
  for (const auto& entry : std::filesystem::directory_iterator(work)) {
    std::string name = entry.path().filename();
    EXPECT_TRUE(name == "r.html" || name == "CAT.CAT") << name;
  }
}

TEST_F(ReportTest, RefusalsWriteNoPage) {
  support::Shell("cd '" + work + "' && echo not a database > junk.sqlite");
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"--details-in", "junk.sqlite"}, "--details-in needs --report FILE.html"},
      {{"--report", "r.html", "--details-in", "junk.sqlite", raw}, "reads no disk"},
      {{"--report", "r.html", "--details-in", "junk.sqlite", "--hash", "md5"}, "reads no disk"},
      {{"--report", "r.txt", raw}, "--report takes a file ending in .html or .htm, not 'r.txt'"},
      {{"--report"}, "--report needs the path of a page"},
      {{"--report", "r.html", "--details-in", "none.sqlite"}, "'none.sqlite' is not a file"},
      {{"--report", "r.html", "--details-in", "junk.sqlite"},
       "report 'r.html' not written: 'junk.sqlite': it is not a details database"},
      {{"--report", "no/such/folder/r.html", raw}, "its folder cannot be written in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.says);
    support::RunResult r = Vellimore(c.args, 1);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    for (const auto& entry : std::filesystem::directory_iterator(work)) {
      std::string name = entry.path().filename();
      EXPECT_TRUE(name == "junk.sqlite" || name == "CAT.CAT") << name;
    }
  }
  // Nor into a folder disk given.
  std::string folder = dir / "folder";
  std::filesystem::create_directory(folder);
  support::Shell("echo x > '" + folder + "/X.TXT'");
  support::RunResult r = Vellimore({"--report", folder + "/r.html", folder}, 1);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("is, or lies inside, a disk given"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(folder + "/r.html"));
}

}  // namespace
