// The table of formats: where two rows bid on one file the grade settles it,
// never the order of the rows; and an archive's entry that its name or its
// bytes make an image, but that cannot be read, refuses the archive at start.
#include "disks/formats.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "platform/disks.h"
#include "support/images.h"
#include "support/support.h"
#include "tracks/fixtures.h"
#include "tracks/track_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Read(const std::string& path) {
  std::string s = support::ReadFile(path);
  return Bytes(s.begin(), s.end());
}

// The rows that bid on a file, with their grades.
std::vector<std::pair<const platform::Format*, platform::Grade>> Bids(const Bytes& file) {
  size_t n = std::min(file.size(), platform::kHeadToIdentify);
  std::vector<std::pair<const platform::Format*, platform::Grade>> bids;
  for (const platform::Format& format : platform::Formats()) {
    platform::Grade grade = format.detect(file.data(), std::min(n, file.size()), file.size());
    if (grade != platform::Grade::kNone) bids.emplace_back(&format, grade);
  }
  return bids;
}

// One file of every row that reads as a disk or refuses by name, and files
// that two rows bid on: the table names the expected row, and its grade
// stands above every other bid, never level with one.
TEST(Formats, EveryPairThatBidsOnOneFileIsSettledByTheGrade) {
  support::TempDir dir;
  std::string raw = support::MakeImage(dir / "d.img", "360", {"mmd IMG ::SUB"});
  Bytes image = Read(raw);
  encoder::CellDisk cells = encoder::EncodeDisk(image, fixtures::LayoutOf(360));
  encoder::Drive drive;
  auto with_start = [&](Bytes file, std::string_view start) {
    std::copy(start.begin(), start.end(), file.begin());
    return file;
  };
  auto padded = [](Bytes file, size_t size) {
    file.resize(size, 0);
    return file;
  };
  // An early floppy without a parameter block: its FAT begins with the
  // media byte.
  Bytes early(163840, 0);
  early[512] = 0xFE, early[513] = 0xFF, early[514] = 0xFF;
  support::Shell("cd '" + dir.path() + "' && tar cf d.tar d.img && gzip -kc d.img >d.gz && " +
                 "xz -kc d.img >d.xz && bzip2 -kc d.img >d.bz2 && zstd -qc d.img >d.zst && " +
                 "zip -q d.zip d.img && 7zz a -bd -bso0 d.7z d.img");
  // An MSA by hmsa, a D88 disk of one sector, a PC-98 FDI of the image, a
  // raw PC-98 2HD disk.
  support::Shell("cd '" + dir.path() +
                 "' && cp d.img d.st && { hmsa d.st >/dev/null; test -s d.msa; }");
  auto le32 = [](Bytes& b, size_t at, uint64_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  Bytes d88(0x2B0 + 16 + 512, 0);
  d88[0x1B] = 0x20;
  le32(d88, 0x1C, d88.size());
  le32(d88, 0x20, 0x2B0);
  d88[0x2B0 + 2] = 1, d88[0x2B0 + 3] = 2, d88[0x2B0 + 4] = 1, d88[0x2B0 + 15] = 2;
  Bytes fdi(4096, 0);
  for (auto [at, v] :
       {std::pair{4, 0x90}, {8, 4096}, {12, 368640}, {16, 512}, {20, 9}, {24, 2}, {28, 40}}) {
    le32(fdi, size_t(at), uint64_t(v));
  }
  fdi.insert(fdi.end(), image.begin(), image.end());
  std::string pc98 =
      support::MakeImage(dir / "d.hdm", "-S 1024 -g 2/8 -F 12 -r 192 -s 1 -M 0xFE 1232");
  struct Case {
    std::string what;
    Bytes file;
    std::string_view row;
  } cases[] = {
      {"raw", image, "FAT image"},
      {"a boot sector that begins 5A A5", with_start(image, "\x5A\xA5"), "FAT image"},
      {"a boot sector that begins AA 59", with_start(image, "\xAA\x59"), "FAT image"},
      {"an early floppy that begins 5A A5", with_start(early, "\x5A\xA5"), "FAT image"},
      {"TransCopy", with_start(Bytes(4096, 0), "\x5A\xA5"), "TransCopy"},
      {"SaveDskF", with_start(Bytes(4096, 0), "\xAA\x59"), "IBM SaveDskF"},
      {"ImageDisk", Read(support::WriteImd(raw, 2, 9, dir / "d.imd")), "ImageDisk"},
      {"ImageDisk of a floppy's size",
       padded(Read(support::WriteImd(raw, 2, 9, dir / "p.imd")), 368640), "ImageDisk"},
      {"Teledisk", Read(support::Dsktrans(raw, "tele", dir / "d.td0")), "Teledisk"},
      {"CopyQM", Read(support::Dsktrans(raw, "copyqm", dir / "d.cqm")), "CopyQM"},
      {"HFE", encoder::Hfe(cells, 1), "HxC HFE"},
      {"HFE 3", encoder::Hfe(cells, 3), "HxC HFE"},
      {"SCP", encoder::Scp(cells, drive), "SuperCard Pro (SCP)"},
      {"86F", encoder::F86(cells), "86Box 86F"},
      {"HxC MFM", encoder::HxcMfm(cells), "HxC MFM"},
      {"DMK", encoder::Dmk(image, fixtures::LayoutOf(360)), "DMK"},
      {"DFI", encoder::Dfi(cells, drive), "DiscFerret DFI"},
      {"KryoFlux", encoder::KryoFlux(cells, drive).begin()->second, "KryoFlux stream"},
      {"zip of a floppy's size", padded(Read(dir / "d.zip"), 368640), "zip"},
      {"tar", Read(dir / "d.tar"), "tar"},
      {"gzip", Read(dir / "d.gz"), "gzip"},
      {"xz", Read(dir / "d.xz"), "xz"},
      {"bzip2", Read(dir / "d.bz2"), "bzip2"},
      {"zstd", Read(dir / "d.zst"), "zstd"},
      {"7z", Read(dir / "d.7z"), "7z"},
      // The disks of Atari ST, PC-98 and MSX collections.
      {"Atari MSA", Read(dir / "d.msa"), "Atari MSA"},
      {"D88", d88, "D88"},
      {"PC-98 FDI", fdi, "PC-98 FDI"},
      {"raw PC-98", Read(pc98), "FAT image"},
  };
  std::set<std::pair<std::string_view, std::string_view>> contested;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t n = std::min(c.file.size(), platform::kHeadToIdentify);
    const platform::Format* told = platform::Identify(c.file.data(), n, c.file.size());
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(told->name, c.row);
    auto bids = Bids(c.file);
    platform::Grade best = platform::Grade::kNone;
    for (const auto& [format, grade] : bids) {
      if (format == told) best = grade;
    }
    for (const auto& [format, grade] : bids) {
      if (format == told) continue;
      EXPECT_LT(grade, best) << format->name << " bids as high as " << told->name;
      contested.emplace(told->name, format->name);
    }
  }
  // The pairs that meet on real files, each settled above.
  std::set<std::pair<std::string_view, std::string_view>> expected = {
      {"FAT image", "TransCopy"},
      {"FAT image", "IBM SaveDskF"},
      {"ImageDisk", "FAT image"},
      {"zip", "FAT image"},
  };
  for (const auto& pair : expected) {
    EXPECT_EQ(contested.count(pair), 1u) << pair.first << " against " << pair.second;
  }
}

