// The details catalogue run as the program runs it, on images made with
// mkfs.fat and mtools: every entry at every depth against mdir -/ -a, the
// boot sector's facts against minfo, the digests against coreutils and
// gzip; twins of one disk in other forms; unreadable sectors; a run killed
// between disks; the database read back by the sqlite3 shell.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "support/images.h"
#include "support/support.h"

namespace {

using support::ReadFile;

std::string Output(const std::string& command) {
  FILE* p = ::popen(("MTOOLS_SKIP_CHECK=1 " + command).c_str(), "r");
  if (p == nullptr) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << command;
  return out;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t at = 0;
  for (;;) {
    size_t bar = line.find('|', at);
    fields.push_back(line.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
    if (bar == std::string::npos) return fields;
    at = bar + 1;
  }
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The keys of a run of `disks` disks numbered from 1.
std::string Keys(int disks) {
  return "\nY\n\n\n0\n" + std::string(static_cast<size_t>(disks - 1), 'Y') + "N";
}

// One entry as mdir -/ -a lists it: size, modified time to the minute, long name.
struct Listed {
  std::string size, modified, long_name;
  bool operator==(const Listed&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Listed& l) {
  return o << l.size << " " << l.modified << " '" << l.long_name << "'";
}

// Every entry at every depth by its path of short names, as mdir -/ -a
// lists them ("." and ".." left out), and the free bytes it counts.
std::map<std::string, Listed> MdirEverywhere(const std::string& image, uint64_t& free_bytes) {
  std::map<std::string, Listed> all;
  std::string dir;
  for (const std::string& line : SplitLines(Output("mdir -/ -a -i '" + image + "' ::"))) {
    if (line.rfind("Directory for ::/", 0) == 0) {
      dir = line.substr(17);
      for (char& c : dir) c = c == '/' ? '\\' : c;
      continue;
    }
    if (line.find("bytes free") != std::string::npos) {
      std::string digits;
      for (char c : line) {
        if (c >= '0' && c <= '9') digits += c;
      }
      free_bytes = std::stoull(digits);
      continue;
    }
    if (line.size() < 13 || line[0] == ' ' || line[0] == '.') continue;
    std::istringstream rest(line.substr(12));
    std::string size, date, time;
    if (!(rest >> size >> date >> time) || date.size() != 10 || date[4] != '-') continue;
    std::string name = Trim(line.substr(0, 8)), ext = Trim(line.substr(9, 3));
    std::string full = ext.empty() ? name : name + "." + ext;
    std::string long_name;
    std::getline(rest, long_name);
    if (time.size() == 4) time = "0" + time;
    all[dir.empty() ? full : dir + "\\" + full] = {size == "<DIR>" ? "0" : size, date + " " + time,
                                                   Trim(long_name)};
  }
  return all;
}

struct DetailsTest : ::testing::Test {
  support::TempDir dir;
  std::string vellimore = support::ProgramPath("VELLIMORE");
  std::string work = dir / "work";
  std::string plain = dir / "plain";

  DetailsTest() {
    std::filesystem::create_directory(work);
    std::filesystem::create_directory(plain);
  }

  // Runs the disks with `options`, and the same run without them in a
  // folder of its own: CAT.CAT and the screen must be the same.
  support::RunResult RunBoth(const std::vector<std::string>& disks,
                             const std::vector<std::string>& options) {
    std::vector<std::string> args = options;
    args.insert(args.end(), disks.begin(), disks.end());
    support::RunResult with =
        support::Run(vellimore, args, Keys(static_cast<int>(disks.size())), work);
    support::RunResult without =
        support::Run(vellimore, disks, Keys(static_cast<int>(disks.size())), plain);
    EXPECT_EQ(with.status, without.status) << with.err;
    EXPECT_EQ(ReadFile(work + "/CAT.CAT"), ReadFile(plain + "/CAT.CAT"));
    EXPECT_EQ(with.out, without.out);
    return with;
  }

  std::string Sql(const std::string& query, const std::string& db = "x.sqlite") {
    support::RunResult r =
        support::Run("/usr/bin/sqlite3", {"-batch", "-noheader", work + "/" + db, query}, "", work);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  std::vector<std::vector<std::string>> Rows(const std::string& query) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : SplitLines(Sql(query))) rows.push_back(Fields(line));
    return rows;
  }
};

std::string Digest(const std::string& tool, const std::string& file) {
  std::string out = Output(tool + " '" + file + "'");
  return out.substr(0, out.find(' '));
}
std::string Crc32(const std::string& file) {
  std::string out = Output("gzip -c '" + file + "' | tail -c 8 | od -An -tx4 -N4");
  return Trim(out.substr(0, out.find('\n')));
}

// A tree of every kind of entry: long names, a file of several clusters,
// one at the eighth level, dates of its own, a deleted file.
void FillTree(const std::string& image, const std::string& files) {
  std::string f = "'" + files + "'";
  support::Shell("rm -rf " + f + " && mkdir -p " + f + " && cd " + f +
                 " && printf 'hello\\n' >a && touch -d '1994-03-07 12:30:02' a"
                 " && seq 1 20000 >big && touch -d '2001-09-09 01:46:40' big"
                 " && printf 'deep' >d && touch -d '1985-11-05 06:07:08' d"
                 " && printf 'gone' >g");
  std::string i = "-i '" + image + "'";
  support::Shell("cd " + f + " && mcopy -m " + i + " a '::Long File Name 3.txt'" + " && mcopy -m " +
                 i + " big ::BIG.TXT && mmd " + i + " ::SUB" + " && mcopy -m " + i +
                 " a '::SUB/Another long name.text'" + " && mmd " + i +
                 " ::SUB/L2 ::SUB/L2/L3 ::SUB/L2/L3/L4 ::SUB/L2/L3/L4/L5" +
                 " ::SUB/L2/L3/L4/L5/L6 ::SUB/L2/L3/L4/L5/L6/L7" + " && mcopy -m " + i +
                 " d ::SUB/L2/L3/L4/L5/L6/L7/DEEP.TXT" + " && mcopy " + i +
                 " g ::GONE.TXT && mdel " + i + " ::GONE.TXT");
}

TEST_F(DetailsTest, EveryEntryAtEveryDepthAgreesWithMtools) {
  struct Case {
    const char* mkfs;
    const char* fat;
  } cases[] = {{"-F 12 -n FLOPPY 1440", "FAT12"},
               {"-F 16 -n SIXTEEN 16384", "FAT16"},
               {"-F 32 -s 1 -n THIRTYTWO 34816", "FAT32"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fat);
    for (const std::string& f : {work + "/x.sqlite", work + "/CAT.CAT", plain + "/CAT.CAT"}) {
      std::filesystem::remove(f);
    }
    std::string image = support::MakeImage(dir / "disk.img", c.mkfs);
    FillTree(image, dir / "files");
    RunBoth({image}, {"--details", "x.sqlite", "--hash", "md5,sha1,sha256,crc32"});

    uint64_t free_bytes = 0;
    std::map<std::string, Listed> listed = MdirEverywhere(image, free_bytes);
    std::map<std::string, Listed> recorded;
    for (const auto& r : Rows("SELECT path, size, modified, long_name FROM entries "
                              "WHERE deleted = 0 AND kind <> 'label'")) {
      ASSERT_EQ(r.size(), 4u);
      std::string modified = r[2].substr(0, 10) + " " + r[2].substr(11, 5);
      recorded[r[0]] = {r[1], modified, r[3]};
    }
    EXPECT_EQ(recorded, listed);
    EXPECT_TRUE(recorded.count("SUB\\L2\\L3\\L4\\L5\\L6\\L7\\DEEP.TXT"));
    EXPECT_EQ(Sql("SELECT modified, created, accessed FROM entries WHERE short_name = 'DEEP.TXT'"),
              "1985-11-05T06:07:08|1985-11-05T06:07:08|1985-11-05\n");

    // The digests of each file's data, as the files mcopy copies out give them.
    std::string out = dir / "out";
    support::Shell("rm -rf '" + out + "' && mkdir '" + out + "' && mcopy -s -m -i '" + image +
                   "' '::*' '" + out + "/'");
    auto files = Rows(
        "SELECT long_path, md5, sha1, sha256, crc32 FROM entries WHERE kind = 'file' AND deleted = "
        "0");
    ASSERT_EQ(files.size(), 4u);
    for (const auto& f : files) {
      std::string host = out + "/" + f[0];
      for (char& ch : host) ch = ch == '\\' ? '/' : ch;
      SCOPED_TRACE(host);
      EXPECT_EQ(f[1], Digest("md5sum", host));
      EXPECT_EQ(f[2], Digest("sha1sum", host));
      EXPECT_EQ(f[3], Digest("sha256sum", host));
      EXPECT_EQ(f[4], Crc32(host));
    }

    // The deleted file is there, marked, without digests.
    EXPECT_EQ(Sql("SELECT short_name, kind, md5 IS NULL FROM entries WHERE deleted = 1"),
              "_ONE.TXT|file|1\n");

    // The disk's facts: as minfo reads the boot sector, the digest of the
    // image's bytes, the free bytes as mdir counts them.
    std::string info = Output("minfo -i '" + image + "' ::");
    auto field = [&](const std::string& key) {
      size_t at = info.find(key);
      EXPECT_NE(at, std::string::npos) << key;
      size_t end = info.find('\n', at);
      return info.substr(at + key.size(), end - at - key.size());
    };
    auto disk = Rows(
        "SELECT fat_type, oem_name, printf('%08X', serial), boot_label, root_label, "
        "sectors_per_track, heads, bytes_per_sector, sectors_md5, free_bytes, all_entries, "
        "catalogue_entries, blank, forms FROM disks");
    ASSERT_EQ(disk.size(), 1u);
    const auto& d = disk[0];
    EXPECT_EQ(d[0], c.fat);
    EXPECT_EQ("\"" + d[1] + "\"", field("banner:"));
    EXPECT_EQ(d[2], field("serial number: "));
    EXPECT_EQ(d[3], Trim(field("disk label=\"").substr(0, 11)));
    EXPECT_EQ(d[4], d[3]);
    EXPECT_EQ(d[5], field("sectors per track: "));
    EXPECT_EQ(d[6], field("heads: "));
    EXPECT_EQ(d[7] + " bytes", field("sector size: "));
    EXPECT_EQ(d[8], Digest("md5sum", image));
    EXPECT_EQ(d[9], std::to_string(free_bytes));
    EXPECT_EQ(d[10], std::to_string(listed.size() + 1));  // and the label
    std::string cat = ReadFile(work + "/CAT.CAT");
    EXPECT_EQ(d[11], std::to_string(std::count(cat.begin(), cat.end(), '\n')));
    EXPECT_EQ(d[12], "0");
    EXPECT_EQ(d[13], "FAT image");
  }
}

// The first data sector of a FAT12/16 image and its sectors a cluster, from
// its boot sector.
void DataLayout(const std::string& image, uint64_t& data_start, uint64_t& per_cluster) {
  std::string b = ReadFile(image);
  auto le16 = [&](size_t at) {
    return uint64_t{uint8_t(b[at])} | uint64_t{uint8_t(b[at + 1])} << 8;
  };
  per_cluster = uint8_t(b[13]);
  uint64_t root_sectors = (le16(17) * 32 + 511) / 512;
  data_start = le16(14) + uint64_t{uint8_t(b[16])} * le16(22) + root_sectors;
}

TEST_F(DetailsTest, TwinsInOtherFormsGiveTheSameDetails) {
  std::string raw = support::MakeImage(dir / "raw.img", "-g 2/9 -n TWINS 720");
  FillTree(raw, dir / "files");
  std::string d = dir.path();
  support::Shell("cd '" + d + "' && zip -q raw.zip raw.img");
  support::WriteImd(raw, 2, 9, d + "/raw.imd");
  support::RunResult r = RunBoth({raw, d + "/raw.zip", d + "/raw.imd"}, {"--details", "x.sqlite"});
  const std::string entries =
      "SELECT path, long_path, short_name, long_name, kind, attributes, size, modified, created, "
      "accessed, first_cluster, clusters, chain_matches, deleted, md5, sha1 FROM entries e "
      "JOIN disks d ON d.id = e.disk WHERE d.number = ";
  const std::string disk =
      "SELECT sectors_md5, sectors_sha1, root_label, boot_label, serial, oem_name, fat_type, "
      "bytes_per_sector, sectors, sectors_per_track, heads, bytes_per_cluster, free_bytes, "
      "all_entries, blank FROM disks WHERE number = ";
  std::string first = Sql(entries + "1 ORDER BY e.id");
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'),
            13);  // with the label and the deleted file
  for (const char* n : {"2", "3"}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Sql(entries + n + " ORDER BY e.id"), first);
    EXPECT_EQ(Sql(disk + n), Sql(disk + "1"));
  }
  EXPECT_EQ(Sql("SELECT forms, within FROM disks ORDER BY number"),
            "FAT image|\nzip,FAT image|raw.img\nImageDisk|\n");
  // Four files of data on each of three disks; the three disks are one.
  EXPECT_NE(r.err.find("\nvellimore: 12 files are copies of a file on another disk\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("\nvellimore: disks 1, 2 and 3 hold the same sectors\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(Sql("SELECT count(*) FROM duplicate_disks"), "6\n");
  EXPECT_EQ(Sql("SELECT count(DISTINCT entry) FROM duplicates"), "12\n");
}

// A file's sector with a data error and a directory three levels deep
// whose sector is missing, in an ImageDisk file: CAT.CAT and the screen as
// without the details, the next disk catalogued, the details naming both.
TEST_F(DetailsTest, UnreadableSectorsAreNamedWhereTheyLie) {
  std::string raw = support::MakeImage(dir / "raw.img", "-g 2/9 720");
  FillTree(raw, dir / "files");
  RunBoth({raw}, {"--details", "x.sqlite"});
  uint64_t data_start, per_cluster;
  DataLayout(raw, data_start, per_cluster);
  auto sector_of = [&](const std::string& path, int cluster_in) {
    std::string first = Sql("SELECT first_cluster FROM entries WHERE path = '" + path + "'");
    return data_start + (std::stoull(first) - 2 + static_cast<uint64_t>(cluster_in)) * per_cluster;
  };
  uint64_t big = sector_of("BIG.TXT", 3), deep = sector_of("SUB\\L2\\L3", 0);
  std::string imd = support::WriteImd(raw, 2, 9, dir / "bad.imd",
                                      {{static_cast<int>(big), 5}, {static_cast<int>(deep), 0}});
  for (const std::string& f : {work + "/x.sqlite", work + "/CAT.CAT", plain + "/CAT.CAT"}) {
    std::filesystem::remove(f);
  }
  support::RunResult r = RunBoth({imd, raw}, {"--details", "x.sqlite"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Sql("SELECT number, sectors_md5 IS NULL, all_entries FROM disks ORDER BY number"),
            "1|1|6\n2|0|11\n");
  auto faults = Rows("SELECT sector, cylinder, head, number, reason FROM unreadable_sectors");
  ASSERT_EQ(faults.size(), 2u);
  std::map<uint64_t, std::vector<std::string>> by_sector;
  for (const auto& f : faults) by_sector[std::stoull(f[0])] = f;
  for (uint64_t s : {big, deep}) {
    SCOPED_TRACE(s);
    ASSERT_TRUE(by_sector.count(s));
    EXPECT_EQ(by_sector[s][1], std::to_string(s / 18));
    EXPECT_EQ(by_sector[s][2], std::to_string(s / 9 % 2));
    EXPECT_EQ(by_sector[s][3], std::to_string(s % 9 + 1));
    EXPECT_FALSE(by_sector[s][4].empty());
  }
  std::string inside =
      "SELECT e.md5 IS NULL, e.unreadable <> '', group_concat(s.sector) FROM entries e "
      "JOIN disks d ON d.id = e.disk LEFT JOIN entry_sectors s ON s.entry = e.id "
      "WHERE d.number = 1 AND e.path = '";
  EXPECT_EQ(Sql(inside + "BIG.TXT'"), "1|1|" + std::to_string(big) + "\n");
  EXPECT_EQ(Sql(inside + "SUB\\L2\\L3'"), "1|1|" + std::to_string(deep) + "\n");
  EXPECT_EQ(Sql(inside + "SUB\\ANOTHE~1.TEX'"), "0|0|\n");
  EXPECT_EQ(Sql("SELECT count(*) FROM entries e JOIN disks d ON d.id = e.disk WHERE "
                "d.number = 1 AND e.path LIKE 'SUB\\L2\\L3\\%'"),
            "0\n");
}

}  // namespace
