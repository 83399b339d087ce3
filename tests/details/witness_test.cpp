// The details catalogue against its witnesses: fiwalk's DFXML of the same
// raw images (FAT12, FAT16 and FAT32, with long names, names past ASCII,
// a deep tree, deleted entries, fragmented files and dates at the ends of
// FAT's range), and the same disk as zip, ImageDisk, Teledisk, HFE and SCP,
// whose details are those of its raw twin but for the image's own facts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "platform/disks/tracks/fixtures.h"
#include "platform/disks/tracks/track_encoder.h"
#include "support/images.h"
#include "support/support.h"

namespace {

// The files of every fixture, each dated by its source's time (mcopy -m):
// 1980-01-01 00:00:00 and 2107-12-31 23:59:58 are FAT's first and last
// times, and an odd second is stored as the even one before it.
const char kSources[] =
    "mkdir -p src && cd src && printf x >one && : >empty && head -c 512 /dev/urandom >sector "
    "&& head -c 513 /dev/urandom >sector1 && head -c 70000 /dev/urandom >big "
    "&& head -c 3000 /dev/urandom >hole && head -c 9000 /dev/urandom >frag "
    "&& head -c 1500 /dev/urandom >mid "
    "&& touch -d '1980-01-01 00:00:00' one && touch -d '1999-12-31 23:59:59' empty "
    "&& touch -d '2037-12-31 23:59:58' sector && touch -d '2107-12-31 23:59:59' big "
    "&& touch -d '2001-02-03 04:05:07' mid && touch -d '2004-06-15 13:14:15' sector1";

// The mtools commands that fill a fixture ("IMG" is the image).
std::vector<std::string> Filling() {
  std::vector<std::string> c = {
      "mcopy -m IMG src/one '::Long File Name 3.txt'",
      "mcopy -m IMG src/big ::BIG.BIN",
      "mcopy -m IMG src/empty '::empty file'",
      "mcopy -m IMG src/sector ::SECTOR.DAT",
      "mcopy -m IMG src/sector1 ::SECTOR1.DAT",
      // A lower-case 8.3 name, kept by its case bits, and names past ASCII:
      // a short one in the code page, a long one in UTF-16.
      "mcopy IMG src/one ::lower.txt",
      "mcopy IMG src/one ::UPPER.txt",
      "LC_ALL=C.UTF-8 mcopy IMG src/one '::caf\xC3\xA9.txt'",
      "LC_ALL=C.UTF-8 mcopy -m IMG src/mid '::Gr\xC3\xB6\xC3\x9F"
      "e & Ma\xC3\x9F.txt'",
      // A file in the hole a deleted one left, and beyond it: fragmented.
      "mcopy IMG src/hole ::HOLE.TMP",
      "mcopy IMG src/mid ::AFTER.DAT",
      "mdel IMG ::HOLE.TMP",
      "mcopy IMG src/frag ::FRAG.BIN",
      // Entries deleted at the end, so that none takes their places.
      "mcopy -m IMG src/sector1 ::DEL.TXT",
      "mmd IMG ::GONE",
  };
  // A tree nine levels deep, a file at its bottom and one on the way.
  std::string path = "::Deep One";
  for (int level = 2; level <= 9; ++level) {
    c.push_back("mmd IMG '" + path + "'");
    path += "/Level " + std::to_string(level);
  }
  c.push_back("mmd IMG '" + path + "'");
  c.push_back("mcopy -m IMG src/mid '" + path + "/Bottom file.txt'");
  c.push_back("mcopy -m IMG src/sector1 '::Deep One/Level 2/HALFWAY.DAT'");
  c.push_back("mcopy -m IMG src/mid '::Deep One/Gone long name.txt'");
  c.push_back("mdel IMG ::DEL.TXT");
  c.push_back("mrd IMG ::GONE");
  c.push_back("mdel IMG '::Deep One/Gone long name.txt'");
  return c;
}

class Witness : public ::testing::Test {
 protected:
  void SetUp() override { support::Shell("cd '" + dir.path() + "' && " + kSources); }

  // A raw image of `kib` KiB made by mkfs.fat with `options`, filled.
  std::string Raw(const std::string& name, const std::string& options, int kib) {
    std::vector<std::string> filling = Filling();
    for (std::string& c : filling) c = "cd '" + dir.path() + "' && " + c;
    return support::MakeImage(dir / name, "-n WITNESS " + options + " " + std::to_string(kib),
                              filling);
  }

  // Runs vellimore on `disks` with `options` before them; each disk is
  // taken in turn.
  support::RunResult Catalogue(const std::vector<std::string>& options,
                               const std::vector<std::string>& disks) {
    std::vector<std::string> args = options;
    args.insert(args.end(), disks.begin(), disks.end());
    std::string keys = "\nY\n\n\n0\n" + std::string(disks.size() - 1, 'Y') + "N";
    support::RunResult run = support::Run(support::ProgramPath("VELLIMORE"), args, keys, ".");
    EXPECT_EQ(run.status, 0) << run.err;
    return run;
  }

  support::RunResult Python(const std::vector<std::string>& args) {
    std::vector<std::string> all = {WITNESS_SCRIPT};
    all.insert(all.end(), args.begin(), args.end());
    return support::Run("/usr/bin/python3", all, "", ".");
  }

