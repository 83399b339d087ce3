// Several dumps of one disk (--same-disk): each sector read from the first
// dump that holds it whole, whatever the dumps' forms; whole copies that
// differ, and a sector no dump holds whole, are unreadable only where they
// are read; dumps of another size, of several disks or of a folder are
// refused at start, naming both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "base/little_endian.h"
#include "console/disk_failures.h"
#include "fixtures.h"
#include "platform/disks.h"
#include "platform/drives.h"
#include "support/images.h"
#include "support/support.h"
#include "track_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The sectors a listing of a 720 KB FAT12 disk needs: the first of the
// FAT, of the root and of the directory SUB.
struct Needed {
  int fat = 0, root = 0, sub = 0;
};
Needed NeededSectors(const Bytes& raw) {
  Needed n;
  n.fat = platform::Le16(&raw[14]);
  n.root = n.fat + raw[16] * platform::Le16(&raw[22]);
  int data = n.root + platform::Le16(&raw[17]) * 32 / 512;
  for (size_t at = size_t(n.root) * 512; at < size_t(data) * 512; at += 32) {
    if (std::equal(raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at) + 11,
                   "SUB        ")) {
      n.sub = data + (platform::Le16(&raw[at + 26]) - 2) * raw[13];
    }
  }
  EXPECT_NE(n.sub, 0) << "no SUB in the root";
  return n;
}

// A dump of `raw` in `form` ("imd", "hfe", "scp", "img") with the sectors
// `bad` unreadable: without data in an ImageDisk file, with a bad data CRC
// on a track or flux image.
std::string Dump(const std::string& raw, const std::string& form, const std::vector<int>& bad,
                 const std::string& out) {
  if (form == "img") {
    std::filesystem::copy_file(raw, out);
    return out;
  }
  if (form == "imd") {
    std::vector<std::pair<int, int>> types;
    for (int s : bad) types.push_back({s, 0});
    return support::WriteImd(raw, 2, 9, out, types);
  }
  encoder::Damage damage;
  damage.bad_data = bad;
  encoder::CellDisk disk =
      encoder::EncodeDisk(encoder::ReadFile(raw), fixtures::LayoutOf(720), damage);
  encoder::WriteFile(out, form == "hfe" ? encoder::Hfe(disk, 1) : encoder::Scp(disk, {}));
  return out;
}

// The disk of `path` read with `dumps`, as the start check gives it.
std::string Expand(const std::string& path, const std::vector<std::string>& dumps,
                   std::vector<platform::DiskRef>& disks) {
  std::vector<std::string> notes;
  return support::Words(platform::ExpandSameDisk(path, dumps, disks, notes));
}

// Every entry of a disk through drive B:, as `mdir -/ -b` names them
// ("::/SUB/", "::/SUB/F1.DAT"), sorted, then the free bytes; or "error N:
// why" where the drive fails.
std::vector<std::string> Tree(const std::vector<platform::DiskRef>& disks) {
  platform::Drives drives;
  drives.SetExpandedDisks(disks);
  std::vector<std::string> out;
  std::string failed;
  constexpr uint8_t kAll =
      platform::attribute::kDirectory | platform::attribute::kHidden | platform::attribute::kSystem;
  std::function<void(const std::string&)> walk = [&](const std::string& dir) {
    std::vector<platform::DirEntry> found;
    std::string pattern = "B:\\" + dir;
    std::replace(pattern.begin(), pattern.end(), '/', '\\');
    if (int e = drives.Search(pattern + "*.*", kAll, found)) {
      if (failed.empty())
        failed = "error " + std::to_string(e) + ":" + console::DiskNote(drives, e);
      return;
    }
    for (const platform::DirEntry& f : found) {
      std::string name = platform::FullName(f);
      if (name == "." || name == "..") continue;
      bool folder = f.attributes & platform::attribute::kDirectory;
      out.push_back("::/" + dir + name + (folder ? "/" : ""));
      if (folder) walk(dir + name + "/");
    }
  };
  walk("");
  uint64_t free_bytes = 0;
  if (int e = drives.FreeSpace("B:\\", free_bytes); e != 0 && failed.empty()) {
    failed = "error " + std::to_string(e) + ":" + console::DiskNote(drives, e);
  }
  if (!failed.empty()) return {failed};
  std::sort(out.begin(), out.end());
  out.push_back(std::to_string(free_bytes));
  return out;
}

// The same of a raw image by `mdir -/ -b`, and mdir's free bytes.
std::vector<std::string> MdirTree(const std::string& raw) {
  std::string command = "MTOOLS_SKIP_CHECK=1 mdir -/ -b -i '" + raw + "' ::";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string text;
  char buffer[4096];
  for (size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    text.append(buffer, n);
  EXPECT_TRUE(pipe && ::pclose(pipe) == 0) << command;
  std::vector<std::string> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  out.push_back(std::to_string(support::Mdir(raw, "::").free_bytes));
  return out;
}

class SameDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    raw = fixtures::FilledImage(dir / "twin.img", 720, "-g 2/9");
    bytes = encoder::ReadFile(raw);
    needed = NeededSectors(bytes);
  }
  support::TempDir dir;
  std::string raw;
  Bytes bytes;
  Needed needed;
};

