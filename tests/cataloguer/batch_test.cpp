// Batch runs of the cataloguer: the same lines as the dialogue given the same
// answers as keys, a tree of disks of every kind with blank and damaged ones,
// lists, shards, and what the command line refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "platform/disks/tracks/fixtures.h"
#include "platform/disks/tracks/track_encoder.h"
#include "support/images.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using support::ReadFile;

// The 12-character name field of NAME.EXT.
std::string Field(const std::string& name) {
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot),
              ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  base.resize(8, ' ');
  if (ext.empty()) return base + "    ";
  ext.resize(3, ' ');
  return base + "." + ext;
}

// The disk-number field of disk `n`, as automatic numbering gives it.
std::string Number(long n) {
  std::string text = " " + std::to_string(n);
  if (text.size() < 4) text.insert(0, 5 - text.size(), ' ');
  return text;
}

// The catalogue lines of a disk made by Template(i) with the number `n`.
std::string TemplateLines(const std::string& i, long n) {
  return Field("A" + i + ".TXT") + "\\" + Number(n) + "\r\n" + Field("SUB") + "\\" + Number(n) +
         "\r\n" + Field("B" + i + ".TXT") + "\\SUB     " + Number(n) + "\r\n";
}

struct BatchTest : ::testing::Test {
  support::TempDir dir;
  std::string vellimore = support::ProgramPath("VELLIMORE");
  std::string src = dir / "src";

  BatchTest() { fs::create_directories(src); }

  // A floppy labelled VOL<i> with A<i>.TXT in its root and B<i>.TXT in its
  // subdirectory SUB (written in that order, so listed in it).
  std::string Template(const std::string& i, int kib = 720) {
    std::string path = src + "/t" + i + "-" + std::to_string(kib) + ".img";
    if (fs::exists(path)) return path;
    return support::MakeImage(
        path, "-n VOL" + i + " " + std::to_string(kib),
        {"echo a >'" + src + "/A" + i + ".TXT'; mcopy IMG '" + src + "/A" + i + ".TXT' ::",
         "mmd IMG ::SUB",
         "echo b >'" + src + "/B" + i + ".TXT'; mcopy IMG '" + src + "/B" + i + ".TXT' ::SUB"});
  }
  std::string Blank() {
    std::string path = src + "/blank.img";
    return fs::exists(path) ? path : support::MakeImage(path, "-n BLANK 360");
  }
  // Template 9 of 360 KiB as a track or flux image of `kind`.
  std::string Track(const std::string& kind) {
    std::string path = src + "/t9." + kind;
    if (fs::exists(path)) return path;
    std::string image = ReadFile(Template("9", 360));
    encoder::CellDisk cells = encoder::EncodeDisk(std::vector<uint8_t>(image.begin(), image.end()),
                                                  fixtures::LayoutOf(360));
    if (kind == "hfe") encoder::WriteFile(path, encoder::Hfe(cells, 1));
    if (kind == "scp") encoder::WriteFile(path, encoder::Scp(cells, encoder::Drive{}));
    if (kind == "raw") {
      fs::create_directories(path);
      for (const auto& [name, bytes] : encoder::KryoFlux(cells, encoder::Drive{})) {
        encoder::WriteFile(path + "/" + name, bytes);
      }
    }
    return path;
  }
  // An archive of the templates named, each as "<name>.img" in it.
  std::string Archive(const std::string& name, const std::vector<std::string>& templates) {
    std::string folder = src + "/" + name + ".d";
    fs::create_directories(folder);
    std::string list;
    for (const std::string& t : templates) {
      fs::copy_file(Template(t), folder + "/d" + t + ".img", fs::copy_options::overwrite_existing);
      list += " d" + t + ".img";
    }
    std::string path = src + "/" + name;
    bool zip = name.size() > 4 && name.substr(name.size() - 4) == ".zip";
    support::Shell("cd '" + folder + "' && rm -f '" + path + "' && " +
                   (zip ? "zip -q '" + path + "'" : "tar czf '" + path + "'") + list);
    return path;
  }
  // An ImageDisk file of template `i` whose subdirectory's sector is
  // unavailable: its root can be listed, SUB cannot.
  std::string BrokenImd() {
    std::string path = src + "/broken.imd";
    // 720 KiB: the data area begins at sector 14, two sectors a cluster;
    // A7.TXT has cluster 2, SUB cluster 3.
    return fs::exists(path) ? path : support::WriteImd(Template("7"), 2, 9, path, {{16, 0}});
  }

