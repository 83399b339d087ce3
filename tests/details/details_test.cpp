// The details catalogue run as the program runs it, on images made with
// mkfs.fat and mtools: every entry at every depth against mdir -/ -a, the
// boot sector's facts against minfo, the digests against coreutils and
// gzip; twins of one disk in other forms; unreadable sectors; a run killed
// between disks; the database read back by the sqlite3 shell.
#include <fcntl.h>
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
    // Standard error as well, but for what the summary says of the copies.
    std::string notes;
    for (const std::string& line : SplitLines(with.err)) {
      if (line.find("copies of a file on another disk") == std::string::npos &&
          line.find("copy of a file on another disk") == std::string::npos &&
          line.find("hold the same sectors") == std::string::npos) {
        notes += line + "\n";
      }
    }
    EXPECT_EQ(notes, without.err);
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
    EXPECT_EQ(Sql("SELECT count(*) FROM entries WHERE chain_matches = 0 OR chain_problem <> '' "
                  "OR unreadable <> ''"),
              "0\n");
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
  // The second sector of BIG.TXT's fourth cluster, the first of L3's.
  uint64_t big = sector_of("BIG.TXT", 3) + 1, deep = sector_of("SUB\\L2\\L3", 0);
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

// Killed while it waits between disks, a run leaves each disk it finished
// whole in the database, which the sqlite3 shell reads.
TEST_F(DetailsTest, ARunKilledBetweenDisksLeavesWholeDisks) {
  std::string raw = support::MakeImage(dir / "raw.img", "-g 2/9 720");
  FillTree(raw, dir / "files");
  std::vector<std::string> args = {vellimore, "--details", "x.sqlite"};
  for (int i = 0; i < 6; ++i) {
    std::string link = dir / ("disk" + std::to_string(i) + ".img");
    ASSERT_EQ(::link(raw.c_str(), link.c_str()), 0);
    args.push_back(link);
  }
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::close(in[0]);
    ::close(in[1]);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::chdir(work.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(vellimore.c_str(), argv.data());
    _exit(127);
  }
  ::close(in[0]);
  // Four disks, then the question after the fourth waits for its key.
  std::string keys = "\nY\n\n\n0\nYYY";
  ASSERT_EQ(::write(in[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  // It waits for the key once it has read all it was given (it polls or
  // reads standard input) and FREE.SPC has the fourth disk's line. The
  // database is its own while it runs.
  auto waiting = [&] {
    std::string free = support::FileExists(work + "/FREE.SPC") ? ReadFile(work + "/FREE.SPC") : "";
    std::string call = ReadFile("/proc/" + std::to_string(pid) + "/syscall");
    bool input = call.rfind("0 0x0 ", 0) == 0 || call.rfind("7 ", 0) == 0;
    return std::count(free.begin(), free.end(), '\n') == 4 && input;
  };
  // Three looks in a row, so that a look at a check for a key in the
  // middle of the disk does not count.
  int in_a_row = 0;
  for (int tries = 0; tries < 600 && in_a_row < 3; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    in_a_row = waiting() ? in_a_row + 1 : 0;
  }
  ASSERT_EQ(in_a_row, 3);
  ::kill(pid, SIGKILL);
  int status;
  ::waitpid(pid, &status, 0);
  ::close(in[1]);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(Sql("PRAGMA integrity_check"), "ok\n");
  // Each disk with all its entries, its sectors' digest; the run not ended.
  EXPECT_EQ(Sql("SELECT d.number, d.all_entries, count(e.id), d.sectors_md5 IS NOT NULL FROM "
                "disks d LEFT JOIN entries e ON e.disk = d.id AND e.deleted = 0 "
                "GROUP BY d.id ORDER BY d.number"),
            "1|11|11|1\n2|11|11|1\n3|11|11|1\n4|11|11|1\n");
  EXPECT_EQ(Sql("SELECT count(*) FROM runs WHERE finished IS NULL"), "1\n");
}

TEST_F(DetailsTest, OptionsAreCheckedAtStart) {
  std::string raw =
      support::MakeImage(dir / "raw.img", "-g 2/9 720", {"echo x >x; mcopy IMG x ::X.TXT"});
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string said;  // in the one line on standard error
  } cases[] = {
      {{"--details", "x.txt"},
       2,
       "--details takes a file ending in .sqlite or .db (SQLite), .csv, .jsonl (JSON Lines) or "
       ".xml (DFXML), not 'x.txt'"},
      {{"--details", "x"}, 2, "not 'x'"},
      {{"--details"}, 2, "--details needs the path of a file"},
      {{"--hash", "md4", "--details", "x.db"},
       2,
       "--hash takes md5, sha1, sha256 and crc32 between commas, or none, not 'md4'"},
      {{"--hash", "md5,,sha1"}, 2, "not 'md5,,sha1'"},
      {{"--details", "a.db", "--details", "./a.db"}, 2, "details './a.db' is given twice"},
      {{"--details", "../raw.img.db"}, 0, ""},
      {{"--hash=none", "--details", "a.sqlite", "--details=b.DB", "--details", "c.CSV",
        "--details=d.jsonl", "--details", "e.xml"},
       0,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    std::filesystem::remove_all(work);
    std::filesystem::create_directory(work);
    std::vector<std::string> args = {raw};
    args.insert(args.end(), c.args.begin(), c.args.end());
    support::RunResult r = support::Run(vellimore, args, Keys(1), work);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 2) {
      EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_FALSE(support::FileExists(work + "/CAT.CAT"));
      continue;
    }
    if (c.args[1] == "../raw.img.db") continue;  // beside the disk, not inside it
    for (const char* db : {"a.sqlite", "b.DB"}) {
      EXPECT_EQ(Sql("SELECT count(*), sectors_md5 IS NULL FROM disks", db), "1|1\n");
      EXPECT_EQ(Sql("SELECT count(*) FROM entries WHERE coalesce(md5, sha1, sha256, crc32) "
                    "IS NOT NULL",
                    db),
                "0\n");
      EXPECT_EQ(Sql("SELECT hashes FROM runs", db), "\n");
    }
    // Each text form holds the disk, without digests.
    EXPECT_NE(support::ReadFile(work + "/c.CSV").find("X.TXT"), std::string::npos);
    EXPECT_NE(support::ReadFile(work + "/d.jsonl").find("\"digests\":{}"), std::string::npos);
    EXPECT_NE(support::ReadFile(work + "/e.xml").find("<filename>X.TXT</filename>"),
              std::string::npos);
  }
}

// A folder given as the disk: the host's names, sizes and modified times,
// with the short names the listing shows, and each file's digests. The
// details are never written inside it.
TEST_F(DetailsTest, FolderDiskGivesTheHostNames) {
  std::string folder = dir / "folder";
  support::Shell("mkdir -p '" + folder + "/Sub folder' && cd '" + folder +
                 "' && printf 'abc' >'Long host name.txt' && printf 'xy' >'Sub folder/b.c'"
                 " && touch -d '@762179400' 'Long host name.txt'");
  ::setenv("TZ", "UTC", 1);
  RunBoth({folder}, {"--details", "x.sqlite", "--hash", "md5"});
  EXPECT_EQ(Sql("SELECT path, long_path, short_name, host_name, kind, size, md5 FROM entries "
                "WHERE kind = 'file' ORDER BY path"),
            "LONGHO~1.TXT|Long host name.txt|LONGHO~1.TXT|Long host name.txt|file|3|" +
                Digest("md5sum", folder + "/Long host name.txt") + "\n" +
                "SUBFOL~1\\B.C|Sub folder\\b.c|B.C|b.c|file|2|" +
                Digest("md5sum", folder + "/Sub folder/b.c") + "\n");
  EXPECT_EQ(Sql("SELECT modified FROM entries WHERE host_name = 'Long host name.txt'"),
            "1994-02-25T12:30:00\n");
  EXPECT_EQ(Sql("SELECT host_folder, fat_type, all_entries, sectors_md5 IS NULL FROM disks"),
            "1||3|1\n");
  support::RunResult inside = support::Run(
      vellimore, {"--details", folder + "/Sub folder/x.sqlite", folder}, Keys(1), plain);
  EXPECT_EQ(inside.status, 2);
  EXPECT_NE(inside.err.find("is, or lies inside, a disk given"), std::string::npos) << inside.err;
  EXPECT_FALSE(support::FileExists(folder + "/Sub folder/x.sqlite"));
}

// A batch run: the details of each whole disk, of a blank one, and of one
// left out with why; the batch's own files as without them.
TEST_F(DetailsTest, BatchRunsRecordTheDisksLeftOutAndBlank) {
  std::string good = support::MakeImage(dir / "good.img", "-g 2/9 720",
                                        {"echo x >x; mcopy IMG x ::X.TXT; mmd IMG ::D ::D/E"});
  std::string blank = support::MakeImage(dir / "blank.img", "-g 2/9 720");
  // The root's first sector (after the boot sector and two FATs of 3) missing.
  std::string bad = support::WriteImd(good, 2, 9, dir / "bad.imd", {{7, 0}});
  support::RunResult r =
      RunBoth({"--batch", good, blank, bad}, {"--details", "x.sqlite", "--hash", "sha256"});
  EXPECT_NE(r.status, 0);  // a disk was left out
  EXPECT_EQ(ReadFile(work + "/LEFTOUT.TXT"), ReadFile(plain + "/LEFTOUT.TXT"));
  auto disks = Rows(
      "SELECT number, all_entries, blank, left_out, left_out_reason <> '', "
      "sectors_sha256 IS NOT NULL FROM disks ORDER BY number");
  ASSERT_EQ(disks.size(), 3u);
  EXPECT_EQ(disks[0], (std::vector<std::string>{"1", "3", "0", "0", "0", "1"}));
  EXPECT_EQ(disks[1], (std::vector<std::string>{"2", "0", "1", "0", "0", "1"}));
  EXPECT_EQ(disks[2], (std::vector<std::string>{"3", "0", "0", "1", "1", "0"}));
  EXPECT_EQ(Sql("SELECT path FROM entries e JOIN disks d ON d.id = e.disk ORDER BY e.id"),
            "X.TXT\nD\nD\\E\n");
}

// The schema the manual page gives is the database's own.
TEST_F(DetailsTest, TheManualPageGivesTheSchema) {
  std::string raw =
      support::MakeImage(dir / "raw.img", "-g 2/9 720", {"echo x >x; mcopy IMG x ::X.TXT"});
  ASSERT_EQ(support::Run(vellimore, {"--details", "x.sqlite", raw}, Keys(1), work).status, 0);
  std::string page = ReadFile(MAN_PAGE);
  size_t at = page.find("Its schema:\n.PP\n.EX\n");
  ASSERT_NE(at, std::string::npos);
  at = page.find(".EX\n", at) + 4;
  std::string schema = page.substr(at, page.find("\n.EE\n", at) - at);
  auto normal = [](std::string text) {
    for (size_t p; (p = text.find("IF NOT EXISTS ")) != std::string::npos;) text.erase(p, 14);
    std::string out;
    for (char c : text) {
      if (c == ' ' || c == '\n') {
        if (!out.empty() && out.back() != ' ') out += ' ';
      } else {
        out += c;
      }
    }
    return Trim(out);
  };
  EXPECT_EQ(normal(Sql("SELECT group_concat(sql, ';' || char(10)) || ';' FROM sqlite_schema")),
            normal(schema));
}

// A directory whose entry leads back to the directory it lies in, and a
// tree deeper than 32 levels: each is recorded with why, and the walk ends.
TEST_F(DetailsTest, LoopsAndDepthEndTheWalk) {
  std::string deep = "::D";
  std::vector<std::string> mmd = {"mmd IMG ::SUB ::SUB/INNER ::SUB/INNER/X ::D",
                                  "seq 1 400 >x; mcopy IMG x ::X.TXT"};
  for (int level = 2; level <= 34; ++level) {
    deep += "/D";
    mmd.push_back("mmd IMG '" + deep + "'");
  }
  std::string raw = support::MakeImage(dir / "raw.img", "-g 2/9 720", mmd);
  RunBoth({raw}, {"--details", "x.sqlite"});
  uint64_t data_start, per_cluster;
  DataLayout(raw, data_start, per_cluster);
  uint64_t sub = std::stoull(Sql("SELECT first_cluster FROM entries WHERE path = 'SUB'"));
  // INNER is the third entry of SUB's cluster, after "." and "..".
  uint64_t inner = (data_start + (sub - 2) * per_cluster) * 512 + 64;
  support::Patch(raw, inner + 26, {static_cast<uint8_t>(sub), static_cast<uint8_t>(sub >> 8)});
  // X.TXT's chain ends after its first cluster (FAT12: its entry in both
  // FATs set to 0xFFF), where its size needs two.
  uint64_t x = std::stoull(Sql("SELECT first_cluster FROM entries WHERE path = 'X.TXT'"));
  for (uint64_t fat : {1u, 4u}) {  // after the boot sector; each FAT 3 sectors
    uint64_t at = fat * 512 + x + x / 2;
    std::string bytes = ReadFile(raw).substr(at, 2);
    uint16_t pair = static_cast<uint16_t>(uint8_t(bytes[0]) | uint8_t(bytes[1]) << 8);
    pair = x % 2 ? static_cast<uint16_t>(pair | 0xFFF0) : static_cast<uint16_t>(pair | 0x0FFF);
    support::Patch(raw, at, {static_cast<uint8_t>(pair), static_cast<uint8_t>(pair >> 8)});
  }
  // X.TXT created 2010-02-03 04:05:06 (and 1.5 s: 150 hundredths) and
  // accessed 2011-12-13, apart from its modified time.
  std::string image = ReadFile(raw);
  size_t x_entry = image.find("X       TXT", data_start * 512 - 7 * 512);
  ASSERT_NE(x_entry, std::string::npos);
  uint16_t cdate = (30 << 9) | (2 << 5) | 3, ctime = (4 << 11) | (5 << 5) | 3;
  uint16_t adate = (31 << 9) | (12 << 5) | 13;
  support::Patch(raw, x_entry + 13,
                 {150, static_cast<uint8_t>(ctime), static_cast<uint8_t>(ctime >> 8),
                  static_cast<uint8_t>(cdate), static_cast<uint8_t>(cdate >> 8),
                  static_cast<uint8_t>(adate), static_cast<uint8_t>(adate >> 8)});
  for (const std::string& f : {work + "/x.sqlite", work + "/CAT.CAT", plain + "/CAT.CAT"}) {
    std::filesystem::remove(f);
  }
  RunBoth({raw}, {"--details", "x.sqlite"});
  EXPECT_EQ(Sql("SELECT modified, created, accessed FROM entries WHERE path = 'X.TXT'"),
            "1993-06-01T12:00:00|2010-02-03T04:05:07|2011-12-13\n");
  EXPECT_EQ(Sql("SELECT unreadable FROM entries WHERE path = 'SUB\\INNER'"),
            "cross-linked directories: it starts at cluster " + std::to_string(sub) +
                ", where another directory lies\n");
  EXPECT_EQ(Sql("SELECT count(*) FROM entries WHERE path LIKE 'SUB\\INNER\\%'"), "0\n");
  EXPECT_EQ(Sql("SELECT size, clusters, chain_matches, chain_problem, md5 IS NULL, unreadable "
                "FROM entries WHERE path = 'X.TXT'"),
            "1492|1|0|its chain ends after 1 cluster, where its size needs 2|1|its chain ends "
            "after 1 cluster, where its size needs 2\n");
  std::string level32 = "D";
  for (int level = 2; level <= 32; ++level) level32 += "\\D";
  EXPECT_EQ(Sql("SELECT unreadable FROM entries WHERE path = '" + level32 + "'"),
            "it lies 32 levels deep, where entries are not read\n");
  EXPECT_EQ(Sql("SELECT max(length(path)) FROM entries"), std::to_string(level32.size()) + "\n");
}

}  // namespace
