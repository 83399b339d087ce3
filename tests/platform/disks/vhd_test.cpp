// Virtual PC disks (VHD) written by qemu-img from FAT images made with
// mkfs.fat and mtools: fixed and dynamic, a floppy, a bare FAT16 volume and
// an MBR disk with a FAT16 partition, listed as mdir lists the raw twin; a
// sparse dynamic disk read byte for byte as its raw twin; a differencing
// disk refused with its parent's name; damaged files refused with where
// they lie, a bad checksum read with a note; and the disks of other virtual
// machines named with what to do.
#include "disks/bytes/vhd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "base/numbers.h"
#include "platform/disks.h"
#include "support/images.h"
#include "support/support.h"

namespace {

constexpr uint64_t kMiB = 1ull << 20;

uint32_t Be32(const std::string& s, size_t at) {
  auto b = [&](size_t i) { return uint32_t{static_cast<uint8_t>(s[at + i])}; };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}
void PutBe32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
// Seals the checksum of the `n` bytes at `at`, its field at `field` within.
void Seal(std::string& s, size_t at, size_t n, size_t field) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i < field || i >= field + 4) sum += static_cast<uint8_t>(s[at + i]);
  }
  PutBe32(s, at + field, ~sum);
}

std::string Convert(const std::string& raw, const std::string& out, const char* subformat) {
  support::Shell("qemu-img convert -f raw -O vpc -o subformat=" + std::string(subformat) + " '" +
                 raw + "' '" + out + "'");
  return out;
}

// The disk of a VHD file through its reader: "" and the disk, or why not.
std::string Open(const std::string& path, std::unique_ptr<platform::DiskBytes>& disk) {
  int fd = ::open(path.c_str(), O_RDONLY);
  std::string why;
  int e = platform::OpenVhd(platform::FileBytes(fd), disk, why);
  return e == 0 ? "" : why;
}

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

TEST(Vhd, FixedAndDynamicDisksListAsMdirListsTheirRawTwins) {
  support::TempDir dir;
  std::string floppy = support::MakeImage(dir / "floppy.img", "-F 12 720",
                                          {"mmd IMG ::SUB", "mcopy IMG /etc/services ::SUB/S.TXT"});
  support::AddFiles(floppy, "::", 5);
  std::string volume = dir / "volume.img";
  support::WriteFile(volume, "");
  std::filesystem::resize_file(volume, 40 * kMiB);
  support::Shell("mkfs.fat --invariant -F 16 '" + volume + "' && mmd -i '" + volume + "' ::TOP");
  support::AddFiles(volume, "::TOP", 30);
  std::string mbr = dir / "mbr.img";
  support::WriteFile(mbr, "");
  std::filesystem::resize_file(mbr, 48 * kMiB);
  std::string part = mbr + "@@" + std::to_string(2048 * 512);
  support::Shell("printf 'label: dos\\nstart=2048, size=65536, type=6\\n' | sfdisk -q '" + mbr +
                 "' && mkfs.fat --invariant -F 16 --offset=2048 '" + mbr + "' 32768 && mmd -i '" +
                 part + "' ::DOCS");
  support::AddFiles(part, "::DOCS", 12);
  struct Case {
    std::string raw, mtools;
    std::initializer_list<const char*> dirs;
  } cases[] = {
      {floppy, floppy, {"::", "::SUB"}},
      {volume, volume, {"::", "::TOP"}},
      {mbr, part, {"::", "::DOCS"}},
  };
  for (const Case& c : cases) {
    for (const char* subformat : {"fixed", "dynamic"}) {
      std::string vhd = Convert(c.raw, c.raw + "." + subformat + ".vhd", subformat);
      SCOPED_TRACE(vhd);
      EXPECT_EQ(support::CheckDisk(vhd), "");
      ListsAsMdir(vhd, c.mtools, c.dirs);
    }
  }
  // A dynamic disk in a zip is a hard disk's entry.
  support::Shell("cd '" + dir.path() + "' && zip -q -0 mbr.zip mbr.img.dynamic.vhd");
  EXPECT_EQ(support::CheckDisk(dir / "mbr.zip"), "");
  ListsAsMdir(dir / "mbr.zip", part, {"::DOCS"});
}

