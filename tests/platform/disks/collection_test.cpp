// A collection of disks of every kind, catalogued by the program under a
// low limit of open files: every disk is catalogued, and the run's peak
// memory does not grow with the number of disks (the peak of 200 against
// that of 20, as the kernel counts a child's); and the same collection,
// damaged disks among it, said and written the same with any number of
// jobs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "disks/spill/spill.h"
#include "support/images.h"
#include "support/support.h"
#include "tracks/fixtures.h"
#include "tracks/track_encoder.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct Measured {
  int status = -1;
  std::string out, err;
  long peak_kib = 0;  // the child's largest resident set
};

// Runs vellimore on `args` in `cwd` with `keys` as its input and at most
// `files` open files (as `ulimit -n` sets it), and measures the child's peak
// memory.
Measured RunMeasured(const std::vector<std::string>& args, const std::string& keys,
                     const std::string& cwd, rlim_t files) {
  std::string program = support::ProgramPath("VELLIMORE");
  std::string in = cwd + "/keys.txt", out = cwd + "/out.txt", err = cwd + "/err.txt";
  support::WriteFile(in, keys);
  pid_t pid = ::fork();
  if (pid == 0) {
    rlimit limit{files, files};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    int i = ::open(in.c_str(), O_RDONLY),
        o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
        e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(i, 0), ::dup2(o, 1), ::dup2(e, 2);
    ::close(i), ::close(o), ::close(e);
    // The sanitizers' quarantine would hold what is freed, as a leak would.
    std::string asan = "quarantine_size_mb=0:thread_local_quarantine_size_kb=0:detect_leaks=0";
    if (const char* old = std::getenv("ASAN_OPTIONS")) asan = std::string(old) + ":" + asan;
    ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  Measured m;
  int status = 0;
  rusage usage{};
  if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m.peak_kib = usage.ru_maxrss;
  }
  m.out = support::ReadFile(out);
  m.err = support::ReadFile(err);
  return m;
}

std::string Keys(size_t disks) {
  return "\nY\n\n\n0\n" + std::string(disks - 1, 'Y') + "N";
}

// Each kind's disks, `n` of them, as paths to give: the same bytes under
// other names by hard links, where each is a file of its own.
class Collection : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(work);
    raw = support::MakeImage(dir / "disk.img", "360",
                             {"echo note >n; mcopy IMG n ::NOTE.TXT", "mmd IMG ::SUB"});
    std::string image = support::ReadFile(raw);
    cells = encoder::EncodeDisk(std::vector<uint8_t>(image.begin(), image.end()),
                                fixtures::LayoutOf(360));
  }

  // `n` hard links to `file`, named by the kind and their number.
  std::vector<std::string> Links(const std::string& file, const std::string& kind, size_t n,
                                 const std::string& extension) {
    std::vector<std::string> paths;
    std::filesystem::create_directories(dir / kind);
    for (size_t i = 1; i <= n; ++i) {
      std::string path = dir / kind + "/d" + std::to_string(i) + extension;
      if (!std::filesystem::exists(path)) std::filesystem::create_hard_link(file, path);
      paths.push_back(path);
    }
    return paths;
  }

  // The paths of `n` disks of `kind`.
  std::vector<std::string> Disks(const std::string& kind, size_t n) {
    if (kind == "raw") return Links(raw, kind, n, ".img");
    if (kind == "imd")
      return Links(support::WriteImd(raw, 2, 9, dir / "disk.imd"), kind, n, ".imd");
    if (kind == "hfe") {
      encoder::WriteFile(dir / "disk.hfe", encoder::Hfe(cells, 1));
      return Links(dir / "disk.hfe", kind, n, ".hfe");
    }
    if (kind == "scp") {
      encoder::WriteFile(dir / "disk.scp", encoder::Scp(cells, encoder::Drive{}));
      return Links(dir / "disk.scp", kind, n, ".scp");
    }
    if (kind == "zips") {
      // One-disk zips, each a file of its own.
      support::Shell("cd '" + dir.path() + "' && zip -q one.zip disk.img");
      return Links(dir / "one.zip", kind, n, ".zip");
    }
    if (kind == "zip" || kind == "tar.xz") {
      // One archive of `n` images.
      std::vector<std::string> images = Links(raw, kind + "-images", n, ".img");
      std::string archive = dir / ("set" + std::to_string(n) + "." + kind);
      std::string folder = dir / (kind + "-images");
      support::Shell(
          "cd '" + folder + "' && " +
          (kind == "zip" ? "zip -q '" + archive + "' *.img" : "tar cJf '" + archive + "' *.img"));
      return {archive};
    }
    // KryoFlux folders: each stream a hard link to the first folder's.
    std::string first = dir / "streams";
    if (!std::filesystem::exists(first)) {
      std::filesystem::create_directories(first);
      for (const auto& [name, bytes] : encoder::KryoFlux(cells, encoder::Drive{})) {
        encoder::WriteFile(first + "/" + name, bytes);
      }
    }
    std::vector<std::string> paths;
    for (size_t i = 1; i <= n; ++i) {
      std::string folder = dir / "kryoflux" + "/d" + std::to_string(i);
      if (!std::filesystem::exists(folder)) {
        std::filesystem::create_directories(folder);
        for (const auto& stream : std::filesystem::directory_iterator(first)) {
          std::filesystem::create_hard_link(stream.path(),
                                            folder + "/" + stream.path().filename().string());
        }
      }
      paths.push_back(folder);
    }
    return paths;
  }

  support::TempDir dir;
  std::string work = dir / "work";
  std::string raw;
  encoder::CellDisk cells;
};

