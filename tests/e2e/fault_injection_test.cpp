// Whole runs of both programs, in this process, on volumes and files that
// fail at their N-th operation, for every N over the run: the run ends with
// the error of the failed operation on its error row, every file holds
// whole lines only, and every line written before the fault is still there.
// And a run whose N-th catalogue line is stored only in part while another
// run has appended to the same catalogue since its last line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>

#include "cataloguer/cataloguer.h"
#include "console/program.h"
#include "converter/converter.h"
#include "platform/drives.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/session.h"
#include "support/images.h"
#include "support/support.h"

namespace {

using platform::DirEntry;
using platform::DosPath;
using platform::FileIdentity;

// The operations counted, and the error each gives when it is the one that
// fails.
enum Operation { kOpen, kSearch, kDelete, kFreeSpace, kRead, kWrite };
constexpr int kInjected[] = {75, 72, 70, 71, 57, 61};

struct Faults {
  long count = 0;    // operations so far
  long fail_at = 0;  // the operation that fails (1 for the first); 0 for none
  int error = 0;     // the error given by the failed operation
  // What each output file (its DOS path) was handed in lines that were stored.
  std::map<std::string, std::string> stored;
  // The write of `cut_at` (1 for the first) to the file named `cut_name`,
  // whose host path is `cut_path`, is stored in part: `between` runs first,
  // then the file may grow by only `cut_keep(n)` of the line's n bytes, so
  // that the host's write stores that much and fails.
  std::string cut_name, cut_path;
  long cut_at = 0, cut_writes = 0;
  std::function<void()> between;
  std::function<size_t(size_t)> cut_keep;

  // Counts an operation; gives its error when it is the one that fails.
  int Next(Operation op) {
    if (++count != fail_at) return 0;
    error = kInjected[op];
    return error;
  }
};

class FaultyInput final : public platform::InputFile {
 public:
  FaultyInput(std::unique_ptr<platform::InputFile> inner, Faults& faults)
      : inner_(std::move(inner)), faults_(faults) {}
  long Read(uint8_t* buffer, size_t n) override {
    if (int e = faults_.Next(kRead)) return -e;
    return inner_->Read(buffer, n);
  }
  FileIdentity Identity() const override { return inner_->Identity(); }

 private:
  std::unique_ptr<platform::InputFile> inner_;
  Faults& faults_;
};

class FaultyOutput final : public platform::OutputFile {
 public:
  FaultyOutput(std::unique_ptr<platform::OutputFile> inner, Faults& faults, std::string name)
      : inner_(std::move(inner)), faults_(faults), name_(std::move(name)) {}
  int WriteLine(const char* data, size_t n) override {
    if (int e = faults_.Next(kWrite)) return e;
    if (name_ == faults_.cut_name && ++faults_.cut_writes == faults_.cut_at) {
      return faults_.error = WriteInPart(data, n);
    }
    int e = inner_->WriteLine(data, n);
    if (e == 0) faults_.stored[name_].append(data, n);
    return e;
  }

 private:
  // The host's write of the line with the file's size limited to what it
  // holds now and part of the line: the write stores that part, and the
  // next write of the rest fails as on a full disk.
  int WriteInPart(const char* data, size_t n) {
    if (faults_.between) faults_.between();
    uint64_t size = std::filesystem::file_size(faults_.cut_path);
    rlimit old{}, cut{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    cut = old;
    cut.rlim_cur = size + faults_.cut_keep(n);
    auto handler = std::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &cut);
    int e = inner_->WriteLine(data, n);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, handler);
    return e;
  }

  std::unique_ptr<platform::OutputFile> inner_;
  Faults& faults_;
  std::string name_;
};

class FaultyVolume final : public platform::Volume {
 public:
  FaultyVolume(std::unique_ptr<platform::Volume> inner, Faults& faults)
      : inner_(std::move(inner)), faults_(faults) {}
  int OpenInput(const DosPath& path, std::unique_ptr<platform::InputFile>& file) override {
    if (int e = faults_.Next(kOpen)) return e;
    std::unique_ptr<platform::InputFile> in;
    if (int e = inner_->OpenInput(path, in)) return e;
    file = std::make_unique<FaultyInput>(std::move(in), faults_);
    return 0;
  }
  int OpenOutput(const DosPath& path, bool append, const std::vector<FileIdentity>& busy,
                 std::unique_ptr<platform::OutputFile>& file) override {
    if (int e = faults_.Next(kOpen)) return e;
    std::unique_ptr<platform::OutputFile> out;
    if (int e = inner_->OpenOutput(path, append, busy, out)) return e;
    file = std::make_unique<FaultyOutput>(std::move(out), faults_, path.last);
    return 0;
  }
  int Visit(const DosPath& path, uint8_t attributes, const platform::EntryVisitor& visit) override {
    if (int e = faults_.Next(kSearch)) return e;
    return inner_->Visit(path, attributes, visit);
  }
  int Delete(const DosPath& path, const DirEntry& entry,
             const std::vector<FileIdentity>& busy) override {
    if (int e = faults_.Next(kDelete)) return e;
    return inner_->Delete(path, entry, busy);
  }
  int FreeSpace(uint64_t& bytes) override {
    if (int e = faults_.Next(kFreeSpace)) return e;
    return inner_->FreeSpace(bytes);
  }
  int Identify(const DosPath& path, FileIdentity& id) override {
    return inner_->Identify(path, id);
  }

