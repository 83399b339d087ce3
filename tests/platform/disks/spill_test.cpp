#include "disks/spill/spill.h"

// The spill: a disk's bytes in memory up to the bound shared by the run, the
// rest in one temporary file without a name; and what it says when the
// temporary folder cannot take them.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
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

namespace {

// The bytes of the spill's file, as the kernel tells them.
uint64_t SpillFileSize(const std::string& folder) {
  uint64_t size = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    struct stat st;
    if (!ec && target.rfind(folder + "/", 0) == 0 && ::stat(fd.path().c_str(), &st) == 0) {
      size += static_cast<uint64_t>(st.st_size);
    }
  }
  return size;
}

// The status of a child that cannot make a namespace of its own.
constexpr int kNoNamespace = 77;

// A folder on a file system of 256 KiB, the test's own: its room is
// exactly what was asked for, down to the byte. The whole of it fits and a
// byte more does not; a write that finds it full is refused in words of its
// free room, what was written of it is given back, and the next disk has the
// room whole again.
TEST(Spill, AFolderThatFillsUp) {
  support::TempDir dir;
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    auto fail = [](const std::string& what) {
      std::fprintf(stderr, "%s\n", what.c_str());
      _exit(1);
    };
    // A mount namespace of the child's own: the file system goes with it. A
    // normal user makes it in a user namespace of its own, where the system
    // lets one be made.
    if (::geteuid() != 0) {
      uid_t uid = ::geteuid();
      gid_t gid = ::getegid();
      if (::unshare(CLONE_NEWUSER) != 0) _exit(kNoNamespace);
      support::WriteFile("/proc/self/setgroups", "deny");
      support::WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
      support::WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("spill", dir.path().c_str(), "tmpfs", 0, "size=256k") != 0) {
      fail(std::string("no file system of its own: ") + std::strerror(errno));
    }
    auto spill = std::make_shared<Spill>(0, dir.path(), "TMPDIR");
    std::string why = spill->Room(256 * kKiB);
    if (why != "") fail("the whole room refused: " + why);
    why = spill->Room(256 * kKiB + 1);
    if (why != "which has 256 KiB free") fail("a byte past the room: " + why);
    std::string bytes = Pattern(320 * kKiB, 6);
    SpilledBytes first(spill), second(spill);
    why = first.Append(bytes.data(), bytes.size());
    if (why != "which has 256 KiB free") fail("a write past the room: " + why);
    if (SpillFileSize(dir.path()) != 0) fail("the bytes written of it stay");
    why = second.Append(bytes.data(), 256 * kKiB);
    if (why != "") fail("the room given back refused: " + why);
    if (ReadAll(second) != bytes.substr(0, 256 * kKiB)) fail("read back otherwise");
    _exit(::testing::Test::HasFailure() ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace) {
    GTEST_SKIP() << "a normal user may not make a user namespace here (a chroot, or a system "
                    "that forbids them), so no file system of the test's own can be mounted";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Zeros take no room: a block of memory that fills with zeros is given back
// and a run of whole 4 KiB blocks of zeros in the file is never written,
// and both read back as zeros, whatever the pieces they came in. The bytes
// hold, in memory, a block of data, one of zeros and one of data (memory
// has room for two); in the file, zeros
// that end one byte short of a block and a byte after, a run of zero blocks
// that begins and ends within blocks, data between zero blocks, and a last
// block of zeros that is not whole.
TEST(Spill, ZeroRunsAreHolesThatReadBackAsZeros) {
  constexpr size_t kHole = SpilledBytes::kHole, kBlock = SpilledBytes::kBlock;
  std::string bytes = Pattern(kBlock, 1) + std::string(kBlock, '\0') + Pattern(kBlock, 5);
  const uint64_t file = bytes.size();           // where the file's part begins
  bytes += std::string(kHole - 1, '\0') + "x";  // a block of data
  bytes += Pattern(100, 2) + std::string(5 * kHole, '\0') + Pattern(7, 3);
  size_t middle = bytes.size();  // a block of zeros follows its block, then two of data
  bytes += std::string(2 * kHole - (middle - file) % kHole, '\0') + Pattern(2 * kHole, 4);
  bytes += std::string(3 * kHole, '\0');
  bytes += std::string(kHole / 2, '\0');  // the end: held until its block is whole
  // The data blocks of the file's part: the one with "x", the two that hold
  // the run's ends, the two of the pattern between zero blocks.
  const uint64_t stored_in_file = 5 * kHole;
  for (size_t piece : {size_t{1}, size_t{1000}, kHole, kBlock + 7, bytes.size()}) {
    SCOPED_TRACE(piece);
    support::TempDir dir;
    auto spill = std::make_shared<Spill>(2 * kBlock, dir.path(), "a test");
    {
      SpilledBytes spilled(spill);
      for (size_t at = 0; at < bytes.size(); at += piece) {
        ASSERT_EQ(spilled.Append(bytes.data() + at, std::min(piece, bytes.size() - at)), "");
      }
      EXPECT_EQ(spilled.InMemory(), file);
      EXPECT_EQ(spill->MemoryFree(), 0u) << "the block of zeros kept its memory";
      EXPECT_EQ(spilled.Stored(), 2 * kBlock + stored_in_file);
      EXPECT_EQ(SpillFileSize(dir.path()), stored_in_file);
      ASSERT_EQ(spilled.Size(), bytes.size());
      EXPECT_EQ(ReadAll(spilled), bytes);
      // Reads across the seams: memory and file, data and a hole, a hole
      // and the bytes not yet stored, and single bytes at a hole's edges.
      struct Read {
        uint64_t offset;
        size_t n;
      } reads[] = {{kBlock - 10, 20},
                   {2 * kBlock - 1, 2},
                   {file - 1, 2},
                   {file + kHole - 2, 3},
                   {file + kHole + 50, 2 * kHole},
                   {middle - 1, kHole + 2},
                   {middle + kHole - 1, 1},
                   {bytes.size() - kHole / 2 - kHole - 3, kHole},
                   {bytes.size() - 1, 1}};
      for (const Read& r : reads) {
        std::string got(r.n, '\1');
        ASSERT_EQ(spilled.ReadAt(r.offset, got.data(), r.n), platform::kOk) << r.offset;
        EXPECT_EQ(got, bytes.substr(r.offset, r.n)) << r.offset;
      }
      char c;
      EXPECT_EQ(spilled.ReadAt(bytes.size(), &c, 1), platform::kDiskMedia);
    }
    EXPECT_EQ(spill->MemoryFree(), 2 * kBlock);
  }
}

// An image of only zeros, as large as a hard disk's free space, takes
// neither memory nor room in the folder.
TEST(Spill, AnImageOfZerosTakesNoRoom) {
  support::TempDir dir;
  auto spill = std::make_shared<Spill>(256 * kKiB, dir.path(), "a test");
  SpilledBytes zeros(spill);
  std::string piece(100000, '\0');
  constexpr uint64_t kSize = 64ull << 20;
  for (uint64_t at = 0; at < kSize; at += piece.size()) {
    ASSERT_EQ(zeros.Append(piece.data(), std::min<uint64_t>(piece.size(), kSize - at)), "");
  }
  EXPECT_EQ(zeros.Size(), kSize);
  EXPECT_EQ(zeros.Stored(), 0u);
  EXPECT_EQ(spill->MemoryFree(), 256 * kKiB);
  EXPECT_EQ(SpillFileSize(dir.path()), 0u);
  std::string got(3 * kKiB, '\1');
  ASSERT_EQ(zeros.ReadAt(kSize - got.size(), got.data(), got.size()), platform::kOk);
  EXPECT_EQ(got, std::string(got.size(), '\0'));
}

}  // namespace

namespace {

// The words of a size on each side of the step from KiB to MiB, and the
// test of zeros at every length and every place of the one byte that is
// not.
TEST(Spill, SizesInWordsAndZerosAtEveryLength) {
  EXPECT_EQ(platform::RoomWords((1u << 20) - 1, true), "1,024 KiB");
  EXPECT_EQ(platform::RoomWords((1u << 20) - 1, false), "1,023 KiB");
  EXPECT_EQ(platform::RoomWords(1u << 20, true), "1 MiB");
  EXPECT_EQ(platform::RoomWords((1u << 20) + 1, false), "1 MiB");
  for (size_t n = 0; n <= 70; ++n) {
    std::vector<uint8_t> bytes(n, 0);
    EXPECT_TRUE(platform::IsAllZeros(bytes.data(), n)) << n;
    for (size_t at = 0; at < n; ++at) {
      bytes.assign(n, 0);
      bytes[at] = 0x80;
      EXPECT_FALSE(platform::IsAllZeros(bytes.data(), n)) << n << " " << at;
    }
  }
}

// Room is what the folder has free, for what memory cannot take: with 1 GiB
// of memory free, the folder's free room and half a GiB more fit.
TEST(Spill, RoomCountsWhatMemoryTakes) {
  support::TempDir dir;
  auto spill = std::make_shared<Spill>(1ull << 30, dir.path(), "TMPDIR");
  struct statvfs fs;
  ASSERT_EQ(::statvfs(dir.path().c_str(), &fs), 0);
  uint64_t free = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  EXPECT_EQ(spill->Room(free + (512ull << 20)), "");
  EXPECT_NE(spill->Room(free + (1ull << 30) + (512ull << 20)), "");
}

// The room of the file: the last bytes given back are written over by the
// next, the file shrinking to what it holds, while bytes given back before
// others stay a hole that moves nothing; disks whose appends take turns
// each read back their own bytes.
TEST(Spill, TheFileReusesTheRoomOfTheLastBytes) {
  support::TempDir dir;
  auto spill = std::make_shared<Spill>(0, dir.path(), "TMPDIR");
  constexpr size_t kHole = SpilledBytes::kHole;
  std::string a = Pattern(8 * kHole, 1), b = Pattern(8 * kHole, 2), c = Pattern(8 * kHole, 3);
  {
    SpilledBytes first(spill);
    ASSERT_EQ(first.Append(a.data(), a.size()), "");
    EXPECT_EQ(SpillFileSize(dir.path()), a.size());
  }
  EXPECT_EQ(SpillFileSize(dir.path()), 0u);
  auto one = std::make_unique<SpilledBytes>(spill);
  SpilledBytes two(spill), three(spill);
  ASSERT_EQ(one->Append(a.data(), a.size()), "");
  EXPECT_EQ(SpillFileSize(dir.path()), a.size());  // the room of the first, taken again
  // Appends that take turns: each disk's extents lie apart in the file.
  for (size_t at = 0; at < b.size(); at += kHole) {
    ASSERT_EQ(two.Append(b.data() + at, kHole), "");
    ASSERT_EQ(three.Append(c.data() + at, kHole), "");
  }
  one.reset();  // not the last bytes: the others keep their places
  std::string d = Pattern(8 * kHole, 4);
  SpilledBytes four(spill);
  ASSERT_EQ(four.Append(d.data(), d.size()), "");
  EXPECT_EQ(ReadAll(two), b);
  EXPECT_EQ(ReadAll(three), c);
  EXPECT_EQ(ReadAll(four), d);
}

// Bytes that went to the file while memory was full stay in their order
// when memory frees up: the rest follows them into the file.
TEST(Spill, BytesAfterTheFileStayInOrderWhenMemoryFrees) {
  support::TempDir dir;
  constexpr size_t kBlock = SpilledBytes::kBlock;
  auto spill = std::make_shared<Spill>(kBlock, dir.path(), "TMPDIR");
  std::string full = Pattern(kBlock, 1), rest = Pattern(3 * kBlock + 100, 2);
  auto first = std::make_unique<SpilledBytes>(spill);
  ASSERT_EQ(first->Append(full.data(), full.size()), "");
  SpilledBytes second(spill);
  ASSERT_EQ(second.Append(rest.data(), 100), "");  // to the file: memory is full
  first.reset();
  ASSERT_EQ(second.Append(rest.data() + 100, rest.size() - 100), "");
  EXPECT_EQ(ReadAll(second), rest);
}

// What a disk reserved and could not have is counted in what the spill
// says it could not keep.
TEST(Spill, AReservationRefusedIsCountedAsUnkept) {
  support::TempDir dir;
  auto spill = std::make_shared<Spill>(1u << 20, dir.path() + "/none", "TMPDIR");
  SpilledBytes bytes(spill);
  EXPECT_EQ(bytes.Reserve(11u << 20), "which does not exist");
  EXPECT_EQ(spill->Unkept(), "need 10 MiB of room in the temporary folder " + dir.path() +
                                 "/none (TMPDIR), which does not exist");
}

}  // namespace