  support::RunResult Batch(const std::vector<std::string>& args, const std::string& cwd,
                           const std::string& input = "") {
    std::vector<std::string> all{"--batch"};
    all.insert(all.end(), args.begin(), args.end());
    return support::Run(vellimore, all, input, cwd);
  }
  std::string Folder(const std::string& name) {
    std::string path = dir / name;
    fs::create_directories(path);
    return path;
  }
};

void Link(const std::string& from, const std::string& to) {
  fs::create_directories(fs::path(to).parent_path());
  if (fs::is_directory(from)) {
    fs::create_directories(to);
    for (const auto& e : fs::directory_iterator(from)) {
      fs::create_hard_link(e.path(), to + "/" + e.path().filename().string());
    }
  } else {
    fs::create_hard_link(from, to);
  }
}

// A batch run against the dialogue given the same answers as keys: the
// catalogue, the label file and standard error byte for byte, on sets of
// every kind and labels named from every source.
TEST_F(BatchTest, WritesWhatTheDialogueWritesWithTheSameAnswers) {
  struct Case {
    const char* name;
    std::vector<std::string> disks;
    std::vector<std::string> options;
    long first;                       // what the keys seed, plus one
    std::vector<std::string> labels;  // the names typed, one a disk; none: not asked
    bool labels_on;
    size_t count = 0;  // the disks, where no names are typed
  } cases[] = {
      {"raw", {Template("1"), Template("2"), Template("3", 1440)}, {}, 1, {}, false, 3},
      {"raw, labels without names", {Template("1"), Template("2")}, {"--labels"}, 1, {}, true, 2},
      {"archives, names from the files",
       {Archive("set.zip", {"1", "2"}), Archive("set.tar.gz", {"3", "4"})},
       {"--labels", "--label-name", "file"},
       1,
       {"d1", "d2", "d3", "d4"},
       true},
      {"sector images, a name given",
       {support::WriteImd(Template("5"), 2, 9, src + "/t5.imd"),
        support::Dsktrans(Template("6"), "tele", src + "/t6.td0")},
       {"--labels", "--label-name=BOX 7, SHELF 2", "--first=12"},
       12,
       {"BOX 7, SHELF 2", "BOX 7, SHELF 2"},
       true},
      {"track and flux images, names from the volume labels",
       {Track("hfe"), Track("scp"), Track("raw"), Blank() + "x"},
       {"--labels", "--label-name", "volume", "--first", "40"},
       40,
       {"VOL9", "VOL9", "VOL9", ""},
       true},
      {"a name longer than 24 characters",
       {Template("1")},
       {"--labels", "--label-name", "A NAME OF THIRTY CHARACTERS..."},
       1,
       {"A NAME OF THIRTY CHARACTERS..."},
       true},
  };
  // A disk without a volume label is named Misc, as an empty answer is.
  support::MakeImage(Blank() + "x", "360",
                     {"echo c >'" + src + "/C.TXT'; mcopy IMG '" + src + "/C.TXT' ::"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string batch = dir / (std::string("batch-") + c.name),
                keyed = dir / (std::string("keys-") + c.name);
    fs::create_directories(batch);
    fs::create_directories(keyed);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), c.disks.begin(), c.disks.end());
    support::RunResult b = Batch(args, batch);
    std::string keys = "\nY\n" + std::string(c.labels_on ? "Y" : "") + "\n" +
                       (c.labels.empty() ? "" : "Y") + "\n" + std::to_string(c.first - 1) + "\n";
    size_t disks = c.labels.empty() ? c.count : c.labels.size();
    for (size_t i = 0; i < disks; ++i) {
      if (!c.labels.empty()) keys += c.labels[i] + "\n";
      keys += i + 1 < disks ? "Y" : "N";
    }
    support::RunResult k = support::Run(vellimore, c.disks, keys, keyed);
    ASSERT_EQ(k.status, 0) << k.err;
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.out, "");  // no screen
    EXPECT_EQ(ReadFile(batch + "/CAT.CAT"), ReadFile(keyed + "/CAT.CAT"));
    EXPECT_FALSE(ReadFile(batch + "/CAT.CAT").empty());
    EXPECT_EQ(support::FileExists(batch + "/LABELS.DAT"), c.labels_on);
    if (c.labels_on) {
      EXPECT_EQ(ReadFile(batch + "/LABELS.DAT"), ReadFile(keyed + "/LABELS.DAT"));
    }
    EXPECT_FALSE(support::FileExists(batch + "/FREE.SPC"));
    EXPECT_EQ(b.err, k.err);
  }
}