// A sparse disk of 40 MiB with data in two places: the blocks between read
// as zeros, every byte as the raw image's, without the disk's bytes held.
TEST(Vhd, ASparseDynamicDiskReadsByteForByteAsItsRawTwin) {
  support::TempDir dir;
  std::string raw = dir / "sparse.img";
  support::WriteFile(raw, "");
  std::filesystem::resize_file(raw, 40 * kMiB + 3 * 512);  // its last block short of a whole one
  support::Shell("mkfs.fat --invariant -F 16 '" + raw +
                 "' >/dev/null && yes DATA | head -c 3000000 | "
                 "dd of='" +
                 raw + "' bs=512 seek=50000 conv=notrunc status=none");
  std::string vhd = Convert(raw, dir / "sparse.vhd", "dynamic");
  EXPECT_LT(std::filesystem::file_size(vhd), 8 * kMiB);
  std::unique_ptr<platform::DiskBytes> disk;
  ASSERT_EQ(Open(vhd, disk), "");
  std::string bytes = support::ReadFile(raw);
  ASSERT_GE(disk->Size(), bytes.size());
  std::string read(bytes.size(), '\1');
  ASSERT_EQ(disk->ReadAt(0, read.data(), read.size()), 0);
  EXPECT_TRUE(read == bytes);
  // qemu-img rounds the disk up to its geometry: the rest is zeros.
  std::string rest(static_cast<size_t>(disk->Size() - bytes.size()), '\1');
  ASSERT_EQ(disk->ReadAt(bytes.size(), rest.data(), rest.size()), 0);
  EXPECT_EQ(rest, std::string(rest.size(), '\0'));
  // A read across a block's end, and one past the disk's end.
  char across[1024];
  ASSERT_EQ(disk->ReadAt(2 * kMiB - 512, across, sizeof across), 0);
  EXPECT_EQ(std::string(across, sizeof across), bytes.substr(2 * kMiB - 512, sizeof across));
  std::string why;
  EXPECT_EQ(disk->ReadAt(disk->Size() - 512, across, sizeof across, &why), 72);
  EXPECT_NE(why.find("is not in the disk"), std::string::npos) << why;
}