// The names users give such files lead to their row, in any case; a name
// without one, or with a folder's dot, to none.
TEST(Formats, NamesLeadToTheirRow) {
  struct Case {
    const char* name;
    const char* row;  // "" for none
  } cases[] = {
      {"Disk1.IMG", "FAT image"},
      {"x.dsk", "FAT image"},
      {"a.ima", "FAT image"},
      {"x.TD0", "Teledisk"},
      {"x.imd", "ImageDisk"},
      {"x.cqm", "CopyQM"},
      {"x.hfe", "HxC HFE"},
      {"x.scp", "SuperCard Pro (SCP)"},
      {"x.86F", "86Box 86F"},
      {"x.mfm", "HxC MFM"},
      {"x.dmk", "DMK"},
      {"x.dfi", "DiscFerret DFI"},
      {"track00.0.raw", "KryoFlux stream"},
      {"x.image", "DiskCopy 4.2"},
      {"x.zip", "zip"},
      {"README", ""},
      {"dir.img/notes", ""},
      {"x.txt", ""},
      {"x.", ""},
  };
  for (const Case& c : cases) {
    const platform::Format* row = platform::FormatByExtension(c.name);
    EXPECT_EQ(row ? std::string(row->name) : "", c.row) << c.name;
  }
}

// A file no longer than its signature is told by it; a format without one
// (DMK) is told only where its size fits its header exactly.
TEST(Formats, TheEdgesOfSignaturesAndSizes) {
  auto told = [](const Bytes& file) {
    const platform::Format* format = platform::Identify(file.data(), file.size(), file.size());
    return format ? std::string(format->name) : "";
  };
  EXPECT_EQ(told(Bytes{'S', 'C', 'P'}), "SuperCard Pro (SCP)");
  EXPECT_EQ(told(Bytes{'8', '6', 'B', 'F'}), "86Box 86F");
  EXPECT_EQ(told(Bytes{'S', 'C'}), "");
  Bytes raw(368640, 0);
  Bytes dmk = encoder::Dmk(raw, fixtures::LayoutOf(360));
  EXPECT_EQ(told(dmk), "DMK");
  dmk.push_back(0);
  EXPECT_EQ(told(dmk), "");
  dmk.resize(dmk.size() - 2);
  EXPECT_EQ(told(dmk), "");
}

