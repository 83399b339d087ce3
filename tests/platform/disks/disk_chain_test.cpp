// The disk chain as the start check builds it and the drive takes it: the
// words of a refusal, which say whether the boot sector cannot be read or
// holds no FAT, or what the decoder met; and a long set, whose disks past
// what may stay open are opened when they go in.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>

#include "platform/files.h"
#include "support/images.h"
#include "support/support.h"

namespace {

TEST(DiskChain, RefusalsSayWhatCannotBeReadAndWhy) {
  support::TempDir dir;
  std::string raw = support::MakeImage(dir / "d.img", "360", {"mmd IMG ::SUB"});
  std::string zeros = dir / "zeros.img";
  support::WriteFile(zeros, std::string(368640, '\0'));
  std::string no_boot = support::WriteImd(raw, 2, 9, dir / "noboot.imd", {{0, 0}});
  std::string bad_boot = support::WriteImd(raw, 2, 9, dir / "badboot.imd", {{0, 5}});
  std::string bad_mode = support::WriteImd(raw, 2, 9, dir / "mode.imd");
  std::string imd = support::ReadFile(bad_mode);
  size_t first_track = imd.find('\x1A') + 1;
  imd[first_track] = 9;
  support::WriteFile(bad_mode, imd);
  struct Case {
    std::string path, why;
  } cases[] = {
      {zeros, "is not a disk image that can be read: no FAT file system in it"},
      {no_boot,
       "is not a disk image that can be read: its boot sector cannot be read: sector 0 (cylinder "
       "0, head 0, sector 1) has no data in the image (it could not be read when imaged)"},
      {bad_boot,
       "is not a disk image that can be read: its boot sector cannot be read: sector 0 (cylinder "
       "0, head 0, sector 1) was read with a data error (the image says so at byte " +
           std::to_string(first_track + 5 + 9) + ")"},
      {bad_mode, "is an ImageDisk image that cannot be read: the track record at byte " +
                     std::to_string(first_track) + " has mode 9 (0 to 5 are known)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::CheckDisk(c.path), c.why) << c.path;
  }
}

// With room to keep 10 disks open (a limit of 20 descriptors), a set of 14
// is catalogued whole: the last four are opened when they go in, and one of
// them that holds no FAT file system is error 72 then, with its reason.
TEST(DiskChain, ALongSetIsOpenedAsItGoesIn) {
  support::TempDir dir;
  std::string image = support::MakeImage(dir / "disk.img", "360", {"mmd IMG ::SUB"});
  rlimit limit{20, 20};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  std::vector<platform::DiskRef> disks;
  std::vector<std::string> notes;
  for (int i = 1; i <= 14; ++i) {
    std::string path = dir / ("d" + std::to_string(i) + ".img");
    if (i == 13) {
      support::WriteFile(path, std::string(368640, '\0'));
    } else {
      std::filesystem::copy_file(image, path);
    }
    ASSERT_EQ(platform::ExpandDisk(path, disks, notes), "") << i;
  }
  int kept = 0;
  for (const platform::DiskRef& disk : disks) kept += disk.opened != nullptr;
  EXPECT_EQ(kept, 10);
  platform::Drives drives;
  drives.SetExpandedDisks(std::move(disks));
  for (int i = 1; i <= 14; ++i) {
    std::vector<platform::DirEntry> found;
    int e = drives.Search("B:\\*.*", platform::attribute::kDirectory, found);
    if (i == 13) {
      EXPECT_EQ(e, 72);
      EXPECT_EQ(drives.DiskNote(e), " on disk 13 (" + dir / "d13.img" +
                                        "): is not a disk image that can be read: no FAT file "
                                        "system in it");
    } else {
      EXPECT_EQ(e, 0) << i;
      ASSERT_EQ(found.size(), 1u) << i;
      EXPECT_EQ(found[0].name, "SUB");
    }
    drives.NextDisk();
  }
}

}  // namespace
