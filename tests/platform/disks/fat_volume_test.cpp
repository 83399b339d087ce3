// Disk images read as drive B:, checked against what mdir reports for the
// same image.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "console/disk_failures.h"
#include "platform/disks.h"
#include "platform/drives.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "support/images.h"
#include "support/support.h"

namespace {

using support::MakeImage;

// One reading of a directory: `entries` holds NAME.EXT strings in the order the search gave them,
// with "/" after directories. `free_bytes` means something only when `error` is 0.
struct Listing {
  int error = 0;
  std::vector<std::string> entries;
  uint64_t free_bytes = 0;
};

Listing ListB(platform::Drives& drives, const std::string& dir) {
  Listing l;
  std::vector<platform::DirEntry> found;
  l.error = drives.Search("B:" + dir + "*.*", platform::attribute::kDirectory, found);
  for (const auto& e : found) {
    // The dot is added only for a non-empty extension, so README stays README and the directory
    // entry "." becomes "./" once the slash is appended.
    std::string s = e.extension.empty() ? e.name : e.name + "." + e.extension;
    if (e.attributes & platform::attribute::kDirectory) s += "/";
    l.entries.push_back(s);
  }
  // Free space is asked for only after a good search, so `error` keeps the first failure. A
  // damaged FAT can therefore also show up here, after the names were read.
  if (l.error == 0) l.error = drives.FreeSpace("B:", l.free_bytes);
  return l;
}

// Lists the root and the subdirectories `dirs` of the image with our reader
// and with mdir and compares names, order and free space.
void ExpectSameAsMdir(const std::string& image, const std::vector<std::string>& dirs,
                      const std::string& mtools_image = "") {
  platform::Drives drives;
  drives.SetDisks({image});
  for (const std::string& dir : dirs) {
    SCOPED_TRACE(image + " " + dir);
    // An empty `dir` stands for the root and gives "\"; "DOCS" gives "\DOCS\". "DOCS/INNER" keeps
    // its forward slash, so the reader has to accept both separators in one path.
    Listing ours = ListB(drives, dir.empty() ? "\\" : "\\" + dir + "\\");
    support::MdirListing theirs =
        support::Mdir(mtools_image.empty() ? image : mtools_image, "::" + dir);
    // A failed ASSERT leaves this helper only, skipping the remaining `dirs`; the calling test
    // goes on with its next image.
    ASSERT_EQ(ours.error, 0);
    EXPECT_EQ(ours.entries, theirs.entries);
    EXPECT_EQ(ours.free_bytes, theirs.free_bytes);
    // Two empty listings would compare equal, so this catches an mdir run that printed nothing.
    EXPECT_FALSE(theirs.entries.empty());
  }
}

struct FatVolumeTest : ::testing::Test {
  support::TempDir dir;
  // Builds a fresh 1.44 MB image in the test's own directory. Other tests rely on its contents:
  // README holds the three bytes "hi" and a newline, and LOOP and LAST.TXT are found again by
  // their raw entries.
  std::string Floppy() {
    std::string image =
        MakeImage(dir / "f144.img", "-n MYLABEL 1440",
                  {"mmd IMG ::DOCS ::EMPTY ::DOCS/INNER ::LOOP", "echo hi >x; mcopy IMG x ::README",
                   "mcopy IMG x '::Long File Name.text'", "mcopy IMG x ::DOCS/A.TXT",
                   "mcopy IMG x ::HID.TXT; mattrib IMG +h ::HID.TXT",
                   "mcopy IMG x ::SYS.BIN; mattrib IMG +s ::SYS.BIN",
                   "mcopy IMG x ::GONE.TXT; mdel IMG ::GONE.TXT", "mcopy IMG x ::LAST.TXT"});
    // 14 files plus "." and ".." make 16 entries of 32 bytes, which is 512 bytes. No zero entry
    // follows the last name, so the reader has to stop by the FAT chain; the looping-chain test
    // depends on this as well.
    support::AddFiles(image, "::LOOP", 14);  // with "." and "..", exactly one cluster
    return image;
  }
};

TEST_F(FatVolumeTest, FloppiesAndLargerVolumesListAsMdirDoes) {
  ExpectSameAsMdir(Floppy(), {"", "DOCS", "EMPTY", "DOCS/INNER", "LOOP"});

  std::string f360 = MakeImage(dir / "f360.img", "360", {"echo a >x; mcopy IMG x ::ONE.TXT"});
  // ONE.TXT and 111 more files take 112 slots, so the scan has to end at the size of the root
  // area, there being no end mark.
  support::AddFiles(f360, "::", 111);  // the root of 112 entries full
  ExpectSameAsMdir(f360, {""});

  std::string fat16 = MakeImage(dir / "fat16.img", "-F 16 -s 4 16384", {"mmd IMG ::BIG"});
  // 302 entries with "." and ".." need 9,664 bytes; at 4 sectors of 512 bytes to a cluster that is
  // five clusters to follow through the FAT.
  support::AddFiles(fat16, "::BIG", 300);  // a directory of several clusters
  ExpectSameAsMdir(fat16, {"", "BIG"});

  // Used clusters scattered over the table: free space counted entry by
  // entry where free and used ones lie side by side.
  for (const char* layout : {"720", "-F 16 -s 1 16384"}) {
    std::string image = MakeImage(dir / "scattered.img", layout, {});
    support::AddFiles(image, "::", 45);
    // Deletes F1, F4, F7 and so on up to F43, 15 of the 45 files, which leaves short free runs
    // between used ones. The two layouts put this pattern into 12-bit and 16-bit FAT entries.
    support::Shell("for i in $(seq 1 3 45); do MTOOLS_SKIP_CHECK=1 mdel -i '" + image +
                   "' ::F$i.DAT; done");
    ExpectSameAsMdir(image, {""});
  }

  // On FAT32 the root is itself a cluster chain rather than a fixed area, so listing it takes the
  // same path as a subdirectory.
  std::string fat32 = MakeImage(dir / "fat32.img", "-F 32 66000", {"mmd IMG ::SUB"});
  support::AddFiles(fat32, "::", 40);
  support::AddFiles(fat32, "::SUB", 5);
  ExpectSameAsMdir(fat32, {"", "SUB"});

  // With 4,096-byte sectors, any offset worked out with a fixed 512 would miss the FAT, the root
  // and the data.
  std::string big_sectors = MakeImage(dir / "s4096.img", "-S 4096 -F 16 65536", {"mmd IMG ::D"});
  support::AddFiles(big_sectors, "::D", 3);
  ExpectSameAsMdir(big_sectors, {"", "D"});
}

TEST_F(FatVolumeTest, FirstFatPartitionOfAnMbrDisk) {
  std::string disk = dir / "disk.img";
  support::Shell("truncate -s 40M " + disk + " && mkfs.fat --invariant -F 16 --offset 2048 " +
                 disk + " 39936 && export MTOOLS_SKIP_CHECK=1 && echo a >x && mcopy -i " + disk +
                 "@@1M x ::PART.TXT && mmd -i " + disk + "@@1M ::PD");
  // The partition table: one FAT16 partition from sector 2048.
  uint32_t start = 2048, count = 79872;
  support::Patch(disk, 446,
                 {0x80, 0, 0, 0, 0x06, 0, 0, 0, uint8_t(start), uint8_t(start >> 8),
                  uint8_t(start >> 16), uint8_t(start >> 24), uint8_t(count), uint8_t(count >> 8),
                  uint8_t(count >> 16), uint8_t(count >> 24)});
  support::Patch(disk, 510, {0x55, 0xAA});
  ExpectSameAsMdir(disk, {"", "PD"}, disk + "@@1M");
}

TEST_F(FatVolumeTest, FloppyWithoutParameterBlock) {
  std::string image = Floppy();
  std::string wiped = dir / "wiped.img";
  std::filesystem::copy_file(image, wiped);
  // Clears bytes 11 to 61, from the sector size to the end of the file system name. The jump
  // before them and the FATs, root and data after them stay as they were.
  support::Patch(wiped, 11, std::vector<uint8_t>(51, 0));
  platform::Drives drives;
  drives.SetDisks({wiped});
  Listing l = ListB(drives, "\\DOCS\\");
  // mdir reads the untouched image, which still has its parameter block, so its answer serves as
  // the truth for the wiped copy.
  support::MdirListing m = support::Mdir(image, "::DOCS");
  ASSERT_EQ(l.error, 0);
  EXPECT_EQ(l.entries, m.entries);
  EXPECT_EQ(l.free_bytes, m.free_bytes);
}

TEST_F(FatVolumeTest, FilesAreReadAndNeverWritten) {
  std::string image = Floppy();
  // 5,000 random bytes become 6,756 bytes of base64 text with line ends, spread over 14 clusters
  // of 512 bytes. Being random, swapped or repeated clusters would show in the comparison.
  support::Shell("head -c 5000 /dev/urandom | base64 -w 76 > big.txt && mcopy -i " + image +
                 " big.txt ::DOCS/BIG.TXT");
  // Taken after the last mcopy and before the image is opened, so any later difference would come
  // from the calls under test.
  std::string before = support::ReadFile(image);
  platform::Drives drives;
  drives.SetDisks({image});
  std::unique_ptr<platform::InputFile> in;
  // The path is in lower case while the disk holds DOCS and BIG.TXT, so this also checks that case
  // is ignored.
  ASSERT_EQ(drives.OpenInput("B:\\docs\\big.txt", in), 0);
  std::string got;
  // 700 is no multiple of the 512-byte cluster, so reads begin and end in the middle of clusters.
  uint8_t buf[700];
  long n;
  while ((n = in->Read(buf, sizeof buf)) > 0) got.append(reinterpret_cast<char*>(buf), n);
  // `Read` gives 0 at the end of the file and a negative error number on failure; both end the
  // loop above, and this tells them apart.
  EXPECT_EQ(n, 0);
  EXPECT_EQ(got, support::ReadFile(dir / "big.txt"));
  std::unique_ptr<platform::OutputFile> out;
  EXPECT_EQ(drives.OpenOutput("B:\\NEW.TXT", false, {}, out), platform::kWriteProtected);
  // README exists and NEW.TXT does not: both must report write protection, whatever the flag
  // passed.
  EXPECT_EQ(drives.OpenOutput("B:\\README", true, {}, out), platform::kWriteProtected);
  EXPECT_EQ(drives.DeleteFiles("B:\\README"), platform::kWriteProtected);
  EXPECT_EQ(drives.OpenInput("B:\\NONE.TXT", in), platform::kFileNotFound);
  // A missing directory on the way is a different error from a missing file in an existing
  // directory.
  EXPECT_EQ(drives.OpenInput("B:\\NODIR\\A.TXT", in), platform::kPathNotFound);
  EXPECT_EQ(support::ReadFile(image), before);
}

// The 1.44 MB layout of mkfs.fat: FATs at sector 1 and 10, the root at 19,
// cluster 2 at sector 33.
constexpr uint64_t kRoot = 19 * 512, kData = 33 * 512;

// Finds the byte offset of a root entry by its raw 11-byte name, padded with blanks and without a
// dot. Callers add the field they want: 26 for the first cluster, 28 for the size. If nothing
// matches, the test is marked failed and 0 is returned.
uint64_t EntryOffset(const std::string& image, const std::string& padded_name) {
  std::string bytes = support::ReadFile(image);
  // Sectors 19 to 32 are 14 sectors of 16 entries, so at most 224 slots are tried.
  for (uint64_t off = kRoot; off < kData; off += 32) {
    if (bytes.compare(off, 11, padded_name) == 0) return off;
  }
  ADD_FAILURE() << "no entry " << padded_name;
  return 0;
}

// Sets one 12-bit entry in both FAT copies, so that they still agree. `value` must fit in 12 bits.
void SetFat12(const std::string& image, uint32_t cluster, uint32_t value) {
  std::string bytes = support::ReadFile(image);
  for (uint64_t fat : {512u, 10u * 512}) {
    // Two entries share three bytes, so entry n starts at byte n * 3 / 2. Cluster 5 is at 512 + 5
    // + 2 = 519 in the first copy.
    uint64_t off = fat + cluster + cluster / 2;
    auto v = static_cast<uint16_t>(static_cast<uint8_t>(bytes[off]) |
                                   (static_cast<uint8_t>(bytes[off + 1]) << 8));
    // An odd cluster owns the upper 12 bits of the pair and an even one the lower 12. The other
    // four bits belong to a neighbouring entry and must be kept, or that chain would break too.
    v = (cluster & 1) ? static_cast<uint16_t>((v & 0x000F) | (value << 4))
                      : static_cast<uint16_t>((v & 0xF000) | value);
    support::Patch(image, off, {uint8_t(v), uint8_t(v >> 8)});
  }
}

TEST_F(FatVolumeTest, DamagedImagesAreError72) {
  std::string image = Floppy();
  auto damaged = [&](const std::string& name) {
    std::string path = dir / name;
    std::filesystem::copy_file(image, path, std::filesystem::copy_options::overwrite_existing);
    return path;
  };
  auto list = [](const std::string& path, const std::string& d) {
    platform::Drives drives;
    drives.SetDisks({path});
    return ListB(drives, d).error;
  };

  // The root cut in its first sector, and after it: the sectors past the
  // end mark are never read.
  std::string truncated = damaged("truncated.img");
  std::filesystem::resize_file(truncated, 19 * 512 + 256);
  EXPECT_EQ(list(truncated, "\\"), 72);
  std::filesystem::resize_file(truncated, 20 * 512);
  EXPECT_EQ(list(truncated, "\\"), 0);
  std::string cut_data = damaged("cut_data.img");
  std::filesystem::resize_file(cut_data, kData + 512);  // only cluster 2 is left
  EXPECT_EQ(list(cut_data, "\\"), 0);
  EXPECT_EQ(list(cut_data, "\\LOOP\\"), 72);

  std::string looping = damaged("loop.img");
  uint64_t loop = EntryOffset(looping, "LOOP       ");
  uint8_t cluster = static_cast<uint8_t>(support::ReadFile(looping)[loop + 26]);
  SetFat12(looping, cluster, cluster);
  EXPECT_EQ(list(looping, "\\LOOP\\"), 72);

  std::string out_of_range = damaged("range.img");
  support::Patch(out_of_range, EntryOffset(out_of_range, "DOCS       ") + 26, {0xF0, 0x0F});
  EXPECT_EQ(list(out_of_range, "\\DOCS\\"), 72);

  std::string bad_chain = damaged("chain.img");
  uint64_t readme = EntryOffset(bad_chain, "README     ");
  support::Patch(bad_chain, readme + 28, {0x00, 0x10, 0, 0});  // 4096 bytes: a second cluster
  {
    platform::Drives drives;
    drives.SetDisks({bad_chain});
    std::unique_ptr<platform::InputFile> in;
    ASSERT_EQ(drives.OpenInput("B:\\README", in), 0);
    uint8_t buf[8192];
    EXPECT_EQ(in->Read(buf, sizeof buf), -72);
  }

  std::string control = damaged("control.img");
  support::Patch(control, EntryOffset(control, "LAST    TXT") + 1, {0x07, 0x1B});
  platform::Drives drives;
  drives.SetDisks({control});
  Listing l = ListB(drives, "\\");
  EXPECT_NE(std::find(l.entries.begin(), l.entries.end(), "L__T.TXT"), l.entries.end());

  std::string noise = dir / "noise.img";
  support::Shell("head -c 1474560 /dev/urandom > " + noise);
  support::Patch(noise, 11, {0x00, 0x00});  // no sector size: not a parameter block
  EXPECT_EQ(list(noise, "\\"), 72);
  std::string tiny = dir / "tiny.img";
  support::WriteFile(tiny, "not a disk");
  EXPECT_EQ(list(tiny, "\\"), 72);
}

TEST(Drives, TheChangerPlacesDiskAfterDisk) {
  support::TempDir dir;
  for (const char* d : {"one", "two"}) {
    std::filesystem::create_directory(dir / d);
    support::WriteFile(dir / d + "/" + d + ".txt", "x");
  }
  platform::Drives drives;
  // With no disk set, the drive is not ready, the same answer as after the last disk of several.
  EXPECT_EQ(ListB(drives, "\\").error, platform::kDriveNotReady);
  drives.SetDisks({dir / "one", dir / "two"});
  // Host directories serve as disks too, and their lower-case names are shown in upper case.
  EXPECT_EQ(ListB(drives, "\\").entries, std::vector<std::string>{"ONE.TXT"});
  drives.NextDisk();
  EXPECT_EQ(ListB(drives, "\\").entries, std::vector<std::string>{"TWO.TXT"});
  drives.NextDisk();
  EXPECT_EQ(ListB(drives, "\\").error, platform::kDriveNotReady);

  // Setting the disks anew starts again at the first one, though the changer had run past its end.
  drives.SetDisks({dir / "one"});
  drives.NextDisk();  // a single disk stays; its medium may have changed
  // The file is added after the disk was set, so the next listing has to look at the directory
  // again.
  support::WriteFile(dir / "one/later.txt", "x");
  EXPECT_EQ(ListB(drives, "\\").entries, (std::vector<std::string>{"LATER.TXT", "ONE.TXT"}));
}

}  // namespace

