// The directory listing on the screen, with folder disks in drive B:.
#include "console/listing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "platform/drives.h"
#include "platform/files.h"
#include "support/support.h"

namespace {

using support::FailureOf;
using support::RowCodes;
using support::RowText;

// Each test gets a fresh temporary folder whose "disk" subfolder stands in drive B:. The order of
// the members matters, as they are built from top to bottom: the screen is bound to the display,
// and the path in disk is made from dir.
struct ListingTest : ::testing::Test {
  support::TempDir dir;
  support::FakeDisplay display;
  console::Screen screen{display};
  platform::Drives drives;
  std::string disk = dir / "disk";

  // The folder has to exist before it is handed to the drives as a disk.
  ListingTest() {
    std::filesystem::create_directory(disk);
    drives.SetDisks({disk});
  }
  // Fills the disk with files F001.DAT, F002.DAT and so on, the names that Field() spells as the
  // listing shows them.
  void Files(int count) {
    for (int i = 1; i <= count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "F%03d.DAT", i % 1000);
      support::WriteFile(disk + "/" + name, "x");
    }
  }
  // The screen rows, trailing blanks dropped, from row 1.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (int r = 1; r <= 25; ++r) rows.push_back(RowText(screen.grid(), r));
    return rows;
  }
  // The text of entry i as it stands on the screen, 18 characters wide: the name filled up to 8,
  // the extension with its point, then 6 blanks where a directory would have its <DIR> mark.
  static std::string Field(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "F%03d    .DAT      ", i % 1000);
    return name;
  }
};

// A page is 21 rows of 4 entries, rows 2 to 22, so 84 entries. Without a reader a longer listing
// scrolls: 89 entries take 23 rows, and the first of them leaves the top. With a reader each full
// page is handed over once more entries follow, which is why 84 entries give no page and 85 give
// one.
TEST_F(ListingTest, LayoutByNumberOfEntries) {
  struct Case {
    int entries;
    bool reader;
    int pages;            // pages handed to the reader
    int first_entry_row;  // where the first entry of the last page stands
    int free_row;
  } cases[] = {
      {1, false, 0, 2, 3},   {4, false, 0, 2, 3},   {5, false, 0, 2, 4},  {84, false, 0, 2, 23},
      {85, false, 0, 1, 23}, {89, false, 0, 0, 23}, {84, true, 0, 2, 23}, {85, true, 1, 2, 3},
      {89, true, 1, 2, 4},   {169, true, 2, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.entries) + (c.reader ? " with reader" : ""));
    // Clears away the files of the case before, so that the disk holds exactly c.entries files.
    std::filesystem::remove_all(disk);
    std::filesystem::create_directory(disk);
    Files(c.entries);
    drives.NextDisk();  // the folder was made anew: a new disk in the drive
    screen.ClearScreen();
    int pages = 0;
    std::vector<std::string> seen;  // fields read back page by page
    // Copies the page while it still stands on the screen, row by row, so that seen[i] is entry i
    // + 1. The four columns start 18 apart, the width of a field.
    auto read_page = [&] {
      ++pages;
      for (int row = 2; row <= 22; ++row) {
        for (int col : {1, 19, 37, 55})
          seen.push_back(RowCodes(screen.grid(), row).substr(col - 1, 18));
      }
    };
    console::ListDirectory(screen, drives,
                           "B:", c.reader ? console::PageReader(read_page) : nullptr);
    EXPECT_EQ(pages, c.pages);
    // With 169 entries and 2 pages read, 169 - 168 leaves 1 entry for the last page.
    int on_last_page = c.entries - 84 * c.pages;
    // Rounds up to whole rows: 4 entries take 1 row, 5 take 2.
    int rows = (on_last_page + 3) / 4;
    // Where the screen shows the free space and the first entry of the
    // last page (0: scrolled off the top).
    int free_row = 0, first_row = 0;
    for (int row = 1; row <= 25; ++row) {
      if (RowText(screen.grid(), row).find("Bytes free") != std::string::npos) free_row = row;
      // Only the first match counts.
      if (first_row == 0 && RowCodes(screen.grid(), row).substr(0, 18) == Field(84 * c.pages + 1)) {
        first_row = row;
      }
    }
    EXPECT_EQ(free_row, c.free_row);
    EXPECT_EQ(first_row, c.first_entry_row);
    // The entries end right above the free space. For 89 entries this gives 23 - 23 = 0, a row
    // already scrolled off; the check below then skips entries 1 to 4 and starts with F005 on row
    // 1.
    int first = c.free_row - rows;
    for (int i = 0; i < on_last_page; ++i) {
      int row = first + i / 4;
      if (row < 1) continue;
      EXPECT_EQ(RowCodes(screen.grid(), row).substr(18 * (i % 4), 18), Field(84 * c.pages + i + 1));
    }
    // The host's free space changes while other tests write files.
    EXPECT_TRUE(std::regex_match(RowText(screen.grid(), c.free_row),
                                 std::regex(" [1-9][0-9]* Bytes free")));
    EXPECT_EQ(RowText(screen.grid(), c.free_row + 1), "");
    EXPECT_EQ(screen.cursor().row, c.free_row + 1);
    EXPECT_EQ(screen.cursor().column, 1);
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], Field(static_cast<int>(i) + 1));
  }
}