// Two and three dumps, each missing sectors the listing needs that another
// holds: each alone fails, together they read as the raw twin.
TEST_F(SameDisk, DumpsWithOtherSectorsUnreadableReadWhole) {
  const Needed& n = needed;
  struct Form {
    std::string form;
    std::vector<int> bad;
  };
  struct Case {
    const char* name;
    std::vector<Form> dumps;
  } cases[] = {
      {"an ImageDisk file and an HFE", {{"imd", {n.fat, n.root}}, {"hfe", {n.sub, n.fat + 1}}}},
      // Each needed sector whole in one dump only, the last for the FAT.
      {"ImageDisk, HFE and SCP",
       {{"imd", {n.fat, n.root}}, {"hfe", {n.fat, n.sub}}, {"scp", {n.root, n.sub}}}},
  };
  std::vector<std::string> want = MdirTree(raw);
  ASSERT_GT(want.size(), 3u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> paths;
    for (size_t i = 0; i < c.dumps.size(); ++i) {
      std::string out =
          dir / (std::string(c.name).substr(0, 3) + std::to_string(i) + "." + c.dumps[i].form);
      paths.push_back(Dump(raw, c.dumps[i].form, c.dumps[i].bad, out));
      std::vector<platform::DiskRef> alone;
      ASSERT_EQ(Expand(paths.back(), {}, alone), "");
      EXPECT_EQ(Tree(alone)[0].rfind("error 72", 0), 0u) << paths.back();
    }
    std::vector<platform::DiskRef> disks;
    ASSERT_EQ(Expand(paths[0], {paths.begin() + 1, paths.end()}, disks), "");
    ASSERT_EQ(disks.size(), 1u);
    EXPECT_EQ(disks[0].dumps.size(), c.dumps.size() - 1);
    EXPECT_EQ(Tree(disks), want);
  }
}

// Whole copies that differ: damage where the sector is read (the root),
// none where nothing reads it (a free sector at the disk's end), and
// --check-sectors names it either way.
TEST_F(SameDisk, WholeCopiesThatDiffer) {
  struct Case {
    int sector;
    bool needed;
  } cases[] = {{needed.root, true}, {1439, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sector);
    std::string b = dir / ("b" + std::to_string(c.sector) + ".img");
    std::filesystem::copy_file(raw, b);
    support::Patch(b, uint64_t(c.sector) * 512 + 500, {0x5A});
    std::vector<platform::DiskRef> disks;
    ASSERT_EQ(Expand(raw, {b}, disks), "");
    std::string sentence =
        "sector " + (c.sector >= 1000 ? std::string("1,439") : std::to_string(c.sector)) +
        " is whole in '" + raw + "' and in '" + b + "', but the two dumps differ in it";
    std::vector<std::string> tree = Tree(disks);
    if (c.needed) {
      ASSERT_EQ(tree.size(), 1u);
      EXPECT_EQ(tree[0].rfind("error 72", 0), 0u) << tree[0];
      // Placed by the boot sector's layout.
      EXPECT_NE(tree[0].find("(cylinder 0, head 0, sector 8) is whole in '" + raw + "' and in '" +
                             b + "', but the two dumps differ in it"),
                std::string::npos)
          << tree[0];
    } else {
      EXPECT_EQ(tree, MdirTree(raw));
    }
    std::vector<std::string> unreadable;
    platform::DiskFailure failure;
    ASSERT_TRUE(platform::UnreadableSectors(disks[0], unreadable, failure));
    EXPECT_FALSE(failure);
    EXPECT_EQ(unreadable, std::vector<std::string>{sentence});
  }
}

// A sector no dump holds whole names each dump's reason.
TEST_F(SameDisk, ASectorUnreadableInEveryDumpNamesEachReason) {
  std::string imd = Dump(raw, "imd", {needed.root}, dir / "a.imd");
  std::string hfe = Dump(raw, "hfe", {needed.root}, dir / "a.hfe");
  std::vector<platform::DiskRef> disks;
  ASSERT_EQ(Expand(imd, {hfe}, disks), "");
  std::vector<std::string> tree = Tree(disks);
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree[0].rfind("error 72", 0), 0u) << tree[0];
  std::string sentence =
      "sector 7 (cylinder 0, head 0, sector 8) cannot be read from any dump: in '" + imd +
      "' it has no data in the image (it could not be read when imaged); in '" + hfe +
      "' it fails its data CRC";
  EXPECT_NE(tree[0].find(sentence), std::string::npos) << tree[0];
  // --check-sectors names it in the same words, placed by the dumps' IDs.
  std::vector<std::string> unreadable;
  platform::DiskFailure failure;
  ASSERT_TRUE(platform::UnreadableSectors(disks[0], unreadable, failure));
  EXPECT_FALSE(failure);
  EXPECT_EQ(unreadable, std::vector<std::string>{sentence});
}

