// Hard-disk images, larger than any floppy's: an MBR image with a FAT16
// partition and a FAT volume without a partition table, bare, zipped and in
// a .tar.xz, each listed as mdir lists it; a zipped hard disk read at random
// as its raw image reads; and large images that are no hard disk's refused
// by their first bytes.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "disks/containers/archive.h"
#include "disks/containers/zip_directory.h"
#include "platform/disks.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "support/images.h"
#include "support/support.h"

namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kPartition = 2048 * 512;  // where the partition begins

// A 200 MiB sparse image whose MBR holds one FAT16 partition of 32 MiB at
// sector 2048: folders, small files, and 12 MiB of data that puts the last
// files far into it. Gives the mtools name of the partition.
std::string MakeHardDisk(const std::string& image) {
  support::WriteFile(image, "");
  std::filesystem::resize_file(image, 200 * kMiB);
  std::string at = image + "@@" + std::to_string(kPartition);
  support::Shell("printf 'label: dos\\nstart=2048, size=65536, type=6\\n' | sfdisk -q '" + image +
                 "' && mkfs.fat --invariant -F 16 --offset=2048 '" + image + "' 32768");
  support::Shell("cd '" + std::filesystem::path(image).parent_path().string() +
                 "' && yes HARD-DISK | head -c 12582912 >BIG.DAT && mmd -i '" + at +
                 "' ::DOCS ::DOCS/OLD && mcopy -i '" + at + "' BIG.DAT ::");
  support::AddFiles(at, "::DOCS", 40);
  support::AddFiles(at, "::DOCS/OLD", 5, "G");
  return at;
}

// The listings of the disk given and of mtools' name for it agree.
void ListsAsMdir(const std::string& disk, const std::string& mtools,
                 std::initializer_list<const char*> dirs) {
  for (const char* dir : dirs) {
    SCOPED_TRACE(dir);
    support::MdirListing mdir = support::Mdir(mtools, dir);
    support::MdirListing ours = support::DriveListing(disk, dir);
    EXPECT_EQ(ours.entries, mdir.entries);
    EXPECT_EQ(ours.free_bytes, mdir.free_bytes);
  }
}

TEST(HardDiskImages, BareZippedAndInATarXzListedAsMdirListsThem) {
  support::TempDir dir;
  std::string mbr = MakeHardDisk(dir / "hd.img");
  // A FAT volume of 80 MiB without a partition table.
  std::string volume = dir / "volume.img";
  support::WriteFile(volume, "");
  std::filesystem::resize_file(volume, 80 * kMiB);
  support::Shell("mkfs.fat --invariant -F 16 '" + volume + "' && mmd -i '" + volume + "' ::TOP");
  support::AddFiles(volume, "::TOP", 3);
  support::Shell("cd '" + dir.path() +
                 "' && zip -q hd.zip hd.img && tar -cJf hd.tar.xz hd.img && zip -q volume.zip "
                 "volume.img && tar -cJf volume.tar.xz volume.img");
  for (const char* disk : {"hd.img", "hd.zip", "hd.tar.xz"}) {
    SCOPED_TRACE(disk);
    EXPECT_EQ(support::CheckDisk(dir / disk), "");
    ListsAsMdir(dir / disk, mbr, {"::", "::DOCS", "::DOCS/OLD"});
  }
  for (const char* disk : {"volume.zip", "volume.tar.xz"}) {
    SCOPED_TRACE(disk);
    EXPECT_EQ(support::CheckDisk(dir / disk), "");
    ListsAsMdir(dir / disk, volume, {"::", "::TOP"});
  }
}