// A path ending in a backslash lists what is in the directory, with "." and ".." first; without it
// the directory's own entry is shown. Blanks that pad a name within the path make no difference.
TEST_F(ListingTest, FieldsOfFilesAndDirectories) {
  support::WriteFile(disk + "/README", "x");
  std::filesystem::create_directories(disk + "/DOCS/SUB.X");
  support::WriteFile(disk + "/DOCS/A.TXT", "x");
  screen.ClearScreen();
  console::ListDirectory(screen, drives, "B:\\");
  EXPECT_EQ(RowCodes(screen.grid(), 2).substr(0, 36), "DOCS        <DIR> README            ");
  EXPECT_EQ(screen.ReadScreenChar(2, 13), '<');
  // Two entries fill one row, so row 3 is the free space line, which begins with a blank.
  EXPECT_EQ(screen.ReadScreenChar(3, 1), ' ');
  struct Case {
    std::string path, row2;
  } cases[] = {
      {"B:\\DOCS\\", "        .   <DIR>         .   <DIR> A       .TXT      SUB     .X  <DIR>"},
      {"B:\\DOCS    \\", "        .   <DIR>         .   <DIR> A       .TXT      SUB     .X  <DIR>"},
      {"B:\\DOCS        \\SUB     .X  \\", "        .   <DIR>         .   <DIR>"},
      {"B:\\DOCS", "DOCS        <DIR>"},
      {"B:README", "README"},
  };
  for (const Case& c : cases) {
    screen.ClearScreen();
    console::ListDirectory(screen, drives, c.path);
    EXPECT_EQ(RowText(screen.grid(), 2), c.row2) << c.path;
  }
  screen.ClearScreen();
  // A missing file gives 53, a missing directory on the path 76. SUB.X holds no files, yet listing
  // it succeeds, unlike the empty root of a disk, which gives 53.
  EXPECT_EQ(FailureOf([&] { console::ListDirectory(screen, drives, "B:\\NONE.TXT"); }), 53);
  EXPECT_EQ(FailureOf([&] { console::ListDirectory(screen, drives, "B:\\NODIR\\"); }), 76);
  EXPECT_EQ(FailureOf([&] { console::ListDirectory(screen, drives, "B:\\DOCS\\SUB.X\\*.*"); }), 0);
  // Takes the disk out of the drive, so this check has to come last.
  drives.SetDisks({});
  EXPECT_EQ(FailureOf([&] { console::ListDirectory(screen, drives, "B:"); }), 71);
}

TEST_F(ListingTest, EmptyDiskIsError53AfterTheNewLine) {
  screen.ClearScreen();
  EXPECT_EQ(FailureOf([&] { console::ListDirectory(screen, drives, "B:"); }), 53);
  // The cursor has left row 1 although nothing was listed.
  EXPECT_EQ(screen.cursor().row, 2);
}

