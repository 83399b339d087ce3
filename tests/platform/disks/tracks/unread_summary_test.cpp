// The end of a run names on standard error, per disk, each sector that was
// read and could not be read: those of a run that goes on (a count of the
// entries deeper than one level over directories that cannot be read, a
// FAT that korvel never needs), and the one a run ends on with error 72. A
// sector that nothing reads is not named.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "base/little_endian.h"
#include "fixtures.h"
#include "support/images.h"
#include "support/support.h"
#include "track_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The first sector of the cluster of the entry `name` ("SUB        ") in
// the directory of `count` sectors at `sector` of a 512-byte-sector FAT12
// image.
int SectorOf(const Bytes& raw, int sector, int count, const std::string& name) {
  int per_cluster = raw[13];
  int root = platform::Le16(&raw[14]) + raw[16] * platform::Le16(&raw[22]);
  int data = root + platform::Le16(&raw[17]) * 32 / 512;
  for (size_t at = size_t(sector) * 512; at + 32 <= size_t(sector + count) * 512; at += 32) {
    if (std::equal(name.begin(), name.end(), raw.begin() + static_cast<long>(at))) {
      return data + (platform::Le16(&raw[at + 26]) - 2) * per_cluster;
    }
  }
  ADD_FAILURE() << name << " is not in the directory at sector " << sector;
  return 0;
}
int RootSector(const Bytes& raw) {
  return platform::Le16(&raw[14]) + raw[16] * platform::Le16(&raw[22]);
}

// The lines of standard error.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "sector 1,234 (cylinder 68, head 1, sector 2)" of a 720 KB disk.
std::string Named(int sector) {
  std::string index = std::to_string(sector);
  if (sector >= 1000) index.insert(index.size() - 3, ",");
  return "sector " + index + " (cylinder " + std::to_string(sector / 18) + ", head " +
         std::to_string(sector / 9 % 2) + ", sector " + std::to_string(sector % 9 + 1) + ")";
}

// Disk 1, an HFE, goes on to its end: 22 directories below SUB cannot be
// read, so the count of the entries deeper than one level stops short at
// each, and the summary names 20 of their sectors and the 2 more. Disk 2,
// a raw image cut short in its root, ends the run with 72: its one sector
// is named with its place by the boot sector's layout. Neither
// names the bad sector in a file's data.
TEST(UnreadSummary, NamesTheSectorsReadOfEachDiskAndNoOther) {
  support::TempDir dir;
  std::vector<std::string> made = {"mmd IMG ::SUB", "mmd IMG ::SUB/D00",
                                   "mcopy IMG /etc/hostname ::SUB/D00/DEEP.TXT",
                                   "mcopy IMG /etc/services ::BIG.TXT"};
  for (int k = 1; k <= 22; ++k) {
    made.push_back("mmd IMG ::SUB/D" + std::string(k < 10 ? "0" : "") + std::to_string(k));
  }
  std::string raw = support::MakeImage(dir / "a.img", "-g 2/9 720", made);
  Bytes bytes = encoder::ReadFile(raw);
  int sub = SectorOf(bytes, RootSector(bytes), 7, "SUB        ");
  encoder::Damage damage;
  damage.bad_data.push_back(SectorOf(bytes, RootSector(bytes), 7, "BIG     TXT") +
                            1);  // never read
  std::vector<int> deep;         // the sectors of D01 to D22, in the order the count meets them
  for (int k = 22; k >= 1; --k) {
    std::string name = "D" + std::string(k < 10 ? "0" : "") + std::to_string(k) + "        ";
    int at = SectorOf(bytes, sub, 2, name.substr(0, 11));
    deep.push_back(at);
    damage.bad_data.push_back(at);
  }
  std::string hfe = dir / "a.hfe";
  encoder::WriteFile(hfe,
                     encoder::Hfe(encoder::EncodeDisk(bytes, fixtures::LayoutOf(720), damage), 1));
  // The second disk: cut where its root begins.
  std::string cut = dir / "b.img";
  int root = RootSector(bytes);
  encoder::WriteFile(cut, Bytes(bytes.begin(), bytes.begin() + root * 512));

  std::string work = dir / "run";
  support::Shell("mkdir '" + work + "'");
  support::RunResult r =
      support::Run(support::ProgramPath("VELLIMORE"), {hfe, cut}, "\nN\n\n\n7\nY12\n", work);
  EXPECT_EQ(r.status, 72) << r.err;
  std::vector<std::string> want = {
      "vellimore: disk 7: " + hfe +
      ", 25 entries; at least 1 entry deeper than one level is not in the catalogue"};
  for (size_t i = 0; i < 20; ++i) {
    want.push_back("vellimore: disk 7: " + hfe + ": " + Named(deep[i]) + " fails its data CRC");
  }
  want.push_back("vellimore: disk 7: " + hfe + ": and 2 more sectors that could not be read");
  std::string past = Named(root) + " is not in the file, which ends at byte 3,584";
  want.push_back("vellimore: disk 12: " + cut + ": " + past);
  // The summary counts the disk done, and names FREE.SPC, which an error keeps.
  want.push_back("vellimore: 1 disk and 25 entries catalogued; written: CAT.CAT, FREE.SPC");
  want.push_back("vellimore: at least 1 entry deeper than one level is not in the catalogue");
  want.push_back("vellimore: error 72 (the disk cannot be read) while listing B: on disk 2 (" +
                 cut + "): " + past);
  EXPECT_EQ(Lines(r.err), want);
}

}  // namespace