namespace damaged {

// A FAT16 or FAT32 volume built byte by byte, with one FAT, as a damaged or
// hostile image may claim it: the image itself may be much shorter than the
// volume its parameter block describes.
struct RawVolume {
  // `bps` is bytes per sector, `spc` sectors per cluster, and `fat_sectors` the length of the
  // single FAT. For FAT32 `root_entries` is 0, which makes the root area empty and puts the data
  // right behind the FAT.
  uint32_t bps, spc, fat_sectors, root_entries;
  uint64_t total_sectors;
  bool fat32 = false;
  std::string path;

  uint64_t FatOffset() const { return bps; }
  uint64_t RootOffset() const { return FatOffset() + uint64_t{fat_sectors} * bps; }
  uint64_t DataOffset() const { return RootOffset() + uint64_t{root_entries} * 32; }
  // Data clusters are numbered from 2, so `c` must be at least 2 or the unsigned subtraction
  // wraps. With 512-byte clusters, 20 FAT sectors and 512 root entries, cluster 2 is at 512 +
  // 10,240 + 16,384 = 27,136.
  uint64_t ClusterOffset(uint32_t c) const { return DataOffset() + uint64_t{c - 2} * bps * spc; }

  // Creates the file and writes the boot sector and the two reserved FAT entries. It must come
  // before the other writers, since it empties the file. `image_bytes` is the real length and is
  // independent of `total_sectors`, the claimed one.
  void Make(uint64_t image_bytes) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // The extended file reads as zeros: unwritten FAT entries are free clusters, and an unwritten
    // directory slot is an end mark.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(image_bytes)), 0);  // sparse
    ::close(fd);
    std::vector<uint8_t> b(512, 0);
    b[0] = 0xEB;
    b[11] = uint8_t(bps), b[12] = uint8_t(bps >> 8);
    b[13] = uint8_t(spc);
    b[14] = 1;  // reserved sectors
    b[16] = 1;  // FATs
    b[17] = uint8_t(root_entries), b[18] = uint8_t(root_entries >> 8);
    b[21] = 0xF8;
    // The count goes into the 32-bit field; the 16-bit one at offset 19 stays zero, which says to
    // look here.
    for (int i = 0; i < 4; ++i) b[32 + i] = uint8_t(total_sectors >> (8 * i));
    // FAT32 keeps its FAT length at offset 36 and leaves the 16-bit field at 22 zero, which is
    // also how a reader tells the two layouts apart.
    if (fat32) {
      for (int i = 0; i < 4; ++i) b[36 + i] = uint8_t(fat_sectors >> (8 * i));
      b[44] = 2;  // the root's cluster
    } else {
      b[22] = uint8_t(fat_sectors), b[23] = uint8_t(fat_sectors >> 8);
    }
    b[510] = 0x55, b[511] = 0xAA;
    support::Patch(path, 0, b);
    SetFat(0, 0xFFFFFFF8);
    SetFat(1, 0xFFFFFFFF);
  }
  // Writes one FAT entry, little-endian: four bytes with the top four bits cleared on FAT32, or
  // the low two bytes on FAT16. Thus 0xFFFFFFF8 is stored as 0x0FFFFFF8 or 0xFFF8.
  void SetFat(uint32_t cluster, uint32_t value) {
    if (fat32) {
      support::Patch(path, FatOffset() + 4 * cluster,
                     {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                      uint8_t((value >> 24) & 0x0F)});
    } else {
      support::Patch(path, FatOffset() + 2 * cluster, {uint8_t(value), uint8_t(value >> 8)});
    }
  }
  // Writes a 32-byte entry at `offset`.
  void Entry(uint64_t offset, const std::string& name11, uint8_t attributes, uint32_t cluster) {
    std::vector<uint8_t> e(32, 0);
    // `name11` must have at least 11 characters, blanks included. Its bytes are copied unchecked
    // so that tests can write names DOS would refuse.
    for (size_t i = 0; i < 11; ++i) e[i] = static_cast<uint8_t>(name11[i]);
    e[11] = attributes;
    // The cluster number is split: the high half at offset 20, the low half at 26. The size at 28
    // stays zero unless a test patches it.
    e[20] = uint8_t(cluster >> 16), e[21] = uint8_t(cluster >> 24);
    e[26] = uint8_t(cluster), e[27] = uint8_t(cluster >> 8);
    support::Patch(path, offset, e);
  }
  // Fills a cluster with deleted entries: no end mark in it.
  void Deleted(uint32_t cluster) {
    support::Patch(path, ClusterOffset(cluster), std::vector<uint8_t>(bps * spc, 0xE5));
  }
  void RootEntry(int i, const std::string& name11, uint8_t attributes, uint32_t cluster) {
    // On FAT32 the root lives in cluster 2. The offset is not carried along the chain, so `i` must
    // stay within that first cluster, below 16 when clusters have 512 bytes.
    Entry(fat32 ? ClusterOffset(2) + 32 * i : RootOffset() + 32 * i, name11, attributes, cluster);
  }
  Listing List(const std::string& dir) {
    platform::Drives drives;
    drives.SetDisks({path});
    return ListB(drives, dir);
  }
};