// The directories a listing shows are noted, "." and ".." aside; what lies
// below them is counted at every depth, hidden entries aside.
TEST_F(ListingTest, DirectoriesListedAndTheEntriesBelowThem) {
  for (const char* d : {"SUB/IN/DEEP", "SUB/OTHER", "SUB/IN/DEEP/LAST"}) {
    std::filesystem::create_directories(disk + "/" + d);
  }
  for (const char* f : {"SUB/A.TXT", "SUB/IN/B.TXT", "SUB/IN/DEEP/C.TXT", "SUB/IN/.hidden"}) {
    support::WriteFile(disk + "/" + f, "x");
  }
  std::vector<console::Text> directories;
  // No reader is wanted here; the place is passed only to reach the parameter after it. The padded
  // "SUB" comes back without its blanks in the noted paths, and the file A.TXT is not noted.
  console::ListDirectory(screen, drives, "B:\\SUB         \\", nullptr,
                         console::Location::current(), &directories);
  EXPECT_EQ(directories, (std::vector<console::Text>{"B:\\SUB\\IN", "B:\\SUB\\OTHER"}));
  console::EntriesBelow below = console::CountEntriesBelow(drives, directories);
  // IN and OTHER themselves are not in the count, only what lies below them; OTHER is empty and
  // adds nothing.
  EXPECT_EQ(below.count, 4);  // B.TXT, DEEP, DEEP\C.TXT, DEEP\LAST
  EXPECT_TRUE(below.complete);
  // A directory that cannot be read: the count is the least there are.
  below = console::CountEntriesBelow(drives, {"B:\\SUB\\IN", "B:\\NONE"});
  EXPECT_FALSE(below.complete);
}

// A volume whose every directory holds a file and two directories: a tree
// without end.
class EndlessTree : public platform::Volume {
 public:
  int OpenInput(const platform::DosPath&, std::unique_ptr<platform::InputFile>&) override {
    return 53;
  }
  int OpenOutput(const platform::DosPath&, bool, const std::vector<platform::FileIdentity>&,
                 std::unique_ptr<platform::OutputFile>&) override {
    return 75;
  }
  // The path is ignored, so every directory shows the same three entries and the number of
  // directories doubles with each level.
  int Visit(const platform::DosPath&, uint8_t, const platform::EntryVisitor& visit) override {
    visit({"F", "TXT", 0});
    visit({"D1", "", platform::attribute::kDirectory});
    visit({"D2", "", platform::attribute::kDirectory});
    return 0;
  }
  int Delete(const platform::DosPath&, const platform::DirEntry&,
             const std::vector<platform::FileIdentity>&) override {
    return 75;
  }
  int FreeSpace(uint64_t& bytes) override {
    bytes = 0;
    return 0;
  }
  int Identify(const platform::DosPath&, platform::FileIdentity&) override { return 53; }
};

TEST_F(ListingTest, CountBelowATreeWithoutEndStopsAtItsBound) {
  // The volume passed in is dropped and the endless one takes its place.
  drives.WrapVolumes([](std::unique_ptr<platform::Volume>) -> std::unique_ptr<platform::Volume> {
    return std::make_unique<EndlessTree>();
  });
  console::EntriesBelow below = console::CountEntriesBelow(drives, {"B:\\D"});
  EXPECT_FALSE(below.complete);
  EXPECT_GE(below.count, console::kMostEntriesCounted);
  // The count may pass its bound by the three entries of one directory at most.
  EXPECT_LE(below.count, console::kMostEntriesCounted + 3);
}

// One directory down each level: the count goes no deeper than its bound.
TEST_F(ListingTest, CountBelowAPathWithoutEndStopsAtItsDepth) {
  // The last round makes a chain of kDeepestCounted + 6 directories, of which all but the first
  // lie below B:\D. Were the bound 10, there would be 15 below it and 11 of them counted.
  for (int level = 0; level <= console::kDeepestCounted + 5; ++level) {
    std::string path = disk;
    for (int i = 0; i <= level; ++i) path += "/D";
    std::filesystem::create_directories(path);
  }
  console::EntriesBelow below = console::CountEntriesBelow(drives, {"B:\\D"});
  EXPECT_FALSE(below.complete);
  EXPECT_EQ(below.count, console::kDeepestCounted + 1);
}

}  // namespace