namespace {

// An ImageDisk image whose first FAT sector and a sector of a file's data
// were read with a data error. vellimore lists the root but ends with 72 at
// the free space, which needs the FAT; korvel reads a file of one cluster,
// which needs none of it, and ends normally. Each names the FAT sector at
// the end, in the sentence --check-sectors gives it, and never the other
// (after the lines of --check-sectors, which the end names again).
TEST(UnreadSummary, SectorImageInBothPrograms) {
  support::TempDir dir;
  std::string raw = support::MakeImage(
      dir / "c.img", "-g 2/9 720",
      {"mcopy IMG /etc/hostname ::ONE.TXT", "mcopy IMG /etc/services ::BIG.TXT"});
  Bytes bytes = encoder::ReadFile(raw);
  int big = SectorOf(bytes, RootSector(bytes), 7, "BIG     TXT");
  std::string imd = support::WriteImd(raw, 2, 9, dir / "c.imd", {{1, 5}, {big + 2, 5}});
  std::string work = dir / "run";
  support::Shell("mkdir '" + work + "'");
  support::RunResult r = support::Run(support::ProgramPath("VELLIMORE"), {"--check-sectors", imd},
                                      "\nN\n\n\n3\n", work);
  EXPECT_EQ(r.status, 72) << r.err;
  std::vector<std::string> lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 7u) << r.err;
  // The two lines of --check-sectors, in the order of the sectors.
  std::string check = "vellimore: disk '" + imd + "': ";
  ASSERT_EQ(lines[0].rfind(check + Named(1) + " was read with a data error", 0), 0u) << r.err;
  ASSERT_EQ(lines[1].rfind(check + Named(big + 2) + " was read with a data error", 0), 0u) << r.err;
  std::string fat = lines[0].substr(check.size());
  // At the end, what --check-sectors found again, then the sector read.
  EXPECT_EQ(lines[2], lines[0]);
  EXPECT_EQ(lines[3], lines[1]);
  EXPECT_EQ(lines[4], "vellimore: disk 3: " + imd + ": " + fat);
  EXPECT_EQ(lines[5], "vellimore: 0 disks and 0 entries catalogued; written: CAT.CAT, FREE.SPC");
  EXPECT_EQ(lines[6], "vellimore: error 72 (the disk cannot be read) while listing B: on disk 1 (" +
                          imd + "): its FAT cannot be read: " + fat);

  support::RunResult k =
      support::Run(support::ProgramPath("KORVEL"), {"--disk", imd}, "B:\\ONE.TXT\nout.txt\n", work);
  EXPECT_EQ(k.status, 0) << k.err;
  EXPECT_EQ(Lines(k.err), std::vector<std::string>{"korvel: disk '" + imd + "': " + fat});
}

}  // namespace