// --first next goes on after the highest number in the catalogue there is
// (whatever the order of its lines), as the same seed typed does.
TEST_F(BatchTest, FirstNextGoesOnAfterTheHighestNumberInTheCatalogue) {
  std::string batch = Folder("batch"), keyed = Folder("keyed");
  std::string before = Field("OLD.TXT") + "\\  117\r\n" + Field("X") + "\\SUBDIR12  900\r\n" +
                       Field("Y") + "\\  3\r\n" + Field("Z") + "\\typed\r\n";
  support::WriteFile(batch + "/CAT.CAT", before);
  support::WriteFile(keyed + "/CAT.CAT", before);
  support::RunResult b = Batch({"--first", "next", Template("1"), Template("2")}, batch);
  support::RunResult k =
      support::Run(vellimore, {Template("1"), Template("2")}, "\nY\n\n\n900\nYN", keyed);
  ASSERT_EQ(k.status, 0) << k.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(ReadFile(batch + "/CAT.CAT"), ReadFile(keyed + "/CAT.CAT"));
  EXPECT_EQ(ReadFile(batch + "/CAT.CAT"),
            before + TemplateLines("1", 901) + TemplateLines("2", 902));
  // Without a catalogue the first number is 1.
  std::string fresh = Folder("fresh");
  ASSERT_EQ(Batch({"--first", "next", Template("1")}, fresh).status, 0);
  EXPECT_EQ(ReadFile(fresh + "/CAT.CAT"), TemplateLines("1", 1));
}

// A tree of about 300 disks of every kind, nested, with blank and damaged
// disks, a link loop and a link out of it: every disk has its place's
// number, a blank one adds no line, a damaged one none of its lines (one
// whose root was read before its subdirectory failed too), and the list of
// those left out, standard error and the summary name them.
struct Tree : BatchTest {
  std::string tree = dir / "tree";
  std::string expected;  // CAT.CAT
  std::vector<std::string> blank_numbers, left_numbers;
  long disks = 0, catalogued = 0;

  // Disk `n` of the tree: lines from template `t`, or blank, or left out.
  void Catalogued(const std::string& t) { expected += TemplateLines(t, ++disks), ++catalogued; }
  void Blanked() { blank_numbers.push_back(std::to_string(++disks)); }
  void LeftOut() { left_numbers.push_back(std::to_string(++disks)); }