 private:
  std::unique_ptr<platform::Volume> inner_;
  Faults& faults_;
};

struct Run {
  int status = -1;
  std::string screen;
};

// Runs `flow` headless with `keys`, its volumes failing as `faults` says.
Run RunWithFaults(const std::vector<std::string>& disks, const std::string& keys, Faults& faults,
                  const std::function<void(console::Console&, platform::Drives&)>& flow) {
  support::WriteFile("keys.txt", keys);
  int in = ::open("keys.txt", O_RDONLY | O_CLOEXEC);
  int out = ::open("screen.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  platform::Drives drives;
  drives.SetDisks(disks);
  drives.WrapVolumes([&faults](std::unique_ptr<platform::Volume> v) {
    return std::make_unique<FaultyVolume>(std::move(v), faults);
  });
  Run r;
  {
    auto session = platform::Session::OpenHeadless(in, out);
    r.status = console::RunProgram("test", *session, drives,
                                   [&](console::Console& console) { flow(console, drives); });
  }
  ::close(in);
  ::close(out);
  r.screen = support::ReadFile("screen.txt");
  return r;
}

// Sweeps the failing operation over the whole run; `files` are the host
// files the run writes (removed before each run), the one it opens first
// first.
void Sweep(const std::vector<std::string>& disks, const std::string& keys,
           const std::vector<std::string>& files, int normal_status,
           const std::function<void(console::Console&, platform::Drives&)>& flow) {
  Faults clean;
  for (const auto& f : files) std::filesystem::remove(f);
  Run whole = RunWithFaults(disks, keys, clean, flow);
  ASSERT_EQ(whole.status, normal_status) << whole.screen;
  ASSERT_GT(clean.count, 10);
  for (long n = 1; n <= clean.count + 1; ++n) {
    SCOPED_TRACE("operation " + std::to_string(n) + " of " + std::to_string(clean.count));
    for (const auto& f : files) std::filesystem::remove(f);
    Faults faults;
    faults.fail_at = n;
    Run r = RunWithFaults(disks, keys, faults, flow);
    if (n > clean.count) {
      EXPECT_EQ(r.status, normal_status);
      continue;
    }
    // A fault met by a check before the run's files are opened refuses
    // the run; any later one is the error stop.
    if (r.status == console::kRefusedStatus && !support::FileExists(files.front())) continue;
    EXPECT_EQ(r.status, faults.error);
    EXPECT_NE(r.screen.find("Error " + std::to_string(faults.error) + "  at pgm-ctr:"),
              std::string::npos)
        << r.screen;
    for (const auto& f : files) {
      if (!support::FileExists(f)) continue;
      std::string bytes = support::ReadFile(f);
      std::string name = std::filesystem::path(f).filename().string();
      EXPECT_EQ(bytes, faults.stored[name]) << name;
      EXPECT_TRUE(bytes.empty() || bytes.substr(bytes.size() - 2) == "\r\n") << name;
      // The free space of a folder disk is the host's, which other work changes.
      if (name != "FREE.SPC") {
        EXPECT_EQ(clean.stored[name].substr(0, bytes.size()), bytes) << name;
      }
    }
  }
}

TEST(FaultInjection, EveryFaultOfAKorvelRun) {
  support::TempDir dir;
  std::string catalogue;
  for (int i = 0; i < 40; ++i) {
    catalogue += "NAME" + std::to_string(1000 + i) + "    .TXT\\DIR" + std::to_string(i % 7) +
                 "         " + std::to_string(i) + "\r\n";
  }
  support::WriteFile(dir / "CAT.CAT", catalogue);
  // Small reads, so that the input takes several of them.
  ASSERT_NO_FATAL_FAILURE(Sweep({}, "cat.cat\nout.cat\n", {dir / "OUT.CAT"}, 0,
                                [](console::Console& console, platform::Drives&) {
                                  converter::Converter(console).RunConverter();
                                }));
  EXPECT_EQ(support::ReadFile(dir / "CAT.CAT"), catalogue);
}

TEST(FaultInjection, EveryFaultOfAVellimoreRunWithSubdirectoriesAndLabels) {
  support::TempDir dir;
  std::string folder = dir / "folder";
  for (const char* d : {"DOCS", "GAMES", "EMPTY"})
    std::filesystem::create_directories(folder + "/" + d);
  for (const char* f : {"README", "A.TXT", "DOCS/B.DOC", "DOCS/C.DOC", "GAMES/CHESS.EXE"}) {
    support::WriteFile(folder + "/" + f, "x");
  }
  std::string image = support::MakeImage(
      dir / "disk.img", "720",
      {"mmd IMG ::SUB ::SUB2", "echo hi >x; mcopy IMG x ::ROOT.TXT; mcopy IMG x ::SUB/IN.TXT",
       "mcopy IMG x ::SUB2/IN2.TXT"});
  std::string work = dir / "work";
  std::filesystem::create_directory(work);
  std::filesystem::current_path(work);
  // Automatic numbering from 0, labels with a name asked for each disk; a
  // second disk, then the end.
  std::string keys = "\nY\nY\nY\n0\nFIRST\nYSECOND\nN";
  ASSERT_NO_FATAL_FAILURE(Sweep({folder, image}, keys,
                                {work + "/CAT.CAT", work + "/FREE.SPC", work + "/LABELS.DAT"}, 0,
                                [](console::Console& console, platform::Drives&) {
                                  cataloguer::Cataloguer(console).RunCataloguer();
                                }));
}

// Two runs append to one catalogue: run A's N-th line is stored only in
// part (1 byte, half, all but one), after run B, another vellimore, has
// catalogued a disk into the same file since A's line before. A stops with
// error 61, and its cut-back takes off only its own part of a line,
// measured when the write failed: the file is A's whole lines, then all of
// B's, for every N.
TEST(FaultInjection, ACutBackBesideAnotherRunRemovesOnlyItsOwnPart) {
  support::TempDir dir;
  std::string folder = dir / "folder", other = dir / "other";
  for (const char* d : {"DOCS", "GAMES"}) std::filesystem::create_directories(folder + "/" + d);
  for (const char* f : {"README", "A.TXT", "DOCS/B.DOC", "DOCS/C.DOC", "GAMES/CHESS.EXE"}) {
    support::WriteFile(folder + "/" + f, "x");
  }
  std::filesystem::create_directories(other + "/SUB");
  for (const char* f : {"OTHER.TXT", "SUB/INNER.DAT"}) support::WriteFile(other + "/" + f, "y");
  std::string image = support::MakeImage(
      dir / "disk.img", "720",
      {"mmd IMG ::SUB", "echo hi >x; mcopy IMG x ::ROOT.TXT", "mcopy IMG x ::SUB/IN.TXT"});
  std::string work = dir / "work", work_b = dir / "work_b";
  std::filesystem::create_directory(work);
  std::filesystem::create_directory(work_b);
  std::filesystem::current_path(work);
  std::string cat = work + "/CAT.CAT", cat_b = work_b + "/CAT.CAT";
  std::string vellimore = support::ProgramPath("VELLIMORE");
  const std::string keys_a = "\nY\nY\nY\n0\nFIRST\nYSECOND\nN", keys_b = "\n\n\n\n7\nN";
  auto run_a = [](console::Console& console, platform::Drives&) {
    cataloguer::Cataloguer(console).RunCataloguer();
  };
  auto clear = [&] {
    for (const char* f : {"CAT.CAT", "FREE.SPC", "LABELS.DAT"}) {
      std::filesystem::remove(work + "/" + f);
      std::filesystem::remove(work_b + "/" + f);
    }
  };

  // B alone, and A alone counting its catalogue's lines.
  clear();
  ASSERT_EQ(support::Run(vellimore, {"--disk", other}, keys_b, work_b).status, 0);
  std::string lines_b = support::ReadFile(cat_b);
  ASSERT_FALSE(lines_b.empty());
  clear();
  Faults clean;
  clean.cut_name = "CAT.CAT";
  ASSERT_EQ(RunWithFaults({folder, image}, keys_a, clean, run_a).status, 0);
  std::string lines_a = support::ReadFile(cat);
  ASSERT_GT(clean.cut_writes, 5);

  std::function<size_t(size_t)> keeps[] = {[](size_t) -> size_t { return 1; },
                                           [](size_t n) { return n / 2; },
                                           [](size_t n) { return n - 1; }};
  for (long n = 1; n <= clean.cut_writes; ++n) {
    for (size_t k = 0; k < std::size(keeps); ++k) {
      SCOPED_TRACE("line " + std::to_string(n) + " of " + std::to_string(clean.cut_writes) +
                   ", part " + std::to_string(k));
      clear();
      Faults faults;
      faults.cut_name = "CAT.CAT";
      faults.cut_path = cat;
      faults.cut_at = n;
      faults.cut_keep = keeps[k];
      int status_b = -1;
      // B appends through a link to A's catalogue, with files of its own
      // beside it.
      faults.between = [&] {
        std::filesystem::create_hard_link(cat, cat_b);
        status_b = support::Run(vellimore, {"--disk", other}, keys_b, work_b).status;
        std::filesystem::remove(cat_b);
      };
      auto r = RunWithFaults({folder, image}, keys_a, faults, run_a);
      EXPECT_EQ(status_b, 0);
      EXPECT_EQ(r.status, 61);
      EXPECT_NE(r.screen.find("Error 61  at pgm-ctr:"), std::string::npos) << r.screen;
      const std::string& stored = faults.stored["CAT.CAT"];
      EXPECT_EQ(lines_a.compare(0, stored.size(), stored), 0);
      EXPECT_EQ(support::ReadFile(cat), stored + lines_b);
    }
  }
}

}  // namespace
