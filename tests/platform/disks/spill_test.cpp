#include "disks/sources/spill.h"

// The spill: a disk's bytes in memory up to the bound shared by the run, the
// rest in one temporary file without a name; and what it says when the
// temporary folder cannot take them.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "support/support.h"

namespace {

using platform::Spill;
using platform::SpilledBytes;

std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 509 + seed) & 0xFF);
  return s;
}

std::string ReadAll(platform::DiskBytes& bytes) {
  std::string got(bytes.Size(), '\0');
  EXPECT_EQ(bytes.ReadAt(0, got.data(), got.size()), platform::kOk);
  return got;
}

// The targets of this process's descriptors that lie in `folder`.
std::vector<std::string> FilesOpenIn(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (!ec && target.rfind(folder + "/", 0) == 0) found.push_back(target);
  }
  return found;
}

bool IsEmptyFolder(const std::string& folder) {
  return std::filesystem::is_empty(folder);
}

constexpr size_t kKiB = 1024;

// Below the bound the bytes stay in memory and no file is made; past it the
// rest goes to one file without a name, which every disk shares. The bytes
// read back as they went in, across the seam of memory and file too, and a
// read past the end says so.
TEST(Spill, BelowTheBoundInMemoryAboveItInAFileWithoutAName) {
  support::TempDir dir;
  auto spill = std::make_shared<Spill>(512 * kKiB, dir.path(), "a test");
  std::string first = Pattern(200 * kKiB, 1), second = Pattern(300 * kKiB, 2);
  {
    SpilledBytes a(spill);
    ASSERT_EQ(a.Append(first.data(), first.size()), "");
    EXPECT_EQ(a.InMemory(), first.size());
    EXPECT_TRUE(FilesOpenIn(dir.path()).empty()) << "a file made below the bound";

    SpilledBytes b(spill);
    ASSERT_EQ(b.Append(second.data(), 1000), "");
    ASSERT_EQ(b.Append(second.data() + 1000, second.size() - 1000), "");
    EXPECT_EQ(b.InMemory(), 256 * kKiB);  // a's blocks took the other half
    EXPECT_EQ(spill->MemoryFree(), 0u);
    EXPECT_EQ(ReadAll(a), first);
    EXPECT_EQ(ReadAll(b), second);
    struct Piece {
      uint64_t offset;
      size_t n;
    } pieces[] = {{0, 1}, {b.InMemory() - 10, 20}, {b.InMemory(), 4096}, {second.size() - 1, 1}};
    for (const Piece& p : pieces) {
      SCOPED_TRACE(p.offset);
      std::string got(p.n, '\0');
      ASSERT_EQ(b.ReadAt(p.offset, got.data(), p.n), platform::kOk);
      EXPECT_EQ(got, second.substr(p.offset, p.n));
    }
    char c;
    std::string why;
    EXPECT_EQ(b.ReadAt(second.size(), &c, 1, &why), platform::kDiskMedia);
    EXPECT_NE(why.find("is not in the image"), std::string::npos) << why;

    // The one file has no name in the folder: it is open, and deleted.
    std::vector<std::string> open = FilesOpenIn(dir.path());
    ASSERT_EQ(open.size(), 1u);
    EXPECT_NE(open[0].find("(deleted)"), std::string::npos) << open[0];
    EXPECT_TRUE(IsEmptyFolder(dir.path()));
  }
  // The disks gone, their memory serves the next one.
  EXPECT_EQ(spill->MemoryFree(), 512 * kKiB);
  SpilledBytes c(spill);
  ASSERT_EQ(c.Append(first.data(), first.size()), "");
  EXPECT_EQ(c.InMemory(), first.size());
  spill.reset();
  EXPECT_EQ(ReadAll(c), first);  // the disk keeps its spill
}

// A decoded image's sectors go through the run's spill: past its bound they
// lie in its file and read back whole, and the damaged sectors still fail
// with their reasons.
TEST(Spill, DecodedImagesStayWithinTheRunsBound) {
  const std::shared_ptr<Spill>& run = platform::RunSpill();
  std::vector<std::unique_ptr<platform::DiskBytes>> disks;
  size_t image = 1440 * kKiB;
  size_t count = platform::kSpillMemory / image + 3;
  for (size_t i = 0; i < count; ++i) {
    platform::SectorArray sectors;
    std::string bytes = Pattern(image, static_cast<int>(i));
    sectors.bytes.assign(bytes.begin(), bytes.end());
    sectors.MarkDamaged(7, 0, 0, 8, "was read with a data error");
    disks.push_back(platform::MemoryBytes(std::move(sectors)));
  }
  EXPECT_LT(run->MemoryFree(), image);
  for (size_t i = 0; i < count; i += count - 1) {
    SCOPED_TRACE(i);
    std::string want = Pattern(image, static_cast<int>(i));
    std::string got(512, '\0');
    for (uint64_t sector : {0, 6, 8, 2879}) {
      ASSERT_EQ(disks[i]->ReadAt(sector * 512, got.data(), 512), platform::kOk);
      EXPECT_EQ(got, want.substr(sector * 512, 512));
    }
    std::string why;
    EXPECT_EQ(disks[i]->ReadAt(6 * 512, got.data(), 1024, &why), platform::kDiskMedia);
    EXPECT_EQ(why, "sector 7 (cylinder 0, head 0, sector 8) was read with a data error");
  }
}