  // Makes the tree, and what a run of it gives, in the order the walk must
  // take: each folder's names in natural order.
  void Make() {
    std::string zip = Archive("two.zip", {"1", "2"}), tgz = Archive("two.tar.gz", {"3", "4"});
    std::string garbage = src + "/garbage.img";
    support::WriteFile(garbage, std::string(3000, 'x'));
    // A zip of an image and of garbage named as one: the garbage is left
    // out alone.
    std::string mixed = Archive("mixed.zip", {"5"});
    support::Shell("cd '" + src + "' && zip -q '" + mixed + "' garbage.img");
    // A zip with an entry that fails the zip's own check: that image is
    // left out alone.
    std::string damaged = Archive("damaged.zip", {"6", "7"});
    std::string bytes = ReadFile(damaged);
    support::Patch(damaged, bytes.find("d6.img") + 200, {0xde, 0xad, 0xbe, 0xef});
    std::string imd = support::WriteImd(Template("8"), 2, 9, src + "/t8.imd");
    // tree/a/b/c: images of a track and a flux format, KryoFlux folders.
    for (int i = 1; i <= 15; ++i)
      Link(Track("hfe"), tree + "/a/b/c/h" + std::to_string(i) + ".hfe");
    for (int i = 1; i <= 4; ++i) Link(Track("raw"), tree + "/a/b/c/k" + std::to_string(i));
    for (int i = 1; i <= 15; ++i)
      Link(Track("scp"), tree + "/a/b/c/s" + std::to_string(i) + ".scp");
    // tree/a/b: IMD files, one whose subdirectory cannot be read, a loop.
    for (int i = 1; i <= 60; ++i) Link(imd, tree + "/a/b/i" + std::to_string(i) + ".imd");
    Link(BrokenImd(), tree + "/a/b/i25x.imd");
    fs::create_directory_symlink("../..", tree + "/a/b/loop");  // back to tree/a
    // tree/a: d1 ... d140, every tenth blank, the others of templates 1 to 4.
    for (int i = 1; i <= 140; ++i) {
      Link(i % 10 == 0 ? Blank() : Template(std::to_string(i % 4 + 1)),
           tree + "/a/d" + std::to_string(i) + ".img");
    }
    // tree/out, tree/out.img: links to a folder and a disk outside the tree.
    Link(Template("1"), dir / "outside/o.img");
    fs::create_directory_symlink(dir / "outside", tree + "/out");
    fs::create_symlink(dir / "outside/o.img", tree + "/out.img");
    // tree/z: archives, a garbage image, a text file.
    for (int i = 1; i <= 30; ++i) Link(zip, tree + "/z/p" + std::to_string(i) + ".zip");
    Link(tgz, tree + "/z/q.tar.gz");
    Link(mixed, tree + "/z/r.zip");
    Link(garbage, tree + "/z/s.img");
    Link(damaged, tree + "/z/t.zip");
    support::WriteFile(tree + "/z/notes.txt", "not a disk\n");

    // In the order of the walk: "b" before "d1.img", "c" before "i1.imd".
    for (int i = 1; i <= 34; ++i) Catalogued("9");
    for (int i = 1; i <= 25; ++i) Catalogued("8");
    LeftOut();  // a/b/i25x.imd
    for (int i = 26; i <= 60; ++i) Catalogued("8");
    for (int i = 1; i <= 140; ++i) {
      if (i % 10 == 0) {
        Blanked();
      } else {
        Catalogued(std::to_string(i % 4 + 1));
      }
    }
    for (int i = 1; i <= 30; ++i) Catalogued("1"), Catalogued("2");
    Catalogued("3"), Catalogued("4");
    Catalogued("5");
    LeftOut();  // z/r.zip: garbage.img
    LeftOut();  // z/s.img
    LeftOut();  // z/t.zip: d6.img
    Catalogued("7");
  }
};