constexpr uint8_t kDir = platform::attribute::kDirectory;
constexpr uint32_t kEnd16 = 0xFFFF, kEnd32 = 0x0FFFFFF8;

// A FAT16 volume of 512 KiB clusters that claims 5,000 of them.
RawVolume BigClusters(const std::string& path) {
  // The sum is the boot sector, 3 FAT sectors, 4 root sectors (512 * 32 / 4,096) and the data.
  // 5,000 clusters lie above the 4,084 that FAT12 can have, which makes the volume FAT16.
  return RawVolume{4096, 128, 3, 512, 1 + 3 + 4 + 5000ull * 128, false, path};
}
// A FAT16 volume of 512-byte clusters that claims 5,000 of them.
RawVolume SmallClusters(const std::string& path) {
  // 20 FAT sectors hold 5,120 two-byte entries, enough for clusters up to 5001; the 512 root
  // entries take 32 sectors.
  return RawVolume{512, 1, 20, 512, 1 + 20 + 32 + 5000, false, path};
}

}  // namespace damaged

// Chains that loop, run into another directory or claim more than the image
// holds end at once with error 72, whatever the parameter block claims; the
// rest of the disk stays readable.
TEST(DamagedChains, EndQuicklyWithError72) {
  using namespace damaged;
  support::TempDir dir;
  struct Case {
    const char* what;
    std::function<RawVolume(const std::string&)> make;
    std::string listed;
    int error;
  } cases[] = {
      {"a loop of 512 KiB clusters in a 660 KB image",
       [](const std::string& p) {
         RawVolume v = BigClusters(p);
         // Data starts at 32,768, so cluster 2 ends at 557,056, inside the image's 675,840 bytes.
         // Cluster 3 would end at 1,081,344 and is cut off.
         v.Make(660 * 1024);
         v.RootEntry(0, "LOOP       ", kDir, 2);
         // Without deleted entries the cluster would be zeros, an end mark in its first slot, and
         // the scan would stop before following the FAT.
         v.Deleted(2);
         v.SetFat(2, 2);
         return v;
       },
       "\\LOOP\\", 72},
      {"a chain out of the image",
       [](const std::string& p) {
         RawVolume v = BigClusters(p);
         v.Make(660 * 1024);
         v.RootEntry(0, "LOOP       ", kDir, 2);
         v.Deleted(2);
         // Cluster 3 is a valid number for the claimed volume but reaches past the end of the
         // image.
         v.SetFat(2, 3);
         return v;
       },
       "\\LOOP\\", 72},
      {"the root of that image",
       [](const std::string& p) {
         RawVolume v = BigClusters(p);
         v.Make(660 * 1024);
         v.RootEntry(0, "LOOP       ", kDir, 2);
         // The same loop is on the disk, but listing the root only names LOOP and does not walk
         // its chain.
         v.SetFat(2, 2);
         return v;
       },
       "\\", 0},
      {"a directory inside another's chain",
       [](const std::string& p) {
         RawVolume v = SmallClusters(p);
         v.Make(v.ClusterOffset(10));
         v.RootEntry(0, "A          ", kDir, 2);
         v.RootEntry(1, "B          ", kDir, 3);
         v.Deleted(2);
         // A's chain is 2, 3, and B starts at 3, in the middle of it.
         v.SetFat(2, 3);
         v.SetFat(3, kEnd16);
         // Both lookups share one `Drives`, A first: A's chain is accepted and B is then refused.
         platform::Drives drives;
         drives.SetDisks({p});
         EXPECT_EQ(ListB(drives, "\\A\\").error, 0);
         EXPECT_EQ(ListB(drives, "\\B\\").error, 72);
         return v;
       },
       "\\", 0},
      {"65,536 entries without an end mark",
       [](const std::string& p) {
         RawVolume v = SmallClusters(p);
         // The image ends right behind the last cluster of the chain. 4,096 clusters of 16 slots
         // make 65,536 slots, the largest directory accepted.
         v.Make(v.ClusterOffset(2 + 4096));
         v.RootEntry(0, "FULL       ", kDir, 2);
         for (uint32_t c = 2; c < 2 + 4096; ++c) {
           v.Deleted(c);
           v.SetFat(c, c + 1 < 2 + 4096 ? c + 1 : kEnd16);
         }
         return v;
       },
       "\\FULL\\", 0},
      {"65,537 entries",
       [](const std::string& p) {
         RawVolume v = SmallClusters(p);
         // One more cluster crosses the limit: its first slot is number 65,537.
         v.Make(v.ClusterOffset(2 + 4097));
         v.RootEntry(0, "FULL       ", kDir, 2);
         for (uint32_t c = 2; c < 2 + 4097; ++c) {
           v.Deleted(c);
           v.SetFat(c, c + 1 < 2 + 4097 ? c + 1 : kEnd16);
         }
         return v;
       },
       "\\FULL\\", 72},
      {"a sparse 64 MB FAT32 of 16 million clusters with a looping root",
       [](const std::string& p) {
         // 131,072 FAT sectors are 64 MiB, room for 16,777,216 four-byte entries. The image holds
         // that FAT as a sparse file but only 62 data clusters.
         RawVolume v{512, 1, 131072, 0, 1 + 131072 + 16'000'000ull, true, p};
         v.Make(v.ClusterOffset(64));
         v.Deleted(2);
         v.SetFat(2, 2);
         // Has to follow `Deleted(2)`, which would otherwise wipe this entry.
         v.RootEntry(0, "A       TXT", 0, 0);
         return v;
       },
       "\\", 72},
      {"that FAT32 with its root ended",
       [](const std::string& p) {
         RawVolume v{512, 1, 131072, 0, 1 + 131072 + 16'000'000ull, true, p};
         v.Make(v.ClusterOffset(64));
         // The slots behind A.TXT are zero here, so the names end at once; success also needs the
         // free space of the huge FAT.
         v.SetFat(2, kEnd32);
         v.RootEntry(0, "A       TXT", 0, 0);
         return v;
       },
       "\\", 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The builder runs inside the trace, so checks made in it are reported under the case's name.
    RawVolume v = c.make(dir / ("v" + std::to_string(++n) + ".img"));
    EXPECT_EQ(v.List(c.listed).error, c.error);
  }
}

// Names that would print a blank first cell, and "." or ".." out of their
// place, show "_" as their first character, so that no scan ends early.
TEST(DamagedChains, NamesThatWouldEndAScanShowAnUnderscore) {
  using namespace damaged;
  support::TempDir dir;
  RawVolume v = SmallClusters(dir / "names.img");
  v.Make(v.ClusterOffset(8));
  v.RootEntry(0, " BLANK  TXT", 0, 0);
  // "." and ".." have no place in the root, so they show as "_/" and "__/" there.
  v.RootEntry(1, ".          ", kDir, 0);
  v.RootEntry(2, "..         ", kDir, 0);
  v.RootEntry(3, "SUB        ", kDir, 2);
  v.RootEntry(4, "LAST    TXT", 0, 0);
  v.RootEntry(5,
              "\x05"
              "ABC    TXT",
              0, 0);  // byte 5 stands for 229
  v.SetFat(2, kEnd16);
  v.Entry(v.ClusterOffset(2), ".          ", kDir, 2);
  v.Entry(v.ClusterOffset(2) + 32, "..         ", kDir, 0);
  // The first two slots of a subdirectory are the rightful places of "." and ".."; this second
  // ".." in slot 2 must be shown as "__/".
  v.Entry(v.ClusterOffset(2) + 64, "..         ", kDir, 0);
  // Only the first of the two blanks is replaced, giving "_ X.TXT". AFTER.TXT behind it shows that
  // the scan went on.
  v.Entry(v.ClusterOffset(2) + 96, "  X     TXT", 0, 0);
  v.Entry(v.ClusterOffset(2) + 128, "AFTER   TXT", 0, 0);
  EXPECT_EQ(v.List("\\").entries,
            (std::vector<std::string>{"_BLANK.TXT", "_/", "__/", "SUB/", "LAST.TXT",
                                      "\xE5"
                                      "ABC.TXT"}));
  EXPECT_EQ(v.List("\\SUB\\").entries,
            (std::vector<std::string>{"./", "../", "__/", "_ X.TXT", "AFTER.TXT"}));
}

// A directory is the directory of one entry: a second entry whose chain
// starts there (the root's included) is error 72, "cross-linked
// directories", so that no directory is listed twice and a catalogue never
// holds more than the disk's directory slots.
TEST(DamagedChains, CrossLinkedDirectoriesAreDamage) {
  using namespace damaged;
  support::TempDir dir;
  RawVolume v = SmallClusters(dir / "cross.img");
  v.Make(v.ClusterOffset(8));
  v.RootEntry(0, "A          ", kDir, 2);
  v.RootEntry(1, "B          ", kDir, 2);
  v.RootEntry(2, "ROOT       ", kDir, 0);
  v.SetFat(2, kEnd16);
  v.Entry(v.ClusterOffset(2), ".          ", kDir, 2);
  v.Entry(v.ClusterOffset(2) + 32, "..         ", kDir, 0);
  v.Entry(v.ClusterOffset(2) + 64, "IN      TXT", 0, 0);
  platform::Drives drives;
  drives.SetDisks({v.path});
  Listing a = ListB(drives, "\\A\\");
  EXPECT_EQ(a.error, 0);
  EXPECT_EQ(a.entries, (std::vector<std::string>{"./", "../", "IN.TXT"}));
  EXPECT_EQ(ListB(drives, "\\A\\..\\").entries.size(), 3u);  // the root, through ".."
  for (const char* twin : {"\\B\\", "\\ROOT\\", "\\A\\..\\B\\"}) {
    EXPECT_EQ(ListB(drives, twin).error, 72) << twin;
    EXPECT_NE(console::DiskNote(drives, 72).find("cross-linked directories"), std::string::npos)
        << twin;
  }
  EXPECT_EQ(ListB(drives, "\\A\\").error, 0);  // the first entry keeps its directory
}

// Bytes DOS does not allow in a name show as "_", and a lookup of the shown
// form finds that entry: a name holding "\\" is no path, "*" no pattern,
// and each directory is listed as itself.
TEST(DamagedChains, NamesWithBytesDosDoesNotAllow) {
  using namespace damaged;
  support::TempDir dir;
  RawVolume v = SmallClusters(dir / "odd.img");
  v.Make(v.ClusterOffset(8));
  v.RootEntry(0, "OTHER\\X    ", kDir, 2);
  v.RootEntry(1, "*          ", kDir, 3);
  v.RootEntry(2, "OTHER      ", kDir, 4);
  v.RootEntry(3, "A.B?    T.\"", 0, 0);
  v.RootEntry(4, "+,/:;<=>[]|", 0, 0);
  const char* inside[] = {"ONE     TXT", "TWO     TXT", "X       TXT"};
  // Each directory gets a file of its own, so a listing tells which one was opened. Were the raw
  // name "OTHER\X" taken for a path, the wrong file would appear.
  for (uint32_t c = 2; c <= 4; ++c) {
    v.SetFat(c, kEnd16);
    v.Entry(v.ClusterOffset(c), ".          ", kDir, c);
    v.Entry(v.ClusterOffset(c) + 32, "..         ", kDir, 0);
    v.Entry(v.ClusterOffset(c) + 64, inside[c - 2], 0, 0);
  }
  platform::Drives drives;
  drives.SetDisks({v.path});
  EXPECT_EQ(ListB(drives, "\\").entries,
            (std::vector<std::string>{"OTHER_X/", "_/", "OTHER/", "A_B_.T._", "________.___"}));
  struct Case {
    const char* dir;
    const char* inside;
  } cases[] = {{"\\OTHER_X\\", "ONE.TXT"}, {"\\_\\", "TWO.TXT"}, {"\\OTHER\\", "X.TXT"}};
  for (const Case& c : cases) {
    EXPECT_EQ(ListB(drives, c.dir).entries, (std::vector<std::string>{"./", "../", c.inside}))
        << c.dir;
  }
  std::unique_ptr<platform::InputFile> in;
  // The shown name is looked up as it stands; the entry has no cluster and size 0, and still
  // opens.
  EXPECT_EQ(drives.OpenInput("B:\\A_B_.T._", in), 0);
}

// The lookups of the test below, on its disk of twin names.
void LookUpTwins(platform::Drives& drives) {
  for (const char* name : {"B:\\TWIN.TXT", "B:\\twin.txt", "B:\\Twin.Txt"}) {
    std::unique_ptr<platform::InputFile> in;
    ASSERT_EQ(drives.OpenInput(name, in), 0) << name;
    uint8_t buf[16];
    long n = in->Read(buf, sizeof buf);
    // `n` may be negative on an error, so it is clamped before it becomes a length. "SECOND" here
    // would mean a later twin was found.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n > 0 ? n : 0), "FIRST") << name;
  }
  std::unique_ptr<platform::InputFile> in;
  // Two directories named SUB stand before the file of that name, so a file lookup has to pass
  // over directories.
  ASSERT_EQ(drives.OpenInput("B:\\sub", in), 0);
  EXPECT_EQ(in->Read(nullptr, 0), 0);
  EXPECT_EQ(ListB(drives, "\\sub\\").entries, (std::vector<std::string>{"./", "../", "IN6.TXT"}));
  // The reverse case: the file TWIN.TXT comes first, and a path must skip it for the directory.
  EXPECT_EQ(ListB(drives, "\\TWIN.TXT\\").entries,
            (std::vector<std::string>{"./", "../", "IN4.TXT"}));
  EXPECT_EQ(drives.OpenInput("B:\\F9999.DAT", in), platform::kFileNotFound);
  EXPECT_EQ(ListB(drives, "\\NONE\\").error, platform::kPathNotFound);
}

// Lookups by name, in a directory small enough to be looked through and in
// one large enough to be indexed: the first file and the first directory of
// each name, whatever the case it is asked for in.
TEST(DamagedChains, LookupsFindTheFirstOfEachName) {
  using namespace damaged;
  // With the six twins added below, the root holds 16 or 306 entries, within its 512 slots.
  for (int count : {10, 300}) {
    SCOPED_TRACE(count);
    support::TempDir dir;
    RawVolume v = SmallClusters(dir / "twins.img");
    v.Make(v.ClusterOffset(16));
    int at = 0;
    for (; at < count; ++at) {
      char name[12];
      std::snprintf(name, sizeof name, "F%04d   DAT", at);
      v.RootEntry(at, name, 0, 0);
    }
    auto file = [&](const std::string& name11, uint32_t cluster, const std::string& text) {
      // Worked out before `at` moves on, because the size is patched into the same entry
      // afterwards.
      uint64_t entry = v.RootOffset() + 32 * uint64_t(at);
      v.RootEntry(at++, name11, 0, cluster);
      // The size is written as a single byte, so `text` must be shorter than 256 bytes.
      support::Patch(dir / "twins.img", entry + 28, {uint8_t(text.size()), 0, 0, 0});
      support::Patch(dir / "twins.img", v.ClusterOffset(cluster),
                     std::vector<uint8_t>(text.begin(), text.end()));
      v.SetFat(cluster, kEnd16);
    };
    auto directory = [&](const std::string& name11, uint32_t cluster, const std::string& inner) {
      v.RootEntry(at++, name11, kDir, cluster);
      v.Entry(v.ClusterOffset(cluster), ".          ", kDir, cluster);
      v.Entry(v.ClusterOffset(cluster) + 32, "..         ", kDir, 0);
      v.Entry(v.ClusterOffset(cluster) + 64, inner, 0, 0);
      v.SetFat(cluster, kEnd16);
    };
    // The order of these calls is the order on disk and decides the expected answers: FIRST before
    // SECOND, and IN6 before IN7.
    file("TWIN    TXT", 3, "FIRST");
    directory("TWIN    TXT", 4, "IN4     TXT");
    file("TWIN    TXT", 5, "SECOND");
    directory("SUB        ", 6, "IN6     TXT");
    directory("SUB        ", 7, "IN7     TXT");
    file("SUB        ", 8, "A FILE");

    platform::Drives drives;
    drives.SetDisks({v.path});
    // Asked often enough for a large directory to be indexed on the way.
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE(round);
      // Repeated lookups must give the same answers before and after an index exists.
      LookUpTwins(drives);
    }
  }
}

