// The partition table of a hard-disk image: tables written here entry by
// entry (the primary entries, the chain of an extended partition and every
// way it can break), read as sfdisk reads tables it wrote, with each FAT
// partition listed as `mdir -i IMG@@offset` lists it; partitions past the
// image's end; and the one boot-sector test that every reader of a first
// sector shares.
#include "disks/fat/partitions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "disks/containers/archive.h"
#include "disks/fat/boot_sector.h"
#include "platform/disks.h"
#include "platform/drives.h"
#include "platform/errors.h"
#include "support/images.h"
#include "support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t kSector = 512;

// A disk of `sectors` sectors whose tables are written entry by entry.
struct Disk {
  Bytes bytes;
  explicit Disk(uint64_t sectors) : bytes(sectors * kSector, 0) {}
  // Entry `slot` of the table in sector `table`, and the table's signature.
  Disk& Entry(uint64_t table, int slot, uint8_t type, uint32_t first, uint32_t sectors,
              uint8_t status = 0) {
    uint8_t* e = &bytes[table * kSector + 446 + 16 * size_t(slot)];
    e[0] = status, e[4] = type;
    for (int i = 0; i < 4; ++i) {
      e[8 + i] = uint8_t(first >> (8 * i));
      e[12 + i] = uint8_t(sectors >> (8 * i));
    }
    Sign(table);
    return *this;
  }
  Disk& Sign(uint64_t table, uint8_t a = 0x55, uint8_t b = 0xAA) {
    bytes[table * kSector + 510] = a, bytes[table * kSector + 511] = b;
    return *this;
  }
  // A logical drive's table at `table` (counted from the disk's start): its
  // drive from `first` sectors after the table, and the next table at
  // `next` sectors from the extended partition's start (none for 0).
  Disk& Logical(uint64_t table, uint8_t type, uint32_t first, uint32_t sectors, uint32_t next = 0,
                uint8_t next_type = 0x05) {
    Entry(table, 0, type, first, sectors);
    if (next != 0) Entry(table, 1, next_type, next, 100);
    return *this;
  }
};

