// Both programs, in this process, with the N-th allocation of memory
// failing, for every N over the start and over a run: out of memory at
// start is a refusal (status 2) that names what needed it, and later it is
// error 7; never an abort. The allocations are this binary's own operator
// new, which fails only where a test asks it to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "cataloguer/cataloguer.h"
#include "console/program.h"
#include "converter/converter.h"
#include "platform/drives.h"
#include "platform/session.h"
#include "support/images.h"
#include "support/support.h"

namespace {

// While `fail_at` is not 0, allocations are counted and the one of that
// number fails.
std::atomic<long> allocations{0};
std::atomic<long> fail_at{0};
std::atomic<bool> failed{false};

void* Allocate(size_t n) {
  if (fail_at.load() != 0 && ++allocations == fail_at.load()) {
    failed = true;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

// An allocation that may give nothing is left alone: the code that asks
// for it goes on without (a sort without its buffer).
void* AllocateOrNull(size_t n) noexcept {
  return std::malloc(n == 0 ? 1 : n);
}

}  // namespace

void* operator new(size_t n) {
  return Allocate(n);
}
void* operator new[](size_t n) {
  return Allocate(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  return AllocateOrNull(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return AllocateOrNull(n);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace {

struct Outcome {
  int status = -1;
  std::string err;
  bool failed = false;  // whether the allocation asked to fail was met
};

// Runs `run` with allocation `n` failing (0: none), standard input from
// /dev/null and standard output and error into files.
Outcome WithFailingAllocation(long n, const std::function<int()>& run,
                              const std::function<void()>& prepare = nullptr) {
  std::fflush(stdout);
  std::fflush(stderr);
  int saved[3] = {::dup(0), ::dup(1), ::dup(2)};
  int null = ::open("/dev/null", O_RDONLY);
  int out = ::open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = ::open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(null, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  Outcome o;
  if (prepare) prepare();
  allocations = 0;
  failed = false;
  fail_at = n;
  o.status = run();
  fail_at = 0;
  o.failed = failed;
  std::fflush(stdout);
  std::fflush(stderr);
  for (int fd = 0; fd < 3; ++fd) {
    ::dup2(saved[fd], fd);
    ::close(saved[fd]);
  }
  for (int fd : {null, out, err}) ::close(fd);
  o.err = support::ReadFile("err.txt");
  return o;
}

// The programs as their mains give them to the console layer.
console::ProgramInfo Vellimore() {
  return {"vellimore",
          "vellimore",
          "vellimore [--check-sectors] PATH...",
          "",
          {"cat.cat", "free.spc", "LABELS.DAT"},
          {"CAT.CAT", "FREE.SPC"},
          true,
          true};
}
console::ProgramInfo Korvel() {
  return {"korvel", "korvel", "korvel [--disk PATH]", "", {}, {}, false, false};
}

struct Disks {
  support::TempDir dir;
  std::string image, zip, tar_xz, imd;
  Disks() {
    image = support::MakeImage(
        dir / "disk.img", "-g 2/9 720",
        {"mmd IMG ::SUB", "echo hi >x; mcopy IMG x ::A.TXT; mcopy IMG x ::SUB/B.TXT"});
    support::Shell("cd '" + dir.path() + "' && zip -q disks.zip disk.img && " +
                   "tar -cJf disks.tar.xz disk.img");
    zip = dir / "disks.zip";
    tar_xz = dir / "disks.tar.xz";
    imd = support::WriteImd(image, 2, 9, dir / "disk.imd");
  }
};

// Every allocation of the start of `program` on `args` failing in turn:
// each is a refusal with status 2 that says there was not the memory, and
// where it was met in the check of a disk, names that disk; or, met once
// the run began, error 7. The run without a failing allocation is normal.
void SweepTheStart(const console::ProgramInfo& program, std::vector<std::string> args,
                   const std::vector<std::string>& disks) {
  args.insert(args.begin(), program.name);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto run = [&] {
    return console::Main(static_cast<int>(args.size()), argv.data(), program,
                         [](console::Console&) {});
  };
  size_t naming_a_disk = 0, refused = 0;
  // Every allocation of the first 50, then one in about 50 of those after.
  for (long n = 1;; n += 1 + n / 50) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    ASSERT_LT(n, 10000000) << "the start never ends without a failing allocation";
    Outcome o = WithFailingAllocation(n, run);
    if (!o.failed) {
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_GT(refused, 0u);
      EXPECT_GT(naming_a_disk, 0u);
      return;
    }
    ASSERT_TRUE(o.status == 2 || o.status == 7) << o.status << ": " << o.err;
    EXPECT_NE(o.err.find("not enough memory"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("error 7, out of memory"), std::string::npos) << o.err;
    if (o.status != 2) continue;
    ++refused;
    for (const std::string& disk : disks) {
      if (o.err.find("disk '" + disk + "' cannot be checked") != std::string::npos) {
        ++naming_a_disk;
      }
    }
    // The refusal is the last line: before it only what --check-sectors
    // found.
    std::string last = o.err.substr(o.err.rfind('\n', o.err.size() - 2) + 1);
    EXPECT_NE(last.find("not enough memory"), std::string::npos) << o.err;
  }
}

struct OutOfMemory : ::testing::Test {
  Disks disks;
  std::string work = disks.dir / "work";
  OutOfMemory() {
    std::filesystem::create_directory(work);
    std::filesystem::current_path(work);
  }
};

TEST_F(OutOfMemory, AtStartIsARefusalThatNamesTheDisk) {
  std::vector<std::string> all = {disks.image, disks.zip, disks.tar_xz, disks.imd};
  ASSERT_NO_FATAL_FAILURE(SweepTheStart(Vellimore(), all, all));
  ASSERT_NO_FATAL_FAILURE(SweepTheStart(Vellimore(), {"--check-sectors", disks.zip, disks.imd},
                                        {disks.zip, disks.imd}));
  ASSERT_NO_FATAL_FAILURE(SweepTheStart(Korvel(), {"--disk", disks.tar_xz}, {disks.tar_xz}));
}

// Every allocation of a run of vellimore over the disks failing in turn:
// error 7, with its error row where the flow met it.
TEST_F(OutOfMemory, InARunIsError7) {
  const std::string keys = "\n\n\n\n1\nY2\nY3\nN";
  support::WriteFile("keys.txt", keys);
  // The drives and the session are made before the allocations are counted.
  std::unique_ptr<platform::Drives> drives;
  std::unique_ptr<platform::Session> session;
  int in = -1, out = -1;
  auto prepare = [&] {
    in = ::open("keys.txt", O_RDONLY | O_CLOEXEC);
    out = ::open("screen.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    drives = std::make_unique<platform::Drives>();
    drives->SetDisks({disks.image, disks.zip, disks.imd});
    session = platform::Session::OpenHeadless(in, out);
  };
  auto run = [&] {
    int status = console::RunProgram("vellimore", *session, *drives, [](console::Console& console) {
      cataloguer::Cataloguer(console).RunCataloguer();
    });
    session.reset();
    drives.reset();
    ::close(in);
    ::close(out);
    return status;
  };
  size_t error_rows = 0;
  // Every allocation of the first 50, then one in about 50 of those after.
  for (long n = 1;; n += 1 + n / 50) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    ASSERT_LT(n, 10000000) << "the run never ends without a failing allocation";
    std::filesystem::remove("CAT.CAT");
    std::filesystem::remove("FREE.SPC");
    Outcome o = WithFailingAllocation(n, run, prepare);
    if (!o.failed) {
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 4) << o.err;
      EXPECT_GT(error_rows, 0u);
      return;
    }
    ASSERT_EQ(o.status, 7) << o.err;
    EXPECT_NE(o.err.find("error 7"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("out of memory"), std::string::npos) << o.err;
    if (support::ReadFile("screen.txt").find("Error 7  at pgm-ctr:") != std::string::npos) {
      ++error_rows;
    }
  }
}

}  // namespace