TEST_F(Tree, EveryDiskKeepsItsNumberAndADamagedOneLeavesNoLine) {
  Make();
  std::string work = Folder("work");
  support::RunResult r = Batch({"--from", tree}, work);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(disks, 302);
  // One line a disk left out: its number, the disk, why; the two that
  // failed as they were read say where.
  std::string none = "is not a disk image that can be read: no FAT file system in it";
  std::string want =
      left_numbers[0] + "\t" + tree + "/a/b/i25x.imd\terror 72 (the disk cannot be read) " +
      "while listing B:\\SUB on disk " + left_numbers[0] + " (" + tree +
      "/a/b/i25x.imd): sector 16 (cylinder 0, head 1, sector 8) has no data in the image (it "
      "could " +
      "not be read when imaged)\r\n" + left_numbers[1] + "\t" + tree + "/z/r.zip: garbage.img\t" +
      none + "\r\n" + left_numbers[2] + "\t" + tree + "/z/s.img\t" + none + "\r\n" +
      left_numbers[3] + "\t" + tree + "/z/t.zip: d6.img\tholds d6.img, which is damaged: ";
  std::string list = ReadFile(work + "/LEFTOUT.TXT");
  EXPECT_EQ(list.substr(0, want.size()), want);
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 4) << list;
  EXPECT_FALSE(support::FileExists(work + "/FREE.SPC"));
  // Standard error: the line of every disk, the link out, the loop, and the summary.
  EXPECT_NE(r.err.find("vellimore: disk 1: " + tree + "/a/b/c/h1.hfe, 3 entries\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("vellimore: disk 96: " + tree + "/a/d1.img, 3 entries\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("vellimore: disk 105: " + tree +
                       "/a/d10.img, blank (no entry in its root): no line\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("vellimore: disk " + left_numbers[0] + ": " + tree +
                       "/a/b/i25x.imd, left out: error 72"),
            std::string::npos);
  EXPECT_NE(
      r.err.find("not followed: the link '" + tree + "/out', which leads out of it or nowhere\n"),
      std::string::npos);
  EXPECT_NE(r.err.find("not followed: the link '" + tree + "/out.img'"), std::string::npos);
  EXPECT_NE(r.err.find("not walked again: '" + tree +
                       "/a/b/loop', a loop back to a folder that holds it\n"),
            std::string::npos);
  std::string blanks, lefts;
  for (const std::string& n : blank_numbers) blanks += (blanks.empty() ? "" : ", ") + n;
  for (const std::string& n : left_numbers) lefts += (lefts.empty() ? "" : ", ") + n;
  std::string summary = "vellimore: passed over 1 file that is not a disk image: " + tree +
                        "/z/notes.txt\n"
                        "vellimore: " +
                        std::to_string(catalogued) + " disks and " +
                        std::to_string(catalogued * 3) +
                        " entries catalogued; written: CAT.CAT, LEFTOUT.TXT\n"
                        "vellimore: " +
                        std::to_string(blank_numbers.size()) +
                        " disks blank (no entry in the root), without a line: " + blanks +
                        "\n"
                        "vellimore: 4 disks left out, listed in LEFTOUT.TXT: " +
                        lefts + "\n";
  ASSERT_GE(r.err.size(), summary.size());
  EXPECT_EQ(r.err.substr(r.err.size() - summary.size()), summary) << r.err;
  // Nothing for a terminal reaches a file.
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
}

// The tree with one job and with eight, under a limit of 64 open files: the
// same status, standard error (the walk's notes in their places, the
// summary) and files, byte for byte, whole and in a shard.
TEST_F(Tree, EveryNumberOfJobsSaysAndWritesTheSame) {
  Make();
  struct Set {
    const char* name;
    std::vector<std::string> args;
  } sets[] = {
      {"whole", {"--labels", "--from", tree}},
      {"shard", {"--label-name", "file", "--labels", "--shard", "2/3", "--from", tree}},
  };
  for (const Set& set : sets) {
    SCOPED_TRACE(set.name);
    support::RunResult runs[2];
    std::string files[2];
    for (int run = 0; run < 2; ++run) {
      std::string folder = Folder(std::string(set.name) + (run ? "-eight" : "-one"));
      std::vector<std::string> args{"-c", "ulimit -n 64 && exec \"$0\" \"$@\"", vellimore,
                                    run ? "-j8" : "-j1", "--batch"};
      args.insert(args.end(), set.args.begin(), set.args.end());
      runs[run] = support::Run("/bin/sh", args, "", folder);
      for (const char* name : {"CAT.CAT", "LABELS.DAT", "LEFTOUT.TXT", "FREE.SPC"}) {
        files[run] +=
            std::string(name) + ":\n" +
            (support::FileExists(folder + "/" + name) ? ReadFile(folder + "/" + name) : "(none)\n");
      }
    }
    EXPECT_TRUE(runs[0].status == 0 || runs[0].status == 1) << runs[0].err;
    EXPECT_NE(runs[0].err.find(" disks and "), std::string::npos) << runs[0].err;
    EXPECT_EQ(runs[1].status, runs[0].status);
    EXPECT_EQ(runs[1].err, runs[0].err);
    EXPECT_EQ(runs[1].out, runs[0].out);
    EXPECT_EQ(files[1], files[0]);
  }
}