// A partition as the walk gives it: its number, type, first sector and
// sectors.
struct Part {
  int number;
  uint8_t type;
  uint64_t first, sectors;
  bool operator==(const Part&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Part& p) {
  return out << "{" << p.number << ", " << int(p.type) << ", " << p.first << ", " << p.sectors
             << "}";
}

std::vector<Part> Walk(const Bytes& disk, size_t size = 0) {
  platform::SectorArray sectors;
  sectors.bytes.assign(disk.begin(), disk.begin() + long(size ? size : disk.size()));
  std::unique_ptr<platform::DiskBytes> bytes = platform::MemoryBytes(std::move(sectors));
  std::vector<Part> parts;
  for (const platform::Partition& p : platform::ReadPartitions(*bytes, disk.data())) {
    parts.push_back({p.number, p.type, p.start / kSector, p.size / kSector});
  }
  return parts;
}

// The extended partition at sector 1,000 of 4,000 sectors, its tables at
// 1,000, 1,100, 1,200 ... (next tables 100, 200 ... from its start).
constexpr uint32_t kExt = 1000;

// Every way through the primary entries and the chain of logical drives,
// and every way the chain ends.
TEST(PartitionWalk, ThePrimaryEntriesAndTheChain) {
  auto primaries = [] {
    Disk d(6000);
    d.Entry(0, 0, 0x01, 10, 20, 0x80).Entry(0, 1, 0x83, 40, 30).Entry(0, 2, 0x06, 80, 5);
    return d;
  };
  auto with_chain = [](uint8_t ext_type = 0x05, int slot = 3) {
    Disk d(6000);
    d.Entry(0, 0, 0x01, 10, 20);
    d.Entry(0, slot, ext_type, kExt, 4000);
    return d;
  };
  struct Case {
    const char* what;
    Disk disk;
    std::vector<Part> want;
    size_t size = 0;  // the image's bytes, where fewer than the disk's
  } table[] = {
      {"primary entries in their slots",
       primaries(),
       {{1, 0x01, 10, 20}, {2, 0x83, 40, 30}, {3, 0x06, 80, 5}}},
      {"an entry of type 0 or of no sectors is none, its slot keeps its number",
       [&] {
         Disk d = primaries();
         d.Entry(0, 0, 0x00, 10, 20).Entry(0, 1, 0x83, 40, 0).Entry(0, 3, 0x0C, 90, 1);
         return d;
       }(),
       {{3, 0x06, 80, 5}, {4, 0x0C, 90, 1}}},
      {"entries of the largest numbers",
       [] {
         Disk d(2);
         d.Entry(0, 0, 0x0C, 0xFFFFFFFF, 0xFFFFFFFF);
         return d;
       }(),
       {{1, 0x0C, 0xFFFFFFFF, 0xFFFFFFFF}}},
      {"a chain of two drives: each from its table, the next table from the extended start",
       [&] {
         Disk d = with_chain();
         d.Logical(kExt, 0x01, 7, 50, 100).Logical(kExt + 100, 0x06, 9, 60);
         return d;
       }(),
       {{1, 0x01, 10, 20}, {5, 0x01, kExt + 7, 50}, {6, 0x06, kExt + 100 + 9, 60}}},
      {"an extended partition of type 0x0F",
       [&] {
         Disk d = with_chain(0x0F, 1);
         d.Logical(kExt, 0x0B, 7, 50, 100, 0x0F).Logical(kExt + 100, 0x0C, 9, 60);
         return d;
       }(),
       {{1, 0x01, 10, 20}, {5, 0x0B, kExt + 7, 50}, {6, 0x0C, kExt + 109, 60}}},
      {"an extended partition of type 0x85",
       [&] {
         Disk d = with_chain(0x85, 2);
         d.Logical(kExt, 0x0E, 7, 50, 100, 0x85).Logical(kExt + 100, 0x01, 9, 60);
         return d;
       }(),
       {{1, 0x01, 10, 20}, {5, 0x0E, kExt + 7, 50}, {6, 0x01, kExt + 109, 60}}},
      {"no extended type but 0x05, 0x0F, 0x85",
       [&] {
         Disk d(6000);
         d.Entry(0, 0, 0x0D, kExt, 4000);
         d.Logical(kExt, 0x01, 7, 50);
         return d;
       }(),
       {{1, 0x0D, kExt, 4000}}},
      {"a second extended partition is passed over",
       [&] {
         Disk d = with_chain(0x05, 1);
         d.Entry(0, 2, 0x05, 5000, 500);
         d.Logical(kExt, 0x01, 7, 50).Logical(5000, 0x06, 9, 60);
         return d;
       }(),
       {{1, 0x01, 10, 20}, {5, 0x01, kExt + 7, 50}}},
      {"an extended partition of no sectors has no chain",
       [&] {
         Disk d = with_chain();
         d.Entry(0, 3, 0x05, kExt, 0);
         d.Logical(kExt, 0x01, 7, 50);
         return d;
       }(),
       {{1, 0x01, 10, 20}}},
      {"a table without a drive takes no number",
       [&] {
         Disk d = with_chain();
         d.Logical(kExt, 0x00, 7, 50, 100).Logical(kExt + 100, 0x01, 0, 0, 200);
         d.Logical(kExt + 200, 0x05, 3, 10, 300).Logical(kExt + 300, 0x06, 9, 60);
         return d;
       }(),
       {{1, 0x01, 10, 20}, {5, 0x06, kExt + 309, 60}}},
      {"a next entry of a type that is not extended ends the chain",
       [&] {
         Disk d = with_chain();
         d.Logical(kExt, 0x01, 7, 50, 100, 0x06).Logical(kExt + 100, 0x06, 9, 60);
         return d;
       }(),
       {{1, 0x01, 10, 20}, {5, 0x01, kExt + 7, 50}}},
      {"a next table at the extended start ends the chain",
       [&] {
         Disk d = with_chain();
         d.Logical(kExt, 0x01, 7, 50);
         d.Entry(kExt, 1, 0x05, 0, 100);
         return d;
       }(),
       {{1, 0x01, 10, 20}, {5, 0x01, kExt + 7, 50}}},
      {"a loop to a table met before ends the chain",
       [&] {
         Disk d = with_chain();
         d.Logical(kExt, 0x01, 7, 50, 100).Logical(kExt + 100, 0x06, 9, 60, 200);
         d.Logical(kExt + 200, 0x0B, 9, 60, 100);
         return d;
       }(),
       {{1, 0x01, 10, 20},
        {5, 0x01, kExt + 7, 50},
        {6, 0x06, kExt + 109, 60},
        {7, 0x0B, kExt + 209, 60}}},
      {"a table at the extended partition's last sector is read",
       [&] {
         Disk d = with_chain();
         d.Logical(kExt, 0x01, 7, 50, 3999).Logical(kExt + 3999, 0x06, 0, 1);
         return d;
       }(),
       {{1, 0x01, 10, 20}, {5, 0x01, kExt + 7, 50}, {6, 0x06, kExt + 3999, 1}}},
      {"a table past the extended partition's end ends the chain",
       [&] {
         Disk d = with_chain();
         d.Logical(kExt, 0x01, 7, 50, 4000).Logical(kExt + 4000, 0x06, 9, 60);
         return d;
       }(),
       {{1, 0x01, 10, 20}, {5, 0x01, kExt + 7, 50}}},
      {"a table without its signature ends the chain",
       [&] {
         Disk d = with_chain();
         d.Logical(kExt, 0x01, 7, 50, 100).Logical(kExt + 100, 0x06, 9, 60, 200);
         d.Logical(kExt + 200, 0x0B, 9, 60).Sign(kExt + 100, 0x55, 0x00);
         return d;
       }(),
       {{1, 0x01, 10, 20}, {5, 0x01, kExt + 7, 50}}},
      {"a table whose signature's first byte is wrong ends the chain",
       [&] {
         Disk d = with_chain();
         d.Logical(kExt, 0x01, 7, 50, 100).Logical(kExt + 100, 0x06, 9, 60);
         d.Sign(kExt + 100, 0x00, 0xAA);
         return d;
       }(),
       {{1, 0x01, 10, 20}, {5, 0x01, kExt + 7, 50}}},
      {"a table past the image's end ends the chain",
       [&] {
         Disk d = with_chain();
         d.Logical(kExt, 0x01, 7, 50, 100).Logical(kExt + 100, 0x06, 9, 60);
         return d;
       }(),
       {{1, 0x01, 10, 20}, {5, 0x01, kExt + 7, 50}},
       (kExt + 100) * kSector},
      {"a drive of an extended type is none",
       [&] {
         Disk d = with_chain();
         d.Logical(kExt, 0x0F, 7, 50, 100).Logical(kExt + 100, 0x06, 9, 60);
         return d;
       }(),
       {{1, 0x01, 10, 20}, {5, 0x06, kExt + 109, 60}}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Walk(c.disk.bytes, c.size), c.want);
  }
}

// A chain of 128 tables is walked to its end; a table past those is not.
TEST(PartitionWalk, AtMost128Tables) {
  for (int tables : {128, 129}) {
    SCOPED_TRACE(tables);
    Disk d(kExt + 4000);
    d.Entry(0, 0, 0x05, kExt, 4000);
    for (int t = 0; t < tables; ++t) {
      d.Logical(kExt + 10 * uint64_t(t), 0x01, 1, 2, t + 1 < tables ? 10 * uint32_t(t + 1) : 0);
    }
    std::vector<Part> parts = Walk(d.bytes);
    ASSERT_EQ(parts.size(), 128u);
    EXPECT_EQ(parts.back(), (Part{132, 0x01, kExt + 10 * 127 + 1, 2}));
  }
}

// Which first sectors hold a partition table: the signature, and no FAT
// parameter block (which carries the same signature).
TEST(PartitionWalk, AFirstSectorHoldsATableOrABootSector) {
  Disk mbr(1);
  mbr.Entry(0, 0, 0x01, 1, 1);
  Disk boot(1);
  boot.bytes[11] = 0x00, boot.bytes[12] = 0x02, boot.bytes[13] = 1, boot.bytes[14] = 1;
  boot.bytes[16] = 2, boot.bytes[19] = 0x40, boot.bytes[21] = 0xF0, boot.bytes[22] = 1;
  boot.Sign(0);
  Disk unsigned_mbr = mbr;
  unsigned_mbr.Sign(0, 0x55, 0x00);
  EXPECT_TRUE(platform::IsPartitioned(mbr.bytes.data()));
  EXPECT_FALSE(platform::IsPartitioned(boot.bytes.data()));
  EXPECT_FALSE(platform::IsPartitioned(unsigned_mbr.bytes.data()));
  unsigned_mbr.Sign(0, 0x00, 0xAA);
  EXPECT_FALSE(platform::IsPartitioned(unsigned_mbr.bytes.data()));
}

// The entry reader: every field at its place, little-endian.
TEST(PartitionWalk, TheEntryReader) {
  Disk d(1);
  d.Entry(0, 2, 0x0E, 0x12345678, 0x9ABCDEF0, 0x80);
  platform::MbrEntry e = platform::ReadMbrEntry(d.bytes.data(), 2);
  EXPECT_EQ(e.status, 0x80);
  EXPECT_EQ(e.type, 0x0E);
  EXPECT_EQ(e.first, 0x12345678u);
  EXPECT_EQ(e.sectors, 0x9ABCDEF0u);
  EXPECT_EQ(platform::ReadMbrEntry(d.bytes.data(), 1).type, 0);
}

// What a command prints.
std::string Output(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  size_t n;
  while (p != nullptr && (n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  if (p != nullptr) ::pclose(p);
  return out;
}

// The partitions sfdisk reads in a table it wrote ("img5 : start= 2048,
// size= 8192, type=1"), in its order.
std::vector<Part> SfdiskParts(const std::string& image) {
  std::vector<Part> parts;
  std::istringstream lines(Output("sfdisk -d '" + image + "' 2>/dev/null"));
  std::string line;
  while (std::getline(lines, line)) {
    size_t colon = line.find(" : start=");
    if (line.rfind(image, 0) != 0 || colon == std::string::npos) continue;
    Part p{};
    p.number = std::stoi(line.substr(image.size(), colon - image.size()));
    p.first = std::stoull(line.substr(line.find("start=") + 6));
    p.sectors = std::stoull(line.substr(line.find("size=") + 5));
    p.type = uint8_t(std::stoul(line.substr(line.find("type=") + 5), nullptr, 16));
    parts.push_back(p);
  }
  return parts;
}

// Tables written by sfdisk, primary and logical: the walk reads what
// sfdisk reads, extended partitions left out, and each FAT partition is a
// disk listed as `mdir -i IMG@@offset` lists it.
TEST(PartitionWalk, TablesSfdiskWroteReadAsSfdiskAndMdirReadThem) {
  support::TempDir dir;
  struct Case {
    const char* what;
    const char* script;
  } table[] = {
      {"three primaries",
       "start=2048,size=4096,type=1\nstart=6144,size=2048,type=83\n"
       "start=8192,size=4096,type=6\n"},
      {"logical drives after a primary",
       "start=2048,size=4096,type=1\nstart=6144,type=5\nstart=8192,size=4096,type=1\n"
       "start=14336,size=2048,type=83\nstart=18432,size=4096,type=6\n"},
      {"the extended partition first, of type 0x0F",
       "start=2048,size=16384,type=f\nstart=4096,size=4096,type=e\n"
       "start=10240,size=4096,type=1\n"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    std::string image = dir / "hd.img";
    std::filesystem::remove(image);
    support::WriteFile(image, "");
    std::filesystem::resize_file(image, 24576 * kSector);
    support::Shell("printf 'label: dos\\n" + std::string(c.script) + "' | sfdisk -q '" + image +
                   "'");
    std::vector<Part> theirs;
    for (const Part& p : SfdiskParts(image)) {
      if (p.type != 0x05 && p.type != 0x0F && p.type != 0x85) theirs.push_back(p);
    }
    ASSERT_FALSE(theirs.empty());
    std::string s = support::ReadFile(image);
    EXPECT_EQ(Walk(Bytes(s.begin(), s.end())), theirs);
    std::vector<std::string> mtools;
    for (const Part& p : theirs) {
      if (p.type == 0x83) continue;
      std::string at = image + "@@" + std::to_string(p.first * kSector);
      support::Shell("mkfs.fat -F 12 --offset=" + std::to_string(p.first) + " '" + image + "' " +
                     std::to_string(p.sectors / 2) + " >/dev/null 2>&1 && mmd -i '" + at + "' ::P" +
                     std::to_string(p.number));
      mtools.push_back(at);
    }
    std::vector<platform::DiskRef> disks;
    std::vector<std::string> notes;
    ASSERT_EQ(support::ExpandDisk(image, disks, notes), "");
    ASSERT_EQ(disks.size(), mtools.size());
    platform::Drives drives;
    drives.SetExpandedDisks(std::move(disks));
    for (const std::string& at : mtools) {
      SCOPED_TRACE(at);
      support::MdirListing mdir = support::Mdir(at, "::");
      std::vector<platform::DirEntry> found;
      ASSERT_EQ(drives.Search("B:\\*.*", platform::attribute::kDirectory, found), 0);
      std::vector<std::string> ours;
      for (const auto& f : found) ours.push_back(platform::FullName(f) + "/");
      EXPECT_EQ(ours, mdir.entries);
      drives.NextDisk();
    }
  }
}

// A partition that starts at or past the image's end is refused, naming
// its sectors and the image's; one the end cuts is read as far as the
// image reaches, as mdir reads it, and a read past the end says where the
// file ends.
TEST(PartitionWalk, PartitionsPastTheImagesEnd) {
  support::TempDir dir;
  std::string image = dir / "hd.img";
  support::WriteFile(image, "");
  std::filesystem::resize_file(image, 81920 * kSector);
  support::Shell(
      "printf 'label: dos\\nstart=2048,size=8192,type=1\\nstart=40960,size=40960,type=6\\n' | "
      "sfdisk -q '" +
      image + "' && mkfs.fat -F 12 --offset=2048 '" + image +
      "' 4096 >/dev/null 2>&1 && mkfs.fat -F 16 --offset=40960 '" + image +
      "' 20480 >/dev/null 2>&1 && mmd -i '" + image + "@@" + std::to_string(40960 * kSector) +
      "' ::SECOND");
  struct Case {
    uint64_t sectors;  // the image cut to these
    std::string why;
  } table[] = {
      {32768,
       "holds partition 2, which lies past the image's end: sectors 40,960 to 81,919 of an image "
       "of 32,768 sectors"},
      {40960,
       "holds partition 2, which lies past the image's end: sectors 40,960 to 81,919 of an image "
       "of 40,960 sectors"},
      {40961, ""},  // its boot sector, and what lies past it cannot be read
      {60000, ""},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.sectors);
    std::string cut = dir / "cut.img";
    std::filesystem::copy_file(image, cut, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(cut, c.sectors * kSector);
    std::vector<platform::DiskRef> disks;
    std::vector<std::string> notes;
    std::string why = support::ExpandDisk(cut, disks, notes);
    if (c.sectors == 40961) {
      EXPECT_NE(why.find("holds partition 2, which is not a disk image that can be read: no FAT "
                         "file system in it: its FAT does not lie inside the volume"),
                std::string::npos)
          << why;
      continue;
    }
    EXPECT_EQ(why, c.why);
    if (!c.why.empty()) continue;
    ASSERT_EQ(disks.size(), 2u);
    platform::Drives drives;
    drives.SetExpandedDisks(std::move(disks));
    drives.NextDisk();
    support::MdirListing mdir = support::Mdir(cut + "@@" + std::to_string(40960 * kSector), "::");
    std::vector<platform::DirEntry> found;
    ASSERT_EQ(drives.Search("B:\\*.*", platform::attribute::kDirectory, found), 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(platform::FullName(found[0]) + "/", mdir.entries.at(0));
  }
}

// A partition's bytes: reads past its end fail naming where it ends; one
// the image's end cuts holds what lies before that end, and a read past it
// says where the image ends.
TEST(PartitionWalk, APartitionsBytes) {
  platform::SectorArray sectors;
  sectors.bytes.assign(100 * kSector, 7);
  std::shared_ptr<platform::DiskBytes> disk = platform::MemoryBytes(std::move(sectors));
  struct Case {
    const char* what;
    uint64_t first, count;  // the partition's sectors
    uint64_t size;          // the bytes it holds
    uint64_t at;            // a read of a sector there, counted from its start
    std::string why;        // empty: read
  } table[] = {
      {"inside the image: its last sector", 40, 50, 50 * kSector, 49, ""},
      {"inside the image: past its end", 40, 50, 50 * kSector, 50,
       "sector 90 is not in its partition, which ends at byte 46,080"},
      {"inside the image: far past its end", 10, 20, 20 * kSector, 25,
       "sector 35 is not in its partition, which ends at byte 15,360"},
      {"ending with the image: past its end", 50, 50, 50 * kSector, 50,
       "sector 100 is not in its partition, which ends at byte 51,200"},
      {"cut by the image's end: its last sector there", 50, 60, 50 * kSector, 49, ""},
      {"cut by the image's end: past that end", 50, 60, 50 * kSector, 50,
       "sector 100 is not in the image, which ends at byte 51,200"},
      {"past the image's end: nothing", 120, 10, 0, 0,
       "sector 100 is not in the image, which ends at byte 51,200"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    platform::Partition part{1, 0x01, c.first * kSector, c.count * kSector};
    std::unique_ptr<platform::DiskBytes> bytes = platform::PartitionBytes(disk, part);
    EXPECT_EQ(bytes->Size(), c.size);
    uint8_t sector[kSector];
    std::string why;
    int e = bytes->ReadAt(c.at * kSector, sector, sizeof sector, &why);
    EXPECT_EQ(e, c.why.empty() ? platform::kOk : platform::kDiskMedia);
    EXPECT_EQ(why, c.why);
  }
}

// The one boot-sector test, as each reader of a first sector sees it: a
// FAT volume's parameter block opens as a volume, is no partition table,
// gives a floppy its layout, and a large one tells a hard disk; one field
// out of range, and none of them takes it.
TEST(BootSector, EveryReaderOfAFirstSectorSharesOneTest) {
  // A 1.44 MB floppy's block, then one field changed.
  auto block = [](std::vector<std::pair<size_t, uint8_t>> changes) {
    Bytes b(512, 0);
    const std::pair<size_t, uint8_t> fields[] = {
        {11, 0x00}, {12, 0x02}, {13, 1}, {14, 1},  {16, 2}, {17, 224},   {19, 0x40},
        {20, 0x0B}, {21, 0xF0}, {22, 9}, {24, 18}, {26, 2}, {510, 0x55}, {511, 0xAA}};
    for (auto [at, v] : fields) b[at] = v;
    for (auto [at, v] : changes) b[at] = v;
    return b;
  };
  struct Case {
    const char* what;
    Bytes boot;
    bool fat, floppy;
    bool total = true;  // the block gives a total (a hard disk's is put in its place)
  } table[] = {
      {"a 1.44 MB floppy's", block({}), true, true},
      {"media 0", block({{21, 0}}), true, true},
      {"2,048-byte sectors", block({{12, 0x08}}), true, false},
      {"63 sectors a track", block({{24, 63}}), true, true},
      {"64 sectors a track", block({{24, 64}}), true, false},
      {"3 heads", block({{26, 3}}), true, false},
      {"no heads", block({{26, 0}}), true, false},
      {"no sectors a track", block({{24, 0}}), true, false},
      {"8,192-byte sectors", block({{12, 0x20}}), false, false},
      {"3 sectors a cluster", block({{13, 3}}), false, false},
      {"no sectors a cluster", block({{13, 0}}), false, false},
      {"no reserved sector", block({{14, 0}}), false, false},
      {"no FAT", block({{16, 0}}), false, false},
      {"five FATs", block({{16, 5}}), false, false},
      {"no sectors a FAT", block({{22, 0}}), false, false},
      {"media 0xEF", block({{21, 0xEF}}), false, false},
      {"no total", block({{19, 0}, {20, 0}}), false, false, false},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    platform::BootParameters p;
    EXPECT_EQ(platform::ReadBootParameters(c.boot.data(), p), c.fat);
    EXPECT_EQ(platform::IsPartitioned(c.boot.data()), !c.fat);
    Bytes head = c.boot;
    head.resize(1474560, 0);
    head[512] = 0xF0;  // no early floppy's FAT
    EXPECT_EQ(platform::LooksLikeFatStart(head.data(), 515, head.size()), c.fat);
    platform::FloppyLayout layout;
    EXPECT_EQ(platform::ReadFloppyLayout(c.boot, layout), c.floppy);
    if (c.floppy && layout.per_track == 18) {
      EXPECT_EQ(layout.per_track, 18);
      EXPECT_EQ(layout.heads, 2);
      EXPECT_EQ(layout.total, 2880u);
      EXPECT_EQ(layout.cylinders, 80u);
    }
    // Larger than any floppy: a hard disk's volume, where the block is a FAT's.
    Bytes large = c.boot;
    large[19] = 0, large[20] = 0, large[32] = 0x00, large[33] = 0x00, large[34] = 0x01;
    if (c.total) {
      EXPECT_EQ(platform::IsHardDiskStart(large.data(), large.size()), c.fat);
    }
  }
}

}  // namespace