// Every disk is checked before the program starts: what cannot serve as a
// disk is refused with the reason in words.
TEST(CheckDisk, RefusesWhatCannotServeAsADisk) {
  support::TempDir dir;
  std::string image = MakeImage(dir / "good.img", "160");
  support::WriteFile(dir / "empty.img", "");
  support::WriteFile(dir / "noise.img", std::string(4096, 'n'));
  std::filesystem::create_directories(dir / "folder");
  std::filesystem::create_directories(dir / "closed");
  support::WriteFile(dir / "unreadable.img", support::ReadFile(image));
  ::chmod((dir / "closed").c_str(), 0);
  ::chmod((dir / "unreadable.img").c_str(), 0);
  struct Case {
    std::string path;
    std::string why;  // a part of the reason; empty when the disk is taken
  } cases[] = {
      {image, ""},
      {dir / "folder", ""},
      {dir / "missing.img", "does not exist"},
      {dir / "empty.img", "is an empty file"},
      {dir / "noise.img", "is not a disk image that can be read"},
      {"/dev/null", "is a character device"},
      {dir / "closed", "cannot be read"},
      {dir / "unreadable.img", "cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Permissions do not hold for root: the checks run as nobody.
    int got = support::AsNobody(dir.path(), [&] {
      std::string why = support::CheckDisk(c.path);
      if (c.why.empty()) return why.empty() ? 0 : 1;
      return why.find(c.why) != std::string::npos ? 0 : 1;
    });
    EXPECT_EQ(got, 0) << support::CheckDisk(c.path);
  }
}