// A format no reader here reads is no disk: given, it is refused with what
// to do; in an archive beside an image it is passed over, named with that.
TEST(Formats, AFormatWithoutAReaderIsNoDisk) {
  support::TempDir dir;
  support::MakeImage(dir / "Disk1.img", "360");
  support::WriteFile(dir / "x.psi", "PSI " + std::string(1000, '\0'));
  const std::string refusal =
      "is a PCE PSI track or flux image, which cannot be read as sectors; convert it to a sector "
      "image (.img) with the tool that made it";
  EXPECT_EQ(support::CheckDisk(dir / "x.psi"), refusal);
  support::Shell("cd '" + dir.path() + "' && zip -q set.zip Disk1.img x.psi");
  std::vector<platform::DiskRef> disks;
  std::vector<std::string> notes;
  ASSERT_EQ(support::ExpandDisk(dir / "set.zip", disks, notes), "");
  EXPECT_EQ(disks.size(), 1u);
  EXPECT_EQ(notes, std::vector<std::string>{"in '" + dir / "set.zip" +
                                            "', passed over what is not a disk image: x.psi (" +
                                            refusal + ")"});
}

// Each row's size limit, on a file one byte past it (sparse, so that it
// takes no room): refused before it is read, naming the limit.
TEST(Formats, EachRowsLimit) {
  support::TempDir dir;
  struct Case {
    const char* name;
    std::string start;
    uint64_t size;
    std::string why;
  } cases[] = {
      {"big.imd", "IMD 1.18", (64ull << 20) + 1,
       "is an ImageDisk image that cannot be read: it is larger than 64 MiB, more than any "
       "floppy's image"},
      {"big.hfe", "HXCPICFE", (512ull << 20) + 1,
       "is a HxC HFE image that cannot be read: it is larger than 512 MiB, more than any "
       "floppy's capture"},
  };
  for (const Case& c : cases) {
    std::string path = dir / c.name;
    support::WriteFile(path, c.start);
    std::filesystem::resize_file(path, c.size);
    EXPECT_EQ(support::CheckDisk(path), c.why) << c.name;
    std::filesystem::resize_file(path, c.size - 1);
    EXPECT_EQ(support::CheckDisk(path).find("it is larger than"), std::string::npos) << c.name;
  }
}

// A damaged image of each kind between two good ones in a zip refuses the
// zip at start, naming it, so that the disk after it never takes its number:
// one whose first bytes no longer say its format is told by its name.
TEST(Formats, ADamagedImageBetweenTwoGoodOnesRefusesTheZip) {
  support::TempDir dir;
  std::string raw = support::MakeImage(dir / "Disk1.img", "360", {"mmd IMG ::SUB"});
  std::filesystem::copy_file(raw, dir / "Disk3.img");
  Bytes image = Read(raw);
  encoder::CellDisk cells = encoder::EncodeDisk(image, fixtures::LayoutOf(360));
  auto unsigned_ = [](Bytes file) {
    std::fill(file.begin(), file.begin() + 4, 0);
    return file;
  };
  std::string named = "which is not a disk image that can be read: its name says it is ";
  struct Case {
    const char* name;
    Bytes file;
    std::string why;
  } cases[] = {
      {"Disk2.hfe", unsigned_(encoder::Hfe(cells, 1)),
       named + "a HxC HFE image, but its first bytes are not one's"},
      {"Disk2.scp", unsigned_(encoder::Scp(cells, encoder::Drive{})),
       named + "a SuperCard Pro (SCP) image, but its first bytes are not one's"},
      {"Disk2.imd", unsigned_(Read(support::WriteImd(raw, 2, 9, dir / "x.imd"))),
       named + "an ImageDisk image, but its first bytes are not one's"},
      {"Disk2.img", Bytes(1000, 'x'),
       "which is not a disk image that can be read: no FAT file system in it"},
      // Its signature whole, its header's track count nothing.
      {"Disk2.86f",
       [&] {
         Bytes f = encoder::F86(cells);
         std::fill(f.begin() + 8, f.end(), 0);
         return f;
       }(),
       "which is a 86Box 86F image that cannot be read: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string zip = dir / (std::string(c.name) + ".zip");
    encoder::WriteFile(dir / c.name, c.file);
    support::Shell("cd '" + dir.path() + "' && zip -q '" + zip + "' Disk1.img " + c.name +
                   " Disk3.img");
    std::vector<platform::DiskRef> disks;
    std::vector<std::string> notes;
    std::string why = support::ExpandDisk(zip, disks, notes);
    EXPECT_EQ(why.rfind("holds " + std::string(c.name) + ", " + c.why, 0), 0u) << why;
    EXPECT_TRUE(disks.empty());
    std::filesystem::remove(dir / c.name);
  }
}

}  // namespace
