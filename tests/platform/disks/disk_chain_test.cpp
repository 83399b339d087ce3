// The disk chain as the start check builds it and the drive takes it: the
// words of a refusal, which say whether the boot sector cannot be read or
// holds no FAT, or what the decoder met; and a long set, whose disks past
// what may stay open are opened when they go in.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>

#include "base/numbers.h"
#include "console/disk_failures.h"
#include "disks/formats.h"
#include "disks/sector_images/sector_images.h"
#include "platform/disks.h"
#include "platform/drives.h"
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
    EXPECT_EQ(support::CheckDisk(c.path), c.why) << c.path;
  }
}

// The opens of a file as the kernel tells them (inotify's open events).
// The kernel folds an open into the one before it while that one is not
// read, so the events are taken after each step.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(::inotify_add_watch(fd_, path.c_str(), IN_OPEN), 0);
  }
  ~OpenWatch() { ::close(fd_); }
  // The opens since the last time.
  int Take() {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        opens_ += (event->mask & IN_OPEN) != 0;
        p += sizeof(inotify_event) + event->len;
      }
    }
    return opens_;
  }

 private:
  int fd_;
  int opens_ = 0;
};

// The start check opens each disk once and lets it go; the drive opens it
// once more when it goes in, and a single disk stays in the drive as it is.
TEST(DiskChain, EachKindOfDiskIsOpenedOnceAtStartAndOnceInTheDrive) {
  support::TempDir dir;
  support::WriteFile(dir / "NOTE.TXT", "a note\r\n");
  std::string raw = support::MakeImage(
      dir / "d.img", "720", {"mmd IMG ::SUB", "mcopy IMG '" + dir / "NOTE.TXT" + "' ::SUB"});
  std::string kinds[] = {
      raw,
      support::WriteImd(raw, 2, 9, dir / "d.imd"),
      support::Dsktrans(raw, "tele", dir / "d.td0"),
      support::Dsktrans(raw, "copyqm", dir / "d.cqm"),
  };
  for (const std::string& disk : kinds) {
    SCOPED_TRACE(disk);
    OpenWatch watch(disk);
    std::vector<platform::DiskRef> disks;
    std::vector<std::string> notes;
    ASSERT_EQ(support::ExpandDisk(disk, disks, notes), "");
    EXPECT_EQ(watch.Take(), 1);
    platform::Drives drives;
    drives.SetExpandedDisks(std::move(disks));
    std::vector<platform::DirEntry> found;
    ASSERT_EQ(drives.Search("B:\\*.*", platform::attribute::kDirectory, found), 0);
    ASSERT_EQ(drives.Search("B:\\SUB\\*.*", 0, found), 0);
    std::unique_ptr<platform::InputFile> file;
    ASSERT_EQ(drives.OpenInput("B:\\SUB\\NOTE.TXT", file), 0);
    uint8_t text[16];
    EXPECT_EQ(file->Read(text, sizeof text), 8);
    uint64_t bytes = 0;
    EXPECT_EQ(drives.FreeSpace("B:", bytes), 0);
    drives.NextDisk();  // a single image stays in the drive as it is
    EXPECT_EQ(drives.Search("B:\\*.*", 0, found), 0);
    EXPECT_EQ(watch.Take(), 2);
  }
}

