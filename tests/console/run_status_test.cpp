// The words of the status line and the window title for what drive B: holds.
#include "console/run_status.h"

#include <gtest/gtest.h>

namespace {

// Makes disks that are plain paths. The second part names an image inside an archive; when it is
// empty, the status shows the path alone.
std::vector<platform::DiskRef> Disks(const std::vector<std::string>& paths) {
  std::vector<platform::DiskRef> disks;
  for (const std::string& path : paths) disks.push_back({path, ""});
  return disks;
}

TEST(RunStatus, TheDiskInDriveBAndItsPlace) {
  // This hint takes 42 of the 80 columns, which leaves 38 for the text about the drive.
  const std::string kBreak = "   Ctrl+C: the run ends at the next output";
  // The name has 7 + 50 + 10 = 67 characters. With "B: " and " (1 of 1)" the line is 79 long and
  // fits, but the hint would make it 121. So `on_break` keeps only the last 23 characters: 6 for
  // "B: ...", 23 and 9 make 38. The doubled name is too long for the plain line as well and keeps
  // its last 65: 6 + 65 + 9 = 80.
  std::string long_name = "/media/" + std::string(50, 'x') + "/disk7.img";
  struct Case {
    std::vector<platform::DiskRef> disks;
    int next;  // disks put in the drive after the first
    // For an emptied drive `on_break` says just "B: empty", since the full sentence is 42
    // characters and would reach 84 with the hint.
    std::string line, on_break, title;
  } cases[] = {
      {{}, 0, "B: no disk given", "B: no disk given" + kBreak, "vellimore - B: no disk given"},
      {Disks({"a.img", "b.img"}), 1, "B: b.img (2 of 2)", "B: b.img (2 of 2)" + kBreak,
       "vellimore - B: b.img (2 of 2)"},
      {{{"set.zip", "Disk2.img"}},
       0,
       "B: set.zip: Disk2.img (1 of 1)",
       "B: set.zip: Disk2.img (1 of 1)" + kBreak,
       "vellimore - B: set.zip: Disk2.img (1 of 1)"},
      {Disks({"a.img", "b.img"}), 2, "B: empty, all 2 disks given are catalogued",
       "B: empty" + kBreak, "vellimore - B: empty, all 2 disks given are catalogued"},
      // A long name loses its start to fit 80 columns; the title keeps it.
      {Disks({long_name}), 0, "B: " + long_name + " (1 of 1)",
       "B: ..." + long_name.substr(long_name.size() - 23) + " (1 of 1)" + kBreak,
       "vellimore - B: " + long_name + " (1 of 1)"},
      {Disks({long_name + long_name}), 0,
       "B: ..." + (long_name + long_name).substr(2 * long_name.size() - 65) + " (1 of 1)",
       "B: ..." + long_name.substr(long_name.size() - 23) + " (1 of 1)" + kBreak,
       "vellimore - B: " + long_name + long_name + " (1 of 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    platform::Drives drives;
    drives.SetExpandedDisks(c.disks);
    // As many steps as there are disks go past the last one and leave the drive empty.
    for (int i = 0; i < c.next; ++i) drives.NextDisk();
    platform::RunStatus status = console::DriveStatus("vellimore", drives);
    EXPECT_EQ(status.line, c.line);
    EXPECT_EQ(status.on_break, c.on_break);
    EXPECT_EQ(status.title, c.title);
    EXPECT_LE(status.line.size(), 80u);
    EXPECT_LE(status.on_break.size(), 80u);
  }
}

}  // namespace