// The same tree in shards, each run in a folder of its own: their files
// concatenated in order are the whole run's, and each shard's disks have the
// numbers of the whole collection.
TEST_F(Tree, ShardsConcatenatedAreTheWholeRun) {
  Make();
  std::string whole = Folder("whole");
  ASSERT_EQ(Batch({"--labels", "--label-name", "file", "--from", tree}, whole).status, 1);
  for (int n : {3, 7}) {
    SCOPED_TRACE(n);
    std::map<std::string, std::string> joined;
    for (int k = 1; k <= n; ++k) {
      std::string shard = Folder("shard" + std::to_string(n) + "-" + std::to_string(k));
      support::RunResult r = Batch({"--labels", "--label-name", "file", "--shard",
                                    std::to_string(k) + "/" + std::to_string(n), "--from", tree},
                                   shard);
      EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
      EXPECT_NE(
          r.err.find("vellimore: shard " + std::to_string(k) + "/" + std::to_string(n) + ": "),
          std::string::npos)
          << r.err;
      for (const char* file : {"CAT.CAT", "LABELS.DAT", "LEFTOUT.TXT"}) {
        if (support::FileExists(shard + "/" + file)) joined[file] += ReadFile(shard + "/" + file);
      }
      EXPECT_FALSE(support::FileExists(shard + "/FREE.SPC"));
    }
    for (const char* file : {"CAT.CAT", "LABELS.DAT", "LEFTOUT.TXT"}) {
      EXPECT_EQ(joined[file], ReadFile(whole + "/" + file)) << file;
    }
  }
}

// A batch run killed at any moment (SIGKILL, so that nothing of the
// program's own runs) leaves its catalogue and label file at the end of a
// whole disk: every disk's lines, or none of them, and no torn line.
TEST_F(BatchTest, AKilledRunLeavesWholeDisksOnly) {
  std::string tree = dir / "tree";
  for (int i = 1; i <= 900; ++i) {
    Link(Template(std::to_string(i % 3 + 1)), tree + "/d" + std::to_string(i) + ".img");
  }
  std::string whole = Folder("whole");
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Batch({"--labels", "--label-name", "file", "--from", tree}, whole).status, 0);
  double run_us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  std::string cat = ReadFile(whole + "/CAT.CAT"), labels = ReadFile(whole + "/LABELS.DAT");
  int killed_within = 0;
  // At moments spread over the length of a whole run.
  for (double part : {0.2, 0.35, 0.5, 0.65, 0.8}) {
    SCOPED_TRACE(part);
    std::string work = Folder("killed" + std::to_string(part));
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
      if (::chdir(work.c_str()) != 0) ::_exit(126);
      ::execl(vellimore.c_str(), vellimore.c_str(), "--batch", "--labels", "--label-name", "file",
              "--from", tree.c_str(), nullptr);
      ::_exit(127);
    }
    ::usleep(static_cast<useconds_t>(part * run_us));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::string got = ReadFile(work + "/CAT.CAT"), got_labels = ReadFile(work + "/LABELS.DAT");
    // A prefix of the whole run's, ending after a disk's last line.
    ASSERT_EQ(cat.compare(0, got.size(), got), 0);
    ASSERT_EQ(labels.compare(0, got_labels.size(), got_labels), 0);
    size_t disks = 0;
    for (size_t at = 0; (at = got.find("\\SUB ", at)) != std::string::npos; ++at) ++disks;
    size_t records = 0;
    for (size_t at = 0; (at = got_labels.find("\r\n\r\n", at)) != std::string::npos; ++at) {
      ++records;
    }
    EXPECT_TRUE(got.empty() || got.substr(got.size() - 2) == "\r\n");
    // Each disk has three lines, the last its subdirectory's; a record ends
    // with an empty line, written with the disk's catalogue lines.
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), static_cast<long>(3 * disks)) << got.size();
    EXPECT_LE(records, disks);
    EXPECT_GE(records + 1, disks);
    killed_within += got.size() > 0 && got.size() < cat.size() ? 1 : 0;
  }
  // Most of the moments fall within the run.
  EXPECT_GE(killed_within, 2);
}