// Under a limit of 20 descriptors a set of 40 disks is checked and
// catalogued whole: nothing of a disk stays open once it is checked, nor
// once the next is in. One of them that holds no FAT file system is refused
// at start with its reason.
TEST(DiskChain, ALongSetUnderALowLimitOfDescriptors) {
  support::TempDir dir;
  std::string image = support::MakeImage(dir / "disk.img", "360", {"mmd IMG ::SUB"});
  std::string zeros = dir / "zeros.img";
  support::WriteFile(zeros, std::string(368640, '\0'));
  rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit limit{20, old.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  std::vector<platform::DiskRef> disks;
  std::vector<std::string> notes;
  for (int i = 1; i <= 40; ++i) {
    std::string path = dir / ("d" + std::to_string(i) + ".img");
    std::filesystem::copy_file(image, path);
    ASSERT_EQ(support::ExpandDisk(path, disks, notes), "") << i;
  }
  EXPECT_EQ(support::ExpandDisk(zeros, disks, notes),
            "is not a disk image that can be read: no FAT file system in it");
  ASSERT_EQ(disks.size(), 40u);
  platform::Drives drives;
  drives.SetExpandedDisks(std::move(disks));
  for (int i = 1; i <= 40; ++i) {
    std::vector<platform::DirEntry> found;
    ASSERT_EQ(drives.Search("B:\\*.*", platform::attribute::kDirectory, found), 0) << i;
    ASSERT_EQ(found.size(), 1u) << i;
    EXPECT_EQ(found[0].name, "SUB");
    drives.NextDisk();
  }
  ::setrlimit(RLIMIT_NOFILE, &old);
}

}  // namespace

namespace {

// What an archive holds besides its images is named in one line, the first
// 20 names and how many more, however many there are.
TEST(DiskChain, PassedOverNamesStopAfterTwenty) {
  support::TempDir dir;
  support::MakeImage(dir / "disk.img", "360");
  std::string files = "disk.img";
  for (int i = 1; i <= 25; ++i) {
    support::WriteFile(dir / ("n" + std::to_string(100 + i) + ".txt"), "text");
    files += " n" + std::to_string(100 + i) + ".txt";
  }
  support::Shell("cd '" + dir.path() + "' && zip -q set.zip " + files);
  std::vector<platform::DiskRef> disks;
  std::vector<std::string> notes;
  ASSERT_EQ(support::ExpandDisk(dir / "set.zip", disks, notes), "");
  ASSERT_EQ(disks.size(), 1u);
  ASSERT_EQ(notes.size(), 1u);
  std::string named;
  for (int i = 1; i <= 20; ++i) named += (i > 1 ? ", n" : " n") + std::to_string(100 + i) + ".txt";
  EXPECT_EQ(notes[0], "in '" + dir / "set.zip" +
                          "', passed over what is not a disk image:" + named + " and 5 more");
}

}  // namespace

namespace {

// Entries are taken by their place in the archive: two of one name (a tar
// updated with -r) are two disks, each as it is.
TEST(DiskChain, TwoEntriesOfOneNameAreTwoDisks) {
  support::TempDir dir;
  support::MakeImage(dir / "disk.img", "360", {"mmd IMG ::FIRST"});
  support::Shell("cd '" + dir.path() + "' && tar -cf set.tar disk.img");
  support::MakeImage(dir / "disk.img", "360", {"mmd IMG ::SECOND"});
  support::Shell("cd '" + dir.path() + "' && tar -rf set.tar disk.img");
  std::vector<platform::DiskRef> disks;
  std::vector<std::string> notes;
  ASSERT_EQ(support::ExpandDisk(dir / "set.tar", disks, notes), "");
  ASSERT_EQ(disks.size(), 2u);
  platform::Drives drives;
  drives.SetExpandedDisks(std::move(disks));
  for (const char* name : {"FIRST", "SECOND"}) {
    std::vector<platform::DirEntry> found;
    ASSERT_EQ(drives.Search("B:\\*.*", platform::attribute::kDirectory, found), 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, name);
    drives.NextDisk();
  }
}

// The stream files of one folder of an archive are one disk, named by the
// folder: a colon in a file's name (not ": ", which joins an archive inside
// to its path) is part of the name, not the end of a folder.
TEST(DiskChain, AStreamFileWithAColonInItsNameIsInItsFolder) {
  support::TempDir dir;
  std::string stream = std::string("\x0D\x04\x20\x00", 4) + "host_date=2026.12.23, name=KryoFlux";
  support::WriteFile(dir / "s:t00.0.raw", stream);
  support::Shell("cd '" + dir.path() + "' && zip -q set.zip 's:t00.0.raw'");
  std::vector<platform::DiskRef> disks;
  std::vector<std::string> notes;
  std::string why = support::ExpandDisk(dir / "set.zip", disks, notes);
  EXPECT_EQ(why.rfind("holds *.raw, which ", 0), 0u) << why;
}

// A folder disk swapped for a FIFO before it goes in again is error 72 at
// once: opening it never waits for a writer.
TEST(DiskChain, AFolderSwappedForAFifoDoesNotBlock) {
  support::TempDir dir;
  std::string disk = dir / "disk";
  std::filesystem::create_directory(disk);
  support::WriteFile(disk + "/A.TXT", "a");
  platform::Drives drives;
  drives.SetDisks({disk});
  std::vector<platform::DirEntry> found;
  ASSERT_EQ(drives.Search("B:\\*.*", 0, found), 0);
  std::filesystem::remove_all(disk);
  ASSERT_EQ(::mkfifo(disk.c_str(), 0600), 0);
  drives.NextDisk();
  EXPECT_EQ(drives.Search("B:\\*.*", 0, found), 72);
}

}  // namespace

