#include "disks/bytes/disk_bytes.h"

// The bytes of a disk file: pieces read at once from its first bytes or from
// a window around them, or one by one where such a read fails.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/errors.h"
#include "support/support.h"

namespace {

// The read calls this process has made (read, pread and the like).
long ReadCalls() {
  std::string io = support::ReadFile("/proc/self/io");
  size_t at = io.find("syscr: ");
  return at == std::string::npos ? -1 : std::stol(io.substr(at + 7));
}

// A file of 100,000 bytes taken for one of 131,072 (as a damaged device
// whose end cannot be read): the second window cannot be read whole, yet
// every piece that lies in the file reads as it is, before and after a
// failing window read, and a piece past the file's end is 72.
TEST(FileBytes, PiecesReadFromTheHeadAWindowOrAlone) {
  support::TempDir dir;
  std::string bytes;
  for (int i = 0; i < 100000; ++i) bytes.push_back(static_cast<char>('A' + (i * 7 + i / 251) % 26));
  support::WriteFile(dir / "disk.img", bytes);
  int fd = ::open((dir / "disk.img").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto disk = platform::FileBytes(fd, 32 * 1024, 131072);
  struct Piece {
    uint64_t offset;
    size_t n;
  } pieces[] = {
      {0, 512},     {512, 4608},  {32768 - 100, 200},  // head, and across its end
      {40000, 512}, {40512, 512}, {65536 - 10, 20},    // window 1, and across its end
      {70000, 512}, {70512, 512}, {99000, 1000},       // window 2, which cannot be read whole
      {99999, 1},   {40000, 512}, {0, 100000},         // back again; the whole file at once
  };
  for (const Piece& p : pieces) {
    SCOPED_TRACE(std::to_string(p.offset) + " " + std::to_string(p.n));
    std::string got(p.n, '\0');
    ASSERT_EQ(disk->ReadAt(p.offset, got.data(), p.n), platform::kOk);
    EXPECT_EQ(got, bytes.substr(p.offset, p.n));
  }
  char c;
  EXPECT_EQ(disk->ReadAt(100000, &c, 1), platform::kDiskMedia);  // past the file's end
  EXPECT_EQ(disk->ReadAt(131072, &c, 1), platform::kDiskMedia);  // past the size given

  // A window that could not be read is not tried again: each piece in it
  // is one read (on a damaged floppy each try of the window takes seconds).
  long before = ReadCalls(), between = ReadCalls();
  ASSERT_GE(before, 0);
  for (uint64_t offset : {72000, 80000, 90000})
    ASSERT_EQ(disk->ReadAt(offset, &c, 1), platform::kOk);
  long after = ReadCalls();
  EXPECT_EQ(after - between - (between - before), 3);
}

}  // namespace
