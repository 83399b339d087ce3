// DiskCopy 4.2 images of PC disks, written here around FAT images made with
// mkfs.fat and mtools, read as their raw image and listed as mdir lists the
// raw image; Macintosh disks written by MAME's floptool refused as GCR disks;
// the header's bounds, and the checksum that floptool writes.
#include <gtest/gtest.h>

#include <cstdio>

#include "disks/formats.h"
#include "disks/sector_images/sector_images.h"
#include "platform/disks.h"
#include "platform/files.h"
#include "support/images.h"
#include "support/support.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& path) {
  std::string s = support::ReadFile(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

void Save(const std::string& path, const std::vector<uint8_t>& bytes) {
  support::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// A FAT image with a file in its root and one in a subdirectory.
std::string PcDisk(const std::string& path, const std::string& mkfs) {
  return support::MakeImage(path, mkfs,
                            {"mmd IMG ::SUB", "seq 1 2000 >t; mcopy IMG t ::TEXT.TXT",
                             "head -c 4000 /dev/urandom >r; mcopy IMG r ::SUB/RANDOM.BIN"});
}

uint32_t DiskCopySum(const std::vector<uint8_t>& data) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    sum = sum >> 1 | sum << 31;
  }
  return sum;
}

struct Layout {
  uint8_t encoding = 2;
  bool little_endian = false;  // sizes and checksums, as some writers give them
  size_t tag_bytes = 0;
  uint8_t name_length = 22;  // "-not a Macintosh disk" and one too many
};

void Put32(std::vector<uint8_t>& file, size_t at, uint32_t v, bool little) {
  for (int i = 0; i < 4; ++i) {
    file[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (little ? 8 * i : 24 - 8 * i));
  }
}

// A DiskCopy 4.2 file of `data` as Disk Copy writes a PC disk.
std::vector<uint8_t> DiskCopy(const std::vector<uint8_t>& data, const Layout& l = {}) {
  std::vector<uint8_t> file(84, 0);
  file[0] = l.name_length;
  const std::string name = "-not a Macintosh disk";
  std::copy(name.begin(), name.end(), file.begin() + 1);
  Put32(file, 0x40, static_cast<uint32_t>(data.size()), l.little_endian);
  Put32(file, 0x44, static_cast<uint32_t>(l.tag_bytes), l.little_endian);
  Put32(file, 0x48, DiskCopySum(data), l.little_endian);
  file[0x50] = l.encoding;
  file[0x51] = 0x02;
  file[0x52] = 0x01;
  file.insert(file.end(), data.begin(), data.end());
  file.resize(file.size() + l.tag_bytes, 0x5A);
  return file;
}

const platform::Format* Identified(const std::vector<uint8_t>& file) {
  size_t n = std::min(file.size(), platform::kHeadToIdentify);
  return platform::Identify(file.data(), n, file.size());
}

std::string NameOf(const std::vector<uint8_t>& file) {
  const platform::Format* format = Identified(file);
  return format == nullptr ? "none" : std::string(format->name);
}

