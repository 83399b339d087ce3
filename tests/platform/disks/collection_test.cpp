// A collection of disks of every kind, catalogued by the program under a
// low limit of open files: every disk is catalogued, and the run's peak
// memory does not grow with the number of disks (the peak of 200 against
// that of 20, as the kernel counts a child's).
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
  std::string err;
  long peak_kib = 0;  // the child's largest resident set
};

// Runs vellimore on `args` in `cwd` with `keys` as its input and at most
// `files` open files (as `ulimit -n` sets it), and measures the child's peak
// memory.
Measured RunMeasured(const std::vector<std::string>& args, const std::string& keys,
                     const std::string& cwd, rlim_t files) {
  std::string program = support::ProgramPath("VELLIMORE");
  std::string in = cwd + "/keys.txt", err = cwd + "/err.txt";
  support::WriteFile(in, keys);
  pid_t pid = ::fork();
  if (pid == 0) {
    rlimit limit{files, files};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    int i = ::open(in.c_str(), O_RDONLY), o = ::open("/dev/null", O_WRONLY),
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

}  // namespace