namespace {

// An image in a set that cannot be read refuses the whole set at start,
// naming it, so that the disks after it never take its number: one named as
// an image, and one of a floppy's size whose name and bytes say nothing.
TEST(DiskChain, AnImageOfASetThatCannotBeReadRefusesTheSet) {
  support::TempDir dir;
  std::string raw = support::MakeImage(dir / "Disk1.img", "360");
  std::string imd = support::ReadFile(support::WriteImd(raw, 2, 9, dir / "Disk2.imd"));
  size_t first_track = imd.find('\x1A') + 1;
  imd[first_track] = 9;
  std::filesystem::copy_file(raw, dir / "Disk3.img");
  struct Case {
    std::string name, bytes, why;
  } cases[] = {
      {"Disk2.imd", imd,
       "holds Disk2.imd, which is an ImageDisk image that cannot be read: the track record at "
       "byte " +
           std::to_string(first_track) + " has mode 9 (0 to 5 are known)"},
      {"Disk2.bin", std::string(368640, 'x'),
       "holds Disk2.bin, which is not a disk image that can be read: no FAT file system in it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::WriteFile(dir / c.name, c.bytes);
    std::filesystem::remove(dir / "set.zip");
    support::Shell("cd '" + dir.path() + "' && zip -q set.zip Disk1.img " + c.name + " Disk3.img");
    std::vector<platform::DiskRef> disks;
    std::vector<std::string> notes;
    EXPECT_EQ(support::ExpandDisk(dir / "set.zip", disks, notes), c.why);
    EXPECT_TRUE(disks.empty());
  }
}

// A disk file put in another's place after the start check, or changed in
// place, is error 72 when it goes in, saying so: the description the start
// check made of it no longer holds. One left as it was goes in.
TEST(DiskChain, AFileChangedSinceTheStartCheckIsRefusedWhenItGoesIn) {
  support::TempDir dir;
  std::string image = support::MakeImage(dir / "disk.img", "360", {"mmd IMG ::SUB"});
  std::string same = support::MakeImage(dir / "same.img", "360", {"mmd IMG ::SAME"});
  std::string other = support::MakeImage(dir / "other.img", "720", {"mmd IMG ::OTHER"});
  auto write_over = [](const std::string& path, const std::string& with) {
    std::string bytes = support::ReadFile(with);
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
  } cases[] = {
      {"left as it was", [](const std::string&) {}},
      {"replaced",
       [&](const std::string& path) {
         std::filesystem::copy_file(other, path + ".new");
         std::filesystem::rename(path + ".new", path);
       }},
      // The same size, a new time.
      {"written over by a disk of its size",
       [&](const std::string& path) {
         auto time = std::filesystem::last_write_time(path);
         write_over(path, same);
         std::filesystem::last_write_time(path, time + std::chrono::seconds(1));
       }},
      // A new size, the time it had.
      {"written over with its time kept",
       [&](const std::string& path) {
         auto time = std::filesystem::last_write_time(path);
         write_over(path, other);
         std::filesystem::last_write_time(path, time);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir / "given.img";
    std::filesystem::remove(path);
    std::filesystem::copy_file(image, path);
    std::vector<platform::DiskRef> disks;
    std::vector<std::string> notes;
    ASSERT_EQ(support::ExpandDisk(path, disks, notes), "");
    c.change(path);
    platform::Drives drives;
    drives.SetExpandedDisks(std::move(disks));
    std::vector<platform::DirEntry> found;
    int e = drives.Search("B:\\*.*", platform::attribute::kDirectory, found);
    if (std::string(c.what) == "left as it was") {
      ASSERT_EQ(e, 0);
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].name, "SUB");
    } else {
      EXPECT_EQ(e, 72);
      EXPECT_EQ(console::DiskNote(drives, e),
                " on disk 1 (" + path + "): cannot be read: it has changed since the start check");
    }
  }
}

// --check-sectors reads every sector of the geometry the boot sector gives:
// a 1.44 MB image cut to 720 KB lacks the second half, which is named, at
// start and again at the end of the run.
TEST(DiskChain, CheckSectorsNamesTheSectorsPastACutFilesEnd) {
  support::TempDir dir;
  std::string image = support::MakeImage(dir / "cut.img", "1440", {"mmd IMG ::SUB"});
  std::filesystem::resize_file(image, 737280);
  std::vector<platform::DiskRef> disks;
  std::vector<std::string> notes;
  ASSERT_EQ(support::ExpandDisk(image, disks, notes), "");
  std::vector<std::string> unreadable;
  platform::DiskFailure failure;
  ASSERT_TRUE(platform::UnreadableSectors(disks[0], unreadable, failure));
  EXPECT_FALSE(failure);
  const std::string past =
      "sectors 1,440 to 2,879 of its 2,880 are not in the file, which ends at byte 737,280";
  EXPECT_EQ(unreadable, std::vector<std::string>{past});
  std::string work = dir / "work";
  std::filesystem::create_directories(work);
  support::RunResult r = support::Run(support::ProgramPath("VELLIMORE"), {"--check-sectors", image},
                                      "\nY\n\n\n0\nN", work);
  std::string line = "vellimore: disk '" + image + "': " + past + "\n";
  size_t first = r.err.find(line);
  ASSERT_NE(first, std::string::npos) << r.err;
  EXPECT_NE(r.err.find(line, first + line.size()), std::string::npos) << r.err;
}

// A track image cut inside its header is refused as that format's image,
// with the reason its reader gives.
TEST(DiskChain, ATrackImageCutInItsHeaderSaysItsFormat) {
  support::TempDir dir;
  support::WriteFile(dir / "short.hfe", "HXCPICFE" + std::string(100, '\0'));
  std::string why = support::CheckDisk(dir / "short.hfe");
  EXPECT_EQ(why.rfind("is a HxC HFE image that cannot be read: ", 0), 0u) << why;
  // Its header whole, its track list past the file's end.
  std::string header = "HXCPICFE" + std::string(504, '\0');
  header[9] = 80, header[10] = 2, header[18] = 100;
  support::WriteFile(dir / "list.hfe", header);
  why = support::CheckDisk(dir / "list.hfe");
  EXPECT_EQ(why.rfind("is a HxC HFE image that cannot be read: ", 0), 0u) << why;
}

// An archive refused at start names every image in it that cannot be read,
// each with its reason: the first 20, and how many more.
TEST(DiskChain, AnArchiveRefusedNamesEveryImageThatCannotBeRead) {
  support::TempDir dir;
  support::MakeImage(dir / "Disk1.img", "360");
  support::WriteFile(dir / "Disk2.img", "");
  std::string files = "Disk1.img Disk2.img";
  for (int i = 3; i <= 24; ++i) {
    std::string name = "Disk" + std::to_string(i) + ".img";
    support::WriteFile(dir / name, std::string(1000, 'x'));
    files += " " + name;
  }
  support::Shell("cd '" + dir.path() + "' && zip -q set.zip " + files);
  std::vector<platform::DiskRef> disks;
  std::vector<std::string> notes;
  std::string why = support::ExpandDisk(dir / "set.zip", disks, notes);
  std::string named =
      "holds 23 images that cannot be read: Disk2.img, which is an empty file, "
      "not a disk image";
  for (int i = 3; i <= 21; ++i) {
    named += "; Disk" + std::to_string(i) +
             ".img, which is not a disk image that can be read: no FAT file system in it";
  }
  EXPECT_EQ(why, named + "; and 3 more");
  EXPECT_TRUE(disks.empty());
  // One alone is named as it always was.
  support::Shell("cd '" + dir.path() + "' && zip -q one.zip Disk1.img Disk3.img");
  EXPECT_EQ(support::ExpandDisk(dir / "one.zip", disks, notes),
            "holds Disk3.img, which is not a disk image that can be read: no FAT file system in "
            "it");
}

}  // namespace

namespace {

// A partition table entry at `at` of the table sector at `table`.
void PartitionEntry(const std::string& image, uint64_t table, int at, uint8_t type, uint32_t start,
                    uint32_t sectors) {
  std::vector<uint8_t> e(16, 0);
  e[4] = type;
  for (int i = 0; i < 4; ++i) {
    e[8 + i] = static_cast<uint8_t>(start >> (8 * i));
    e[12 + i] = static_cast<uint8_t>(sectors >> (8 * i));
  }
  support::Patch(image, table * 512 + 446 + 16 * at, e);
  support::Patch(image, table * 512 + 510, {0x55, 0xAA});
}

// Every FAT partition of a hard-disk image, primary or logical, is a disk of
// its own in the order of the table, listed as mdir lists it; the others are
// named as passed over.
TEST(DiskChain, EveryFatPartitionIsADisk) {
  support::TempDir dir;
  std::string image = dir / "hd.img";
  support::WriteFile(image, "");
  std::filesystem::resize_file(image, 32768 * 512);
  PartitionEntry(image, 0, 0, 0x01, 2048, 8192);      // primary FAT
  PartitionEntry(image, 0, 1, 0x83, 10240, 2048);     // another system's
  PartitionEntry(image, 0, 2, 0x05, 12288, 20480);    // the extended partition
  PartitionEntry(image, 12288, 0, 0x01, 2048, 8192);  // logical drive 5
  PartitionEntry(image, 12288, 1, 0x05, 10240, 10240);
  PartitionEntry(image, 22528, 0, 0x01, 2048, 8192);  // logical drive 6
  const uint64_t starts[] = {2048, 14336, 24576};
  for (uint64_t start : starts) {
    support::Shell("mkfs.fat --invariant -F 12 --offset=" + std::to_string(start) + " '" + image +
                   "' 4096 >/dev/null && mmd -i '" + image + "@@" + std::to_string(start * 512) +
                   "' ::AT" + std::to_string(start));
  }
  std::vector<platform::DiskRef> disks;
  std::vector<std::string> notes;
  ASSERT_EQ(support::ExpandDisk(image, disks, notes), "");
  ASSERT_EQ(disks.size(), 3u);
  EXPECT_EQ(disks[0].Shown(), image + ": partition 1");
  EXPECT_EQ(disks[2].Shown(), image + ": partition 6");
  EXPECT_EQ(notes, (std::vector<std::string>{"in '" + image +
                                             "', passed over partitions without FAT: partition 2 "
                                             "(type 0x83)"}));
  platform::Drives drives;
  drives.SetExpandedDisks(std::move(disks));
  for (uint64_t start : starts) {
    support::MdirListing mdir = support::Mdir(image + "@@" + std::to_string(start * 512), "::");
    std::vector<platform::DirEntry> found;
    ASSERT_EQ(drives.Search("B:\\*.*", platform::attribute::kDirectory, found), 0);
    std::vector<std::string> ours;
    for (const auto& f : found) ours.push_back(platform::FullName(f) + "/");
    EXPECT_EQ(ours, mdir.entries);
    uint64_t free_bytes = 0;
    EXPECT_EQ(drives.FreeSpace("B:", free_bytes), 0);
    EXPECT_EQ(free_bytes, mdir.free_bytes);
    drives.NextDisk();
  }
}

}  // namespace

namespace {

// A hard-disk image of one FAT partition is one disk, named as the image
// is; a FAT partition that holds no FAT refuses the image, naming it.
TEST(DiskChain, OnePartitionIsTheDiskAndABadOneIsNamed) {
  support::TempDir dir;
  std::string image = dir / "one.img";
  support::WriteFile(image, "");
  std::filesystem::resize_file(image, 16384 * 512);
  PartitionEntry(image, 0, 0, 0x01, 2048, 8192);
  support::Shell("mkfs.fat -F 12 --offset=2048 '" + image + "' 4096 >/dev/null");
  std::vector<platform::DiskRef> disks;
  std::vector<std::string> notes;
  ASSERT_EQ(support::ExpandDisk(image, disks, notes), "");
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_EQ(disks[0].Shown(), image);
  // A second FAT partition with nothing in it.
  PartitionEntry(image, 0, 1, 0x06, 10240, 4096);
  disks.clear();
  EXPECT_EQ(support::ExpandDisk(image, disks, notes),
            "holds partition 2, which is not a disk image that can be read: no FAT file system in "
            "it");
}

// A Teledisk file cut short: the disk is catalogued as far as the file
// reaches, and a directory past the cut is error 72 that names the sector
// the catalogue needed, its place on the disk, and where the file ends.
TEST(DiskChain, ADirectoryPastTheCutSaysWhichSectorAndWhy) {
  support::TempDir dir;
  std::string big(250000, '\0');  // bytes that no run-length step shortens
  uint32_t seed = 1;
  for (char& c : big) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 24);
  support::WriteFile(dir / "BIG.BIN", big);
  std::string raw = support::MakeImage(
      dir / "d.img", "360", {"mcopy IMG '" + dir / "BIG.BIN" + "' ::", "mmd IMG ::DOCS"});
  std::string td0 = support::Dsktrans(raw, "tele", dir / "x.td0");
  std::string bytes = support::ReadFile(td0);
  size_t cut = bytes.size() / 2;  // inside the big file, before DOCS
  support::WriteFile(td0, bytes.substr(0, cut));
  std::vector<platform::DiskRef> disks;
  std::vector<std::string> notes;
  ASSERT_EQ(support::ExpandDisk(td0, disks, notes), "");
  platform::Drives drives;
  drives.SetExpandedDisks(std::move(disks));
  std::vector<platform::DirEntry> found;
  ASSERT_EQ(drives.Search("B:\\*.*", platform::attribute::kDirectory, found), 0);
  EXPECT_EQ(drives.Search("B:\\DOCS\\*.*", 0, found), 72);
  std::string note = console::DiskNote(drives, 72);
  EXPECT_TRUE(std::regex_match(
      note, std::regex(" on disk 1 \\(" + td0 +
                       "\\): sector [0-9]{3} \\(cylinder [0-9]+, head [01], sector [1-9]\\) is "
                       "not in the file, which ends at byte " +
                       platform::Thousands(cut))))
      << note;
}

}  // namespace