// A zipped hard disk's entry read at random, behind what was read before
// too, gives the raw image's bytes: what was unpacked is kept.
TEST(HardDiskImages, AZippedHardDiskReadsAtRandomAsItsRawImage) {
  support::TempDir dir;
  MakeHardDisk(dir / "hd.img");
  support::Shell("cd '" + dir.path() + "' && zip -q hd.zip hd.img");
  int fd = ::open((dir / "hd.zip").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::shared_ptr<platform::DiskBytes> zip = platform::FileBytes(fd);
  std::vector<platform::ZipEntry> entries;
  ASSERT_TRUE(platform::ReadZipDirectory(*zip, entries));
  ASSERT_EQ(entries.size(), 1u);
  auto entry = platform::OpenZipEntryBytes(zip, entries[0], true);
  ASSERT_NE(entry, nullptr);
  std::ifstream raw(dir / "hd.img", std::ios::binary);
  const uint64_t reads[] = {kPartition + 12 * kMiB, 0,          kPartition + 5 * kMiB - 3,
                            200 * kMiB - 512,       kPartition, 65535};
  for (uint64_t at : reads) {
    SCOPED_TRACE(at);
    std::string want(512, '\0'), got(512, '\1');
    raw.seekg(static_cast<std::streamoff>(at));
    raw.read(want.data(), 512);
    ASSERT_EQ(entry->ReadAt(at, got.data(), 512), platform::kOk);
    EXPECT_EQ(got, want);
  }
}

// An image over a floppy's limit whose first sector holds neither a
// partition table nor a large FAT volume's boot sector is refused by its
// first bytes, in every container, naming the entry: one of zeros holds no
// FAT; a floppy's image grown past 64 MiB keeps a floppy's limit.
TEST(HardDiskImages, LargeImagesThatAreNoHardDisksAreRefusedByTheirFirstBytes) {
  support::TempDir dir;
  std::string zeros = dir / "zeros.img", floppy = dir / "floppy.img", blank = dir / "blank.img";
  support::WriteFile(zeros, "");
  std::filesystem::resize_file(zeros, 300 * kMiB);
  // A lone compressed image, whose size is known only once it is unpacked
  // (of zeros only, it would be taken for an empty tar).
  support::WriteFile(blank, "BLANK");
  std::filesystem::resize_file(blank, 300 * kMiB);
  support::MakeImage(floppy, "1440", {"mmd IMG ::SUB"});
  std::filesystem::resize_file(floppy, 65 * kMiB);
  support::Shell("cd '" + dir.path() +
                 "' && zip -q zeros.zip zeros.img && zip -q floppy.zip floppy.img && tar -cf - "
                 "zeros.img | xz -0 >zeros.tar.xz && tar -cJf floppy.tar.xz floppy.img && xz -0 "
                 "blank.img");
  auto no_fat = [](const std::string& name) {
    return "holds " + name +
           ", which is not a disk image that can be read: no FAT file system in it";
  };
  const std::string too_large = "holds floppy.img, larger than 64 MiB unpacked";
  struct Case {
    const char* disk;
    std::string why;
  } cases[] = {{"zeros.zip", no_fat("zeros.img")},
               {"zeros.tar.xz", no_fat("zeros.img")},
               {"blank.img.xz", no_fat("blank.img")},
               {"floppy.zip", too_large},
               {"floppy.tar.xz", too_large}};
  for (const Case& c : cases) {
    EXPECT_EQ(support::CheckDisk(dir / c.disk), c.why) << c.disk;
  }
}

// What tells a hard disk's image: an MBR with a partition, or the boot
// sector of a FAT volume larger than 2.88 MB.
TEST(HardDiskImages, TheFirstSectorsThatTellAHardDisk) {
  support::TempDir dir;
  std::string mbr = dir / "mbr.img", empty = dir / "empty.img";
  for (const std::string& image : {mbr, empty}) {
    support::WriteFile(image, "");
    std::filesystem::resize_file(image, 4 * kMiB);
  }
  support::Shell("printf 'label: dos\\nstart=2048, size=4096, type=1\\n' | sfdisk -q '" + mbr +
                 "' && printf 'label: dos\\n' | sfdisk -q '" + empty + "'");
  struct Case {
    std::string image;
    bool hard_disk;
  } cases[] = {
      {mbr, true},
      {empty, false},  // a partition table without a partition
      {support::MakeImage(dir / "f288.img", "2880"), false},
      {support::MakeImage(dir / "f4.img", "-F 12 4096"), true},
      {support::MakeImage(dir / "f16.img", "-F 16 32768"), true},
  };
  for (const Case& c : cases) {
    std::string head = support::ReadFile(c.image).substr(0, 1024);
    EXPECT_EQ(platform::IsHardDiskStart(reinterpret_cast<const uint8_t*>(head.data()), head.size()),
              c.hard_disk)
        << c.image;
  }
  std::string zeros(1024, '\0');
  EXPECT_FALSE(
      platform::IsHardDiskStart(reinterpret_cast<const uint8_t*>(zeros.data()), zeros.size()));
}

}  // namespace