// What cannot be a dump of the disk is refused at start, naming the dump.
TEST_F(SameDisk, WhatIsNoDumpOfTheDiskIsRefusedNamingBoth) {
  std::string big = fixtures::FilledImage(dir / "big.img", 1440, "-g 2/18");
  std::string one = dir / "one.zip", two = dir / "two.zip", folder = dir / "files";
  std::filesystem::copy_file(raw, dir / "c.img");
  support::Shell("cd '" + dir.path() +
                 "' && zip -q one.zip c.img && zip -q two.zip c.img big.img && mkdir files");
  std::string geometry = "is read with the dump '" + big +
                         "' (--same-disk), which holds 1,474,560 bytes (2,880 sectors of 512), "
                         "and '" +
                         raw + "' 737,280 (1,440): the dumps of one disk have one geometry";
  struct Case {
    std::string disk;
    std::vector<std::string> dumps;
    std::string words;
  } cases[] = {
      {raw, {big}, geometry},
      {raw, {one, big}, geometry},
      {raw,
       {two},
       "is read with the dump '" + two +
           "' (--same-disk), which stands for 2 disks, and the dumps given with --same-disk are "
           "of one disk"},
      {two, {raw}, "stands for 2 disks, and the dumps given with --same-disk are of one disk"},
      {raw,
       {folder},
       "is read with the dump '" + folder +
           "' (--same-disk), which is a folder of files, and the dumps given with --same-disk "
           "are disk images or devices"},
      {folder,
       {raw},
       "is a folder of files, and the dumps given with --same-disk are disk images or devices"},
      {raw,
       {dir / "none.img"},
       "is read with the dump '" + dir / "none.img" + "' (--same-disk), which does not exist"},
      // An archive of one image is a dump of it.
      {raw, {one}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disk + " with " + c.dumps.back());
    std::vector<platform::DiskRef> disks;
    EXPECT_EQ(Expand(c.disk, c.dumps, disks), c.words);
    EXPECT_EQ(disks.size(), c.words.empty() ? 1u : 0u);
  }
}

// The program: the dumps stay with their disk in natural order, the end
// names them on the disk's line, and a needed sector whose whole copies
// differ ends the run with 72 as other damage does.
TEST_F(SameDisk, TheProgramReadsTheDumpsAsOneDiskAndNamesThem) {
  std::string imd = Dump(raw, "imd", {needed.fat, needed.root}, dir / "b.imd");
  std::string hfe = Dump(raw, "hfe", {needed.fat, needed.sub}, dir / "b.hfe");
  std::string scp = Dump(raw, "scp", {needed.root, needed.sub}, dir / "b.scp");
  std::string other = dir / "a.img";
  std::filesystem::copy_file(raw, other);
  std::string work = dir / "run";
  support::Shell("mkdir '" + work + "'");
  std::string vellimore = support::ProgramPath("VELLIMORE");
  support::RunResult r = support::Run(
      vellimore, {"--order", "natural", imd, "--same-disk", hfe, "--same-disk=" + scp, other},
      "\nY\n\n\n0\nYN", work);
  EXPECT_EQ(r.status, 0) << r.err;
  size_t first = r.err.find("vellimore: disk 1: " + other + ", ");
  size_t second = r.err.find("vellimore: disk 2: " + imd + " (read with the dumps " + hfe +
                             " and " + scp + "), ");
  EXPECT_NE(first, std::string::npos) << r.err;
  EXPECT_NE(second, std::string::npos) << r.err;
  EXPECT_LT(first, second) << r.err;
  EXPECT_EQ(r.err.find("could not"), std::string::npos) << r.err;

  std::string differs = dir / "c.img";
  std::filesystem::copy_file(raw, differs);
  support::Patch(differs, uint64_t(needed.root) * 512 + 500, {0x5A});
  r = support::Run(vellimore, {raw, "--same-disk", differs}, "\nY\n\n\n0\nN", work);
  EXPECT_EQ(r.status, 72) << r.err;
  EXPECT_NE(r.err.find("vellimore: disk 1: " + raw +
                       ": sector 7 (cylinder 0, head 0, sector 8) is whole in '" + raw +
                       "' and in '" + differs + "', but the two dumps differ in it\n"),
            std::string::npos)
      << r.err;

  // A dump is a disk file, which the program never writes.
  std::string fresh = dir / "fresh";
  std::filesystem::create_directory(fresh);
  std::filesystem::copy_file(raw, fresh + "/CAT.CAT");
  r = support::Run(vellimore, {raw, "--same-disk", "CAT.CAT"}, "", fresh);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("a disk given is the file cat.cat"), std::string::npos) << r.err;

  r = support::Run(vellimore, {"--same-disk", raw, raw}, "", work);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--same-disk follows the disk it is a dump of"), std::string::npos) << r.err;
}

}  // namespace