// --list FILE and --list - take the paths of a list, one a line (CR LF or
// LF, empty lines passed over), as the same paths given.
TEST_F(BatchTest, ListsGiveTheirPathsAsDisks) {
  std::vector<std::string> disks{Template("1"), Archive("l.zip", {"2", "3"}), Template("4")};
  std::string given = Folder("given"), file = Folder("file"), input = Folder("input");
  ASSERT_EQ(Batch(disks, given).status, 0);
  std::string list = disks[0] + "\r\n\n" + disks[1] + "\n" + disks[2];
  support::WriteFile(dir / "list.txt", list);
  support::RunResult f = Batch({"--list", dir / "list.txt"}, file);
  support::RunResult s = Batch({"--list", "-"}, input, list);
  ASSERT_EQ(f.status, 0) << f.err;
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(ReadFile(file + "/CAT.CAT"), ReadFile(given + "/CAT.CAT"));
  EXPECT_EQ(ReadFile(input + "/CAT.CAT"), ReadFile(given + "/CAT.CAT"));
  // The dialogue takes a list file too, its disks checked at start.
  std::string keyed = Folder("keyed");
  support::RunResult k =
      support::Run(vellimore, {"--list", dir / "list.txt"}, "\nY\n\n\n0\nYYYN", keyed);
  ASSERT_EQ(k.status, 0) << k.err;
  EXPECT_EQ(ReadFile(keyed + "/CAT.CAT"), ReadFile(given + "/CAT.CAT"));
  // A path of the list that is missing is left out in its place.
  support::RunResult m = Batch({"--list", "-"}, Folder("missing"),
                               disks[0] + "\n" + dir / "none.img\n" + disks[2] + "\n");
  EXPECT_EQ(m.status, 1);
  EXPECT_EQ(ReadFile(dir / "missing/CAT.CAT"), TemplateLines("1", 1) + TemplateLines("4", 3));
  EXPECT_EQ(ReadFile(dir / "missing/LEFTOUT.TXT"), "2\t" + dir / "none.img\tdoes not exist\r\n");
}

// A folder of KryoFlux streams is one disk, walked or given.
TEST_F(BatchTest, AKryoFluxFolderIsOneDisk) {
  std::string streams = Track("raw");
  std::string walked = Folder("walked"), from = Folder("from"), given = Folder("given");
  Link(streams, dir / "tree/sub/k");
  ASSERT_EQ(Batch({"--from", dir / "tree"}, walked).status, 0);
  ASSERT_EQ(Batch({"--from", streams}, from).status, 0);
  ASSERT_EQ(Batch({streams}, given).status, 0);
  for (const std::string& work : {walked, from, given}) {
    EXPECT_EQ(ReadFile(work + "/CAT.CAT"), TemplateLines("9", 1)) << work;
  }
}