// A temporary folder that cannot take the spill: every Append says why, and
// so does every read of a disk that could not be kept. Only what goes past
// memory needs the folder.
struct Refusal {
  const char* what;
  std::string folder;  // under the test's folder
  std::string why;
};

std::string Refused(const std::string& folder, const std::string& piece_of_why) {
  auto spill = std::make_shared<Spill>(64 * kKiB, folder, "TMPDIR");
  std::string bytes = Pattern(200 * kKiB, 3);
  SpilledBytes small(spill);
  if (small.Append(bytes.data(), 60 * kKiB) != "") return "memory refused";
  SpilledBytes big(spill);
  std::string why = big.Append(bytes.data(), bytes.size());
  if (why.find(piece_of_why) == std::string::npos) return "Append: " + why;
  if (big.Append(bytes.data(), 1) != why) return "a second Append went on";
  std::string read;
  char c;
  if (big.ReadAt(0, &c, 1, &read) != platform::kDiskMedia) return "a read of a disk not kept";
  std::string words = "sector 0 cannot be kept: the disk needs room in the temporary folder " +
                      folder + " (TMPDIR), " + why;
  if (read != words) return "read: " + read;
  return "";
}

TEST(Spill, AFolderThatDoesNotExistOrCannotBeWritten) {
  support::TempDir dir;
  EXPECT_EQ(Refused(dir / "none", "which does not exist"), "");
  support::WriteFile(dir / "file", "x");
  EXPECT_EQ(Refused(dir / "file", "which is not a folder"), "");
  std::filesystem::create_directory(dir / "closed");
  ::chmod((dir / "closed").c_str(), 0555);
  int r = support::AsNobody(dir.path(), [&] {
    std::string failed = Refused(dir / "closed", "which cannot be written (Permission denied)");
    if (!failed.empty()) std::fprintf(stderr, "%s\n", failed.c_str());
    return failed.empty() ? 0 : 1;
  });
  EXPECT_EQ(r, 0);
}

// Room for more than the folder's file system has free is refused before a
// byte is written, with what it has free; below memory the folder is not
// asked.
TEST(Spill, RoomIsCheckedAgainstWhatTheFolderHasFree) {
  support::TempDir dir;
  auto spill = std::make_shared<Spill>(64 * kKiB, dir.path(), "TMPDIR");
  SpilledBytes bytes(spill);
  EXPECT_EQ(bytes.Reserve(64 * kKiB), "");
  EXPECT_TRUE(FilesOpenIn(dir.path()).empty());
  SpilledBytes huge(spill);
  std::string why = huge.Reserve(uint64_t{1} << 60);
  EXPECT_EQ(why.rfind("which has ", 0), 0u) << why;
  EXPECT_NE(why.find(" free"), std::string::npos) << why;
  EXPECT_EQ(huge.Append("x", 1), why);
  EXPECT_EQ(platform::RoomWords(290u << 20, true), "290 MiB");
  EXPECT_EQ(platform::RoomWords((290u << 20) + 1, true), "291 MiB");
  EXPECT_EQ(platform::RoomWords((12u << 20) + 5, false), "12 MiB");
  EXPECT_EQ(platform::RoomWords(1000, true), "1 KiB");
}

// A write to the file that fails (here: past the process's file size limit)
// leaves the file as it was, fails the disk that needed it, and the spill
// serves the next disk.
TEST(Spill, AWriteThatFails) {
  support::TempDir dir;
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{256 * kKiB, 256 * kKiB};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    auto spill = std::make_shared<Spill>(0, dir.path(), "TMPDIR");
    std::string bytes = Pattern(200 * kKiB, 4);
    SpilledBytes first(spill), second(spill), third(spill);
    if (first.Append(bytes.data(), bytes.size()) != "") _exit(3);
    std::string why = second.Append(bytes.data(), bytes.size());
    if (why != "where a write failed (File too large)") _exit(4);
    if (third.Append(bytes.data(), 50 * kKiB) != "") _exit(5);  // where the second was cut
    if (ReadAll(first) != bytes || ReadAll(third) != bytes.substr(0, 50 * kKiB)) _exit(6);
    _exit(::testing::Test::HasFailure() ? 7 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