namespace {

// An encrypted entry beside the images is passed over and named so; an
// encrypted image refuses the set with the word "encrypted", naming it.
TEST(DiskChain, EncryptedEntries) {
  support::TempDir dir;
  support::MakeImage(dir / "disk.img", "360", {"mmd IMG ::D"});
  support::WriteFile(dir / "notes.txt", "secret notes");
  support::Shell("cd '" + dir.path() +
                 "' && zip -q -P pw a.zip notes.txt && zip -q a.zip disk.img");
  support::Shell("cd '" + dir.path() + "' && zip -q -P pw b.zip disk.img");
  std::vector<platform::DiskRef> disks;
  std::vector<std::string> notes;
  ASSERT_EQ(support::ExpandDisk(dir / "a.zip", disks, notes), "");
  EXPECT_EQ(disks.size(), 1u);
  EXPECT_EQ(notes, (std::vector<std::string>{"in '" + dir / "a.zip" +
                                             "', passed over what is not a disk image: notes.txt "
                                             "(encrypted)"}));
  EXPECT_EQ(support::ExpandDisk(dir / "b.zip", disks, notes), "holds disk.img, which is encrypted");
  // An image by its floppy's size alone.
  support::Shell("cd '" + dir.path() + "' && cp disk.img disk.bin && zip -q -P pw c.zip disk.bin");
  EXPECT_EQ(support::ExpandDisk(dir / "c.zip", disks, notes), "holds disk.bin, which is encrypted");
}

}  // namespace