  support::TempDir dir;
};

TEST_F(Witness, EveryAllocatedFileAgreesWithFiwalk) {
  std::vector<std::string> raws = {Raw("f12.img", "-F 12", 1440), Raw("f16.img", "-F 16", 16384),
                                   Raw("f32.img", "-F 32 -s 1", 36000)};
  Catalogue({"--details", dir / "ours.xml"}, raws);
  for (size_t i = 0; i < raws.size(); ++i) {
    SCOPED_TRACE(raws[i]);
    std::string witness = raws[i] + ".fiwalk.xml";
    support::Shell("TZ=UTC fiwalk -X '" + witness + "' '" + raws[i] + "'");
    support::RunResult compared = Python({"fiwalk", dir / "ours.xml", std::to_string(i), witness});
    EXPECT_EQ(compared.status, 0) << compared.err;
    // Every file and directory of the filling: eleven files in the root, the
    // fragmented one among them, two in the tree, its nine directories;
    // and the two files deleted.
    EXPECT_EQ(compared.out, "13 files and 9 directories agree with fiwalk, and 2 deleted files\n");
  }
}

// What fiwalk cannot witness: a time past 2038, which it does not show (the
// catalogue gives FAT's last one as stored, as mdir lists it), and a short
// name past ASCII, whose letters it shows as ^ (the catalogue gives it in
// the case its entry says, as Windows shows it).
TEST_F(Witness, WhatFiwalkCannotShowIsGivenAsStored) {
  std::string raw = Raw("f12.img", "-F 12", 1440);
  Catalogue({"--details", dir / "ours.jsonl"}, {raw});
  support::RunResult read =
      support::Run("/usr/bin/python3", {READ_BACK_SCRIPT, "jsonl", dir / "ours.jsonl"}, "", ".");
  ASSERT_EQ(read.status, 0) << read.err;
  auto hex = [](const std::string& text) {
    std::ostringstream out;
    for (unsigned char c : text) out << std::hex << (c >> 4) << (c & 15);
    return out.str();
  };
  auto entry = [&](const std::string& path) {
    std::istringstream lines(read.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" path=" + hex(path) + " ") != std::string::npos) return line;
    }
    return std::string("no entry ") + path;
  };
  EXPECT_NE(entry("BIG.BIN").find(" modified=" + hex("2107-12-31T23:59:58") + " "),
            std::string::npos);
  std::string cafe = entry("CAF\xC3\x89.TXT");
  EXPECT_NE(cafe.find(" long_path=" + hex("caf\xC3\xA9.txt") + " "), std::string::npos) << cafe;
}

// A folder disk's own names, of every byte but the slash and NUL (the
// bytes past 0x7F not UTF-8), come back from each form by its own reader
// byte for byte.
TEST_F(Witness, AFolderDisksNamesOfEveryByteComeBackFromEachForm) {
  std::string low, high;
  for (int b = 1; b < 0x80; ++b) {
    if (b != '/') low += static_cast<char>(b);
  }
  for (int b = 0x80; b < 0x100; ++b) high += static_cast<char>(b);
  std::string folder = dir / "folder";
  std::filesystem::create_directories(folder + "/" + low);
  support::WriteFile(folder + "/" + low + "/" + high, "data");
  support::WriteFile(folder + "/" + high, "more");
  std::vector<std::string> options;
  for (const char* form : {"csv", "jsonl", "xml"}) {
    options.push_back("--details");
    options.push_back(dir / (std::string("ours.") + form));
  }
  Catalogue(options, {folder});
  std::vector<std::string> names = {low, low + "\\" + high, high};
  for (const char* form : {"csv", "jsonl", "xml"}) {
    SCOPED_TRACE(form);
    support::RunResult read = support::Run(
        "/usr/bin/python3", {READ_BACK_SCRIPT, form, dir / (std::string("ours.") + form)}, "", ".");
    ASSERT_EQ(read.status, 0) << read.err;
    std::string key = std::string(form) == "xml" ? " filename=" : " long_path=";
    for (std::string name : names) {
      if (key == " filename=") std::replace(name.begin(), name.end(), '\\', '/');
      std::ostringstream hex;
      for (unsigned char c : name) hex << std::hex << (c >> 4) << (c & 15);
      EXPECT_NE(read.out.find(key + hex.str() + " "), std::string::npos) << name;
    }
  }
}

TEST_F(Witness, TwinsInEveryFormGiveTheDetailsOfTheirRawTwin) {
  std::string raw = Raw("f12.img", "-F 12", 1440);
  std::string image = support::ReadFile(raw);
  std::vector<uint8_t> bytes(image.begin(), image.end());
  encoder::CellDisk cells = encoder::EncodeDisk(bytes, fixtures::LayoutOf(1440));
  encoder::WriteFile(dir / "f12.hfe", encoder::Hfe(cells, 1));
  encoder::WriteFile(dir / "f12.scp", encoder::Scp(cells, encoder::Drive{}));
  support::Shell("cd '" + dir.path() + "' && zip -q f12.zip f12.img");
  std::vector<std::string> disks = {raw,
                                    dir / "f12.zip",
                                    support::WriteImd(raw, 2, 18, dir / "f12.imd"),
                                    support::Dsktrans(raw, "tele", dir / "f12.td0"),
                                    dir / "f12.hfe",
                                    dir / "f12.scp"};
  Catalogue({"--details", dir / "ours.jsonl"}, disks);
  support::RunResult compared = Python({"twins", dir / "ours.jsonl"});
  EXPECT_EQ(compared.status, 0) << compared.err;
  EXPECT_EQ(compared.out.substr(0, 16), "5 twins agree in") << compared.out;
}

}  // namespace