// 200 disks of every kind under a limit of 64 open files: all catalogued,
// and the peak memory of 200 within a bound of that of 20. The images of a
// stream archive are kept in the run's spill, whose memory part has a bound
// of its own (32 MiB); any other kind keeps nothing of a disk that is out.
TEST_F(Collection, TwoHundredDisksOfEveryKindUnderALowLimitWithMemoryFlat) {
  constexpr long kSlackKib = 2 * 1024;
  struct Case {
    const char* kind;
    long kept_kib;  // what the run may keep of its disks, bounded by the spill
  } cases[] = {
      {"raw", 0}, {"zips", 0},
      {"zip", 0}, {"tar.xz", static_cast<long>(platform::kSpillMemory >> 10)},
      {"imd", 0}, {"hfe", 0},
      {"scp", 0}, {"kryoflux", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    long peak[2] = {0, 0};
    size_t counts[2] = {20, 200};
    for (int run = 0; run < 2; ++run) {
      size_t n = counts[run];
      std::filesystem::remove(work + "/CAT.CAT");
      Measured m = RunMeasured(Disks(c.kind, n), Keys(n), work, 64);
      ASSERT_EQ(m.status, 0) << m.err;
      std::string cat = support::ReadFile(work + "/CAT.CAT");
      // Each disk's NOTE.TXT, numbered by the disk.
      size_t notes = 0;
      for (size_t at = 0; (at = cat.find("NOTE    .TXT", at)) != std::string::npos; ++at) ++notes;
      EXPECT_EQ(notes, n) << m.err;
      peak[run] = m.peak_kib;
    }
    // AddressSanitizer's allocator keeps what it maps, so that a resident
    // set under it says nothing of what the program holds: the bound is
    // checked in a build without it (and collection_bench.sh measures the
    // optimised program's peak).
    if (kSanitized) continue;
    EXPECT_LE(peak[1], peak[0] + kSlackKib + c.kept_kib)
        << "20 disks: " << peak[0] << " KiB, 200 disks: " << peak[1] << " KiB";
  }
}

// Sets of disks of every kind, damaged ones among them, each run with one
// job and with eight under a limit of 64 open files: the same status,
// screen, standard error and files, byte for byte. The damage is of each
// kind the disks are read ahead with: sectors that --check-sectors names
// (a bad data CRC on flux, an IMD's data error, a raw image cut short), a
// directory that cannot be read in the run (its error stop at that disk),
// and entries damaged inside archives (the start's refusal names the first
// in the order given, not the first found).
TEST_F(Collection, EveryNumberOfJobsSaysAndWritesTheSame) {
  std::string image = support::ReadFile(raw);
  std::vector<uint8_t> bytes(image.begin(), image.end());
  // Sector 700 lies in free space; 5 is the root directory's first.
  encoder::CellDisk bad = encoder::EncodeDisk(bytes, fixtures::LayoutOf(360), {{700}});
  encoder::WriteFile(dir / "bad.hfe", encoder::Hfe(bad, 1));
  encoder::WriteFile(dir / "bad.scp", encoder::Scp(bad, encoder::Drive{}));
  std::filesystem::create_directories(dir / "badflux");
  for (const auto& [name, stream] : encoder::KryoFlux(bad, encoder::Drive{})) {
    encoder::WriteFile(dir / "badflux/" + name, stream);
  }
  support::WriteImd(raw, 2, 9, dir / "bad.imd", {{700, 5}});
  support::WriteImd(raw, 2, 9, dir / "noroot.imd", {{5, 0}});
  support::WriteFile(dir / "short.img", image.substr(0, 300 * 1024));
  // A stored zip whose entry's bytes are changed, and a tar.xz cut short.
  support::Shell(
      "cd '" + dir.path() + "' && cp disk.img plain.img && zip -q -0 damaged.zip " +
      "plain.img && tar cJf cut.tar.xz disk.img plain.img && truncate -s 2000 cut.tar.xz");
  support::Patch(dir / "damaged.zip", 30 + 9 + 40000, {0xAA, 0x55});

  auto kinds = [&](size_t n) {
    std::vector<std::string> all;
    for (const char* kind : {"raw", "zips", "zip", "tar.xz", "imd", "hfe", "scp", "kryoflux"}) {
      for (const std::string& path : Disks(kind, n)) all.push_back(path);
    }
    return all;
  };
  std::vector<std::string> read = kinds(2);
  for (const char* damaged : {"short.img", "bad.imd", "bad.hfe", "bad.scp", "badflux"}) {
    read.insert(read.begin() + static_cast<long>(read.size() / 2), dir / damaged);
  }
  read.push_back(dir / "noroot.imd");
  std::vector<std::string> refused = kinds(2);
  refused.insert(refused.begin() + 3, dir / "damaged.zip");
  refused.push_back(dir / "cut.tar.xz");
  refused.push_back(dir / "damaged.zip");

  struct Set {
    const char* name;
    std::vector<std::string> args;
    size_t disks;  // the disks given as the start check counts them
    int status;
  } sets[] = {
      // The zip's two images are two disks; tar keeps the second of its
      // images as a hard link to the first, which is passed over.
      {"read with --check-sectors", read, read.size() + 1, 72},
      {"refused at start", refused, 0, 2},
  };
  sets[0].args.insert(sets[0].args.begin(), "--check-sectors");
  for (const Set& set : sets) {
    SCOPED_TRACE(set.name);
    Measured runs[2];
    std::string files[2];
    for (int run = 0; run < 2; ++run) {
      std::string folder = work + (run ? "/eight" : "/one");
      std::filesystem::remove_all(folder);
      std::filesystem::create_directories(folder);
      std::vector<std::string> args = set.args;
      args.insert(args.begin(), run ? "-j8" : "-j1");
      runs[run] = RunMeasured(args, Keys(std::max<size_t>(set.disks, 1)), folder, 64);
      for (const char* name : {"CAT.CAT", "FREE.SPC", "LABELS.DAT"}) {
        files[run] +=
            std::string(name) + ":\n" +
            (support::FileExists(folder + "/" + name) ? support::ReadFile(folder + "/" + name)
                                                      : "(none)\n");
      }
    }
    EXPECT_EQ(runs[0].status, set.status) << runs[0].err;
    EXPECT_EQ(runs[1].status, runs[0].status);
    EXPECT_EQ(runs[1].err, runs[0].err);
    EXPECT_EQ(runs[1].out, runs[0].out);
    EXPECT_EQ(files[1], files[0]);
    if (set.status == 2) {
      // The first damaged entry in the order given, and nothing after it.
      EXPECT_NE(runs[0].err.find("disk '" + dir / "damaged.zip"), std::string::npos) << runs[0].err;
      EXPECT_EQ(runs[0].err.find("cut.tar.xz"), std::string::npos) << runs[0].err;
    } else {
      // Every disk before the last catalogued, each damaged sector named.
      std::string cat = support::ReadFile(work + "/one/CAT.CAT");
      size_t notes = 0;
      for (size_t at = 0; (at = cat.find("NOTE    .TXT", at)) != std::string::npos; ++at) ++notes;
      EXPECT_EQ(notes, set.disks - 1) << runs[0].err;
      for (const char* damaged : {"bad.imd", "bad.hfe", "bad.scp", "badflux", "short.img"}) {
        EXPECT_NE(runs[0].err.find(std::string(damaged) + "': sector"), std::string::npos)
            << damaged << "\n"
            << runs[0].err;
      }
    }
  }
}

}  // namespace