TEST(DiskCopy42, PcDisksReadAsTheirRawImage) {
  support::TempDir dir;
  struct Case {
    const char* what;
    std::string mkfs;
    Layout layout;
  } cases[] = {
      {"720 KB, MFM", "-g 2/9 720", {}},
      {"1,440 KB, MFM", "1440", {.encoding = 3}},
      {"1,440 KB that says 720 KB MFM", "1440", {.encoding = 2}},
      {"DMF", "-g 2/21 -f 2 -r 16 -s 4 1680", {.encoding = 4}},
      {"360 KB, a size Disk Copy never wrote", "-g 2/9 360", {}},
      {"sizes little-endian", "-g 2/9 720", {.little_endian = true}},
      {"with tags", "-g 2/9 720", {.tag_bytes = 1440 * 12}},
      {"a name of 63 bytes", "-g 2/9 720", {.name_length = 63}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string raw = PcDisk(dir / ("d" + std::to_string(++n) + ".img"), c.mkfs);
    std::vector<uint8_t> file = DiskCopy(Bytes(raw), c.layout);
    ASSERT_EQ(NameOf(file), "DiskCopy 4.2");
    platform::SectorArray sectors;
    std::string why;
    ASSERT_EQ(platform::DecodeDiskCopy42(file, sectors, why), 0) << why;
    EXPECT_EQ(why, "");
    EXPECT_TRUE(sectors.bytes == Bytes(raw));
    EXPECT_TRUE(sectors.damaged.empty());
    std::string image = raw + ".image";
    Save(image, file);
    for (const char* in : {"::", "::SUB"}) {
      support::MdirListing theirs = support::Mdir(raw, in), ours = support::DriveListing(image, in);
      EXPECT_EQ(ours.entries, theirs.entries) << in;
      EXPECT_EQ(ours.free_bytes, theirs.free_bytes) << in;
    }
  }
}

// What is no DiskCopy 4.2 file is left to the other formats, and what looks
// like a FAT boot sector is a raw image even with DiskCopy's header fields.
TEST(DiskCopy42, ToldByItsHeaderAlone) {
  support::TempDir dir;
  const std::vector<uint8_t> raw = Bytes(PcDisk(dir / "t.img", "-g 2/9 720"));
  const std::vector<uint8_t> good = DiskCopy(raw);
  struct Case {
    const char* what;
    size_t at;
    std::vector<uint8_t> bytes;
    int grow;  // bytes added to the file's end (or cut, below 0)
    const char* format;
  } cases[] = {
      {"as written", 0, {}, 0, "DiskCopy 4.2"},
      {"a name of 64 bytes", 0, {64}, 0, "none"},
      {"private word 0x0000", 0x52, {0x00, 0x00}, 0, "none"},
      {"private word 0x0101", 0x52, {0x01, 0x01}, 0, "none"},
      {"private word 0x0001", 0x52, {0x00, 0x01}, 0, "none"},
      {"a byte more than its sizes", 0, {}, 1, "none"},
      {"a byte less than its sizes", 0, {}, -1, "none"},
      {"data one byte larger", 0x43, {0x01}, 0, "none"},
      {"tags one byte larger", 0x47, {0x01}, 0, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> file = good;
    std::copy(c.bytes.begin(), c.bytes.end(), file.begin() + static_cast<long>(c.at));
    file.resize(static_cast<size_t>(static_cast<long>(file.size()) + c.grow), 0);
    EXPECT_EQ(NameOf(file), c.format);
  }
  // Raw images of every geometry are FAT images, also when their boot
  // sector has DiskCopy's name length, private word and sizes.
  for (const char* mkfs : {"-g 1/8 160", "-g 2/9 360", "-g 2/15 1200", "1440", "2880"}) {
    SCOPED_TRACE(mkfs);
    std::vector<uint8_t> fat = Bytes(PcDisk(dir / "f.img", mkfs));
    EXPECT_EQ(NameOf(fat), "FAT image");
    fat[0] = 0x00, fat[0x52] = 0x01, fat[0x53] = 0x00;
    Put32(fat, 0x40, static_cast<uint32_t>(fat.size() - 84), false);
    Put32(fat, 0x44, 0, false);
    ASSERT_TRUE(platform::IsDiskCopy42Header(fat.data(), fat.size(), fat.size()));
    EXPECT_EQ(NameOf(fat), "FAT image");
  }
}

TEST(DiskCopy42, WhatIsNoPcDiskIsRefusedWithWhy) {
  support::TempDir dir;
  const std::vector<uint8_t> raw = Bytes(PcDisk(dir / "r.img", "-g 2/9 720"));
  constexpr size_t kMost = platform::kLargestDecodedImage;
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    uint8_t encoding;
    const char* why;  // "" when it decodes
  } cases[] = {
      {"encoding 0", raw, 0,
       "it holds a Macintosh GCR disk, not a PC disk (its disk encoding is 0, 400K GCR)"},
      {"encoding 1", raw, 1,
       "it holds a Macintosh GCR disk, not a PC disk (its disk encoding is 1, 800K GCR)"},
      {"encoding 4", raw, 4, ""},
      {"encoding 5", raw, 5,
       "its header gives disk encoding 5, which is neither GCR (0, 1) nor MFM (2 to 4)"},
      {"no data", {}, 2, "its header gives 0 bytes of data, not whole sectors of 512 bytes"},
      {"a sector and a byte", std::vector<uint8_t>(513), 2,
       "its header gives 513 bytes of data, not whole sectors of 512 bytes"},
      {"a sector less a byte", std::vector<uint8_t>(511), 2,
       "its header gives 511 bytes of data, not whole sectors of 512 bytes"},
      {"one sector", std::vector<uint8_t>(512), 2, ""},
      {"the largest disk", std::vector<uint8_t>(kMost), 2, ""},
      {"a sector more", std::vector<uint8_t>(kMost + 512), 2,
       "its header gives a disk larger than any floppy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> file = DiskCopy(c.data, {.encoding = c.encoding});
    platform::SectorArray sectors;
    std::string why;
    int e = platform::DecodeDiskCopy42(file, sectors, why);
    EXPECT_EQ(e, *c.why ? 72 : 0);
    EXPECT_EQ(why, c.why);
    if (e == 0) {
      EXPECT_TRUE(sectors.bytes == c.data);
    }
  }
  // In the chain the refusal names the format.
  Save(dir / "mac.image", DiskCopy(raw, {.encoding = 1}));
  EXPECT_EQ(support::CheckDisk(dir / "mac.image"),
            "is a DiskCopy 4.2 image that cannot be read: it holds a Macintosh GCR disk, not a "
            "PC disk (its disk encoding is 1, 800K GCR)");
  // A header whose sizes do not add up is no DiskCopy header.
  std::vector<uint8_t> cut = DiskCopy(raw);
  cut.pop_back();
  platform::SectorArray sectors;
  std::string why;
  EXPECT_EQ(platform::DecodeDiskCopy42(cut, sectors, why), 72);
  EXPECT_EQ(why, "its header is not a DiskCopy 4.2 header whose sizes add up to the file's");
}

// MAME's floptool writes Macintosh disks: refused as GCR disks, and the
// checksum it gives its data is the one this reader computes.
TEST(DiskCopy42, MacintoshDisksOfAnotherWriter) {
  support::TempDir dir;
  for (const char* disk : {"prodos_400k", "prodos_800k"}) {
    SCOPED_TRACE(disk);
    std::string image = dir / (std::string(disk) + ".dc42");
    support::Shell(std::string("floptool flopcreate dc42 ") + disk + " '" + image + "'");
    std::string why = support::CheckDisk(image);
    EXPECT_NE(why.find("is a DiskCopy 4.2 image that cannot be read: it holds a Macintosh GCR "
                       "disk, not a PC disk"),
              std::string::npos)
        << why;
    std::vector<uint8_t> file = Bytes(image);
    file[0x50] = 2;  // as if it were MFM: the checksum is then looked at
    platform::SectorArray sectors;
    why.clear();
    ASSERT_EQ(platform::DecodeDiskCopy42(file, sectors, why), 0);
    EXPECT_EQ(why, "");
  }
}

// A checksum that does not match is named, and the disk is read as it is:
// what is damaged shows where the FAT volume reads it.
TEST(DiskCopy42, AChecksumThatDoesNotMatchIsNamed) {
  support::TempDir dir;
  std::vector<uint8_t> raw = Bytes(PcDisk(dir / "c.img", "-g 2/9 720"));
  std::vector<uint8_t> file = DiskCopy(raw);
  file[84 + 700 * 512] ^= 0x01;  // in a free cluster
  platform::SectorArray sectors;
  std::string why;
  ASSERT_EQ(platform::DecodeDiskCopy42(file, sectors, why), 0);
  raw[700 * 512] ^= 0x01;
  EXPECT_TRUE(sectors.bytes == raw);
  char sums[64];
  std::snprintf(sums, sizeof sums, "0x%08X, but its data give 0x%08X",
                DiskCopySum(Bytes(dir / "c.img")), DiskCopySum(raw));
  EXPECT_EQ(why, std::string("its data checksum is ") + sums +
                     ": some sector holds other bytes than were saved, which one is not known");
  Save(dir / "c.image", file);
  std::vector<platform::DiskRef> disks;
  std::vector<std::string> notes;
  EXPECT_EQ(support::ExpandDisk(dir / "c.image", disks, notes), "");
  EXPECT_EQ(disks.size(), 1u);
  EXPECT_EQ(notes, (std::vector<std::string>{"disk '" + dir / "c.image" +
                                             "' is a DiskCopy 4.2 image read as it is, though "
                                             "its data checksum is " +
                                             sums +
                                             ": some sector holds other bytes than were saved, "
                                             "which one is not known"}));
}

}  // namespace