namespace {

// A sector image padded after its last track, with 0x1A to a 128-byte
// block as old transfers leave it or with zeros, decodes as the file without
// the padding: the same sectors, none lost to it, none said to be cut. The
// ImageDisk file is our own writer's, the Teledisk and CopyQM files
// dsktrans's.
TEST(DiskChain, PaddingAfterTheLastTrackIsNoTrack) {
  support::TempDir dir;
  std::string raw = support::MakeImage(dir / "d.img", "360", {"mmd IMG ::SUB"});
  std::string image = support::ReadFile(raw);
  using Decoder = int (*)(const std::vector<uint8_t>&, platform::SectorArray&, std::string&);
  struct Format {
    const char* name;
    std::string file;
    Decoder decode;
  } formats[] = {
      {"imd", support::ReadFile(support::WriteImd(raw, 2, 9, dir / "d.imd")),
       platform::DecodeImageDisk},
      {"td0", support::ReadFile(support::Dsktrans(dir / "d.img", "tele", dir / "d.td0")),
       platform::DecodeTeledisk},
      {"cqm", support::ReadFile(support::Dsktrans(dir / "d.img", "copyqm", dir / "d.cqm")),
       platform::DecodeCopyQm},
  };
  for (const Format& f : formats) {
    auto decode = [&](const std::string& file, platform::SectorArray& out) {
      std::vector<uint8_t> bytes(file.begin(), file.end());
      std::string why;
      return f.decode(bytes, out, why);
    };
    platform::SectorArray plain;
    ASSERT_EQ(decode(f.file, plain), 0) << f.name;
    ASSERT_TRUE(plain.damaged.empty()) << f.name;
    ASSERT_TRUE(plain.bytes == std::vector<uint8_t>(image.begin(), image.end())) << f.name;
    for (char pad : {'\x1A', '\0'}) {
      for (size_t extra : {size_t{1}, size_t{4}, size_t{5}, 128 - f.file.size() % 128 + 128}) {
        SCOPED_TRACE(std::string(f.name) + ": " + std::to_string(static_cast<int>(pad)) + " x " +
                     std::to_string(extra));
        platform::SectorArray padded;
        ASSERT_EQ(decode(f.file + std::string(extra, pad), padded), 0);
        EXPECT_TRUE(padded.bytes == plain.bytes);
        EXPECT_TRUE(padded.damaged.empty());
        EXPECT_EQ(padded.past_end, "");
      }
    }
  }
}

}  // namespace

namespace {

// A sector image is read up to its format's largest size, and refused before
// it is read one byte past it: an ImageDisk file padded with zeros.
TEST(DiskChain, ASectorImageIsReadUpToItsFormatsLargestSize) {
  support::TempDir dir;
  std::string raw = support::MakeImage(dir / "d.img", "360", {"echo x >x; mcopy IMG x ::README"});
  std::string imd = support::WriteImd(raw, 2, 9, dir / "d.imd");
  for (uint64_t size : {platform::kLargestImageFile, platform::kLargestImageFile + 1}) {
    SCOPED_TRACE(size);
    ASSERT_EQ(::truncate(imd.c_str(), static_cast<off_t>(size)), 0);
    EXPECT_EQ(support::CheckDisk(imd),
              size == platform::kLargestImageFile
                  ? ""
                  : "is an ImageDisk image that cannot be read: it is larger than 64 MiB, more "
                    "than any floppy's image");
  }
}

}  // namespace