TEST(Vhd, DamagedAndDifferencingDisksAreRefusedSayingWhere) {
  support::TempDir dir;
  std::string raw =
      support::MakeImage(dir / "d.img", "-F 12 1440", {"mcopy IMG /etc/services ::S.TXT"});
  std::string dynamic = support::ReadFile(Convert(raw, dir / "d.vhd", "dynamic"));
  std::string fixed = support::ReadFile(Convert(raw, dir / "f.vhd", "fixed"));
  // qemu-img's layout: header at 0x200, table at 0x600, the first block at 0x800.
  ASSERT_EQ(dynamic.substr(0x200, 8), "cxsparse");
  ASSERT_EQ(Be32(dynamic, 0x600), 4u);
  uint64_t end = dynamic.size();
  // The disk's size in the footer: qemu-img rounds it up to a geometry.
  uint64_t size = (uint64_t{Be32(dynamic, 48)} << 32) | Be32(dynamic, 52);
  auto with = [&](std::string bytes, const std::function<void(std::string&)>& change) {
    change(bytes);
    return bytes;
  };
  std::string child = with(dynamic, [](std::string& s) {
    PutBe32(s, 60, 4);
    Seal(s, 0, 512, 64);
    const std::u16string parent = u"Win98 Base.vhd";
    for (size_t i = 0; i < parent.size(); ++i) {
      s[0x200 + 64 + 2 * i] = static_cast<char>(parent[i] >> 8);
      s[0x200 + 64 + 2 * i + 1] = static_cast<char>(parent[i]);
    }
    Seal(s, 0x200, 1024, 36);
  });
  struct Case {
    const char* name;
    std::string bytes;
    std::string why;  // the reader's words
  } cases[] = {
      {"child.vhd", child,
       "it is a differencing disk, which holds only what differs from its parent disk 'Win98 "
       "Base.vhd'; merge the two into one raw image with `qemu-img convert -O raw`, the parent "
       "beside it, and read that"},
      {"cut.vhd", dynamic.substr(0, 0x800 + 512 + 1000),
       "its block table puts block 0 at bytes 2,048 to " + platform::Thousands(0x800 + 512 + size) +
           ", past the end of the file at byte " + platform::Thousands(0x800 + 512 + 1000)},
      {"table.vhd", with(dynamic, [](std::string& s) { PutBe32(s, 0x600, 0x7FFFFFF0); }),
       "its block table puts block 0 at bytes " + platform::Thousands(uint64_t{0x7FFFFFF0} * 512) +
           " to " + platform::Thousands(uint64_t{0x7FFFFFF0} * 512 + 512 + size) +
           ", past the end of the file at byte " + platform::Thousands(end)},
      {"header.vhd", with(dynamic, [](std::string& s) { s[0x200] = 'X'; }),
       "its dynamic disk header at byte 512 does not begin with \"cxsparse\""},
      {"type.vhd",
       with(dynamic,
            [](std::string& s) {
              PutBe32(s, 60, 7);
              Seal(s, 0, 512, 64);
            }),
       "its footer gives disk type 7, which is none of fixed (2), dynamic (3) and differencing "
       "(4)"},
      {"short.vhd", with(fixed, [](std::string& s) { s.erase(0, 512); }),
       "its footer gives a disk of " + platform::Thousands(size) + " bytes, but the file holds " +
           platform::Thousands(size - 512) + " bytes before its footer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::WriteFile(dir / c.name, c.bytes);
    std::unique_ptr<platform::DiskBytes> disk;
    EXPECT_EQ(Open(dir / c.name, disk), c.why);
    EXPECT_EQ(support::CheckDisk(dir / c.name), "is a VHD image that cannot be read: " + c.why);
  }
  // The footer of 511 bytes of disks from before Virtual PC 2004.
  support::WriteFile(dir / "old.vhd", fixed.substr(0, fixed.size() - 1));
  std::unique_ptr<platform::DiskBytes> old;
  ASSERT_EQ(Open(dir / "old.vhd", old), "");
  EXPECT_EQ(old->Size(), size);
  // A file larger than any VHD, sparse, is refused before it is read.
  support::WriteFile(dir / "huge.vhd", dynamic.substr(0, 1536));
  std::filesystem::resize_file(dir / "huge.vhd", (2048ull << 30) + 512);
  EXPECT_EQ(support::CheckDisk(dir / "huge.vhd"),
            "is a VHD image that cannot be read: it is larger than 2,048 GiB, more than any disk "
            "of its format");
  // A bad checksum: read as it is, with a note that says so.
  std::string sum = dynamic;
  sum[28] ^= 0x20;  // the creator's name: "Qemu"
  support::WriteFile(dir / "sum.vhd", sum);
  std::vector<platform::DiskRef> disks;
  std::vector<std::string> notes;
  EXPECT_EQ(support::ExpandDisk(dir / "sum.vhd", disks, notes), "");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("is a VHD image read as it is, though its footer's checksum is 0x"),
            std::string::npos)
      << notes[0];
  ListsAsMdir(dir / "sum.vhd", raw, {"::"});
}

TEST(Vhd, OtherVirtualMachinesDisksAreNamedWithWhatToDo) {
  support::TempDir dir;
  std::string raw = support::MakeImage(dir / "d.img", "-F 12 1440");
  struct Case {
    const char* name;
    const char* options;
    const char* format;
  } cases[] = {
      {"d.vmdk", "-O vmdk", "a VMDK"},
      {"s.vmdk", "-O vmdk -o subformat=streamOptimized", "a VMDK"},
      {"flat.vmdk", "-O vmdk -o subformat=monolithicFlat", "a VMDK"},
      {"d.qcow2", "-O qcow2", "a qcow2"},
      {"d.vhdx", "-O vhdx", "a VHDX"},
      {"d.vdi", "-O vdi", "a VirtualBox VDI"},
      {"my disk.qed", "-O qed", "a QED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::Shell("qemu-img convert -f raw " + std::string(c.options) + " '" + raw + "' '" +
                   dir / c.name + "'");
    std::string name = c.name[2] == ' ' ? "'" + std::string(c.name) + "'" : c.name;
    EXPECT_EQ(support::CheckDisk(dir / c.name),
              "is " + std::string(c.format) +
                  " disk image, which is not read here; convert it to a raw image with "
                  "`qemu-img convert -O raw " +
                  name + " " + name + ".img` and read that");
  }
}

}  // namespace