// A folder given as a disk that holds nothing but images is still a folder
// disk; the start says how to catalogue the images instead.
TEST_F(BatchTest, AFolderOfImagesIsAFolderDiskWithAHint) {
  std::string box = Folder("box");
  Link(Template("1"), box + "/one.img");
  Link(Archive("h.zip", {"2"}), box + "/two.zip");
  std::string work = Folder("work");
  support::RunResult r = Batch({box}, work);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(work + "/CAT.CAT"),
            Field("ONE.IMG") + "\\    1\r\n" + Field("TWO.ZIP") + "\\    1\r\n");
  std::string hint = "vellimore: disk '" + box +
                     "' is a folder that holds nothing but disk images: it is catalogued as one "
                     "folder disk, by the names of its files; to catalogue the images in it, give "
                     "them as disks (vellimore --batch --from '" +
                     box + "')\n";
  EXPECT_NE(r.err.find(hint), std::string::npos) << r.err;
  support::RunResult k = support::Run(vellimore, {box}, "\nY\n\n\n0\nN", Folder("keyed"));
  EXPECT_EQ(k.err.substr(0, hint.size()), hint);
  // A folder with anything else in it is not named.
  support::WriteFile(box + "/readme.txt", "x");
  EXPECT_EQ(Batch({box}, Folder("other")).err.find("nothing but"), std::string::npos);
}

TEST_F(BatchTest, RefusesOptionsThatDoNotGoTogether) {
  std::string disk = Template("1");
  struct Case {
    std::vector<std::string> args;
    std::string words;
  } cases[] = {
      {{"--first", "3", disk}, "--first needs --batch"},
      {{"--labels", disk}, "--labels needs --batch"},
      {{"--shard", "1/2", disk}, "--shard needs --batch"},
      {{"--list", "-"}, "--list - (standard input) needs --batch"},
      {{"--batch", "--from", dir.path(), disk}, "give the disks one way"},
      {{"--batch", "--from", dir.path(), "--list", "x"}, "give the disks one way"},
      {{"--batch", "--first", "0", disk}, "--first takes a disk number from 1 to 16777215"},
      {{"--batch", "--first", "1e3", disk}, "--first takes a disk number"},
      {{"--batch", "--shard", "3/2", disk}, "--shard takes K/N"},
      {{"--batch", "--shard", "0/2", disk}, "--shard takes K/N"},
      {{"--batch", "--shard", "2", disk}, "--shard takes K/N"},
      {{"--batch", "--shard", "1/2", "--first", "next", disk}, "give --first N, not --first next"},
      {{"--batch", "--label-name"}, "--label-name takes a name"},
      {{"--batch", "--check-sectors", disk}, "--check-sectors is not taken by a batch run"},
      {{"--batch", "--from", dir / "none"}, "--from '" + dir / "none" + "': No such file"},
      {{"--batch", "--from", disk}, "is not a folder"},
      {{"--batch", "--list", dir / "none"}, "cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    support::RunResult r = support::Run(vellimore, c.args, "", Folder("refused"));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
    EXPECT_FALSE(support::FileExists(dir / "refused/CAT.CAT"));
  }
}

// On a terminal, standard error shows the progress line, redrawn in place
// at most ten times a second.
TEST_F(BatchTest, ShowsProgressOnATerminalAtMostTenTimesASecond) {
  std::string tree = dir / "tree";
  for (int i = 1; i <= 400; ++i)
    Link(Template(std::to_string(i % 3 + 1)), tree + "/d" + std::to_string(i) + ".img");
  std::string work = Folder("work");
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0), ::dup2(null, 1), ::dup2(slave, 2);
    if (::chdir(work.c_str()) != 0) ::_exit(126);
    ::execl(vellimore.c_str(), vellimore.c_str(), "--batch", "--from", tree.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(slave);
  std::string err;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    err.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(master);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
  size_t drawn = 0;
  for (size_t at = 0; (at = err.find("\rvellimore: ", at)) != std::string::npos; ++at) {
    EXPECT_LT(err.find(" paths", at), err.find("\x1b[K", at));
    ++drawn;
  }
  EXPECT_GE(drawn, 1u) << err;
  EXPECT_LE(static_cast<double>(drawn), 10 * seconds + 1) << drawn << " in " << seconds << " s";
  EXPECT_NE(err.find(" of 400 paths"), std::string::npos);
  EXPECT_NE(err.find("vellimore: 400 disks and 1200 entries catalogued"), std::string::npos);
}

}  // namespace
