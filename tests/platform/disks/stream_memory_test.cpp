// What a compressed stream's decoder needs, told from the stream's header:
// xz and zstd files made by their tools, and headers that ask for more than
// any decoder is given, or that cannot tell.
#include "disks/containers/stream_memory.h"

#include <gtest/gtest.h>

#include <string>

#include "disks/formats.h"
#include "platform/disks.h"
#include "platform/files.h"
#include "support/images.h"
#include "support/support.h"

namespace {

// The need of a stream told by the table of formats, and the format's name.
uint64_t Need(const std::string& bytes, std::string& kind) {
  const auto* head = reinterpret_cast<const uint8_t*>(bytes.data());
  const platform::Format* format = platform::Identify(head, bytes.size(), bytes.size());
  kind = format != nullptr ? std::string(format->name) : "";
  return format != nullptr ? platform::DecoderMemory(*format, head, bytes.size()) : 0;
}

TEST(StreamMemory, TheToolsStreamsTellTheirDictionaryOrWindow) {
  support::TempDir dir;
  support::Shell("cd '" + dir.path() + "' && seq 1 100000 >t && xz -k -c t >t.xz && xz -0 -c t " +
                 ">t0.xz && zstd -q t -o t.zst && cat t | zstd -q --long=28 -o t28.zst");
  struct Case {
    const char* file;
    const char* kind;
    uint64_t need;
  } cases[] = {
      {"t.xz", "xz", 8u << 20},
      {"t0.xz", "xz", 256u << 10},
      {"t28.zst", "zstd", 256u << 20},
  };
  for (const Case& c : cases) {
    std::string kind;
    EXPECT_EQ(Need(support::ReadFile(dir / c.file), kind), c.need) << c.file;
    EXPECT_EQ(kind, c.kind);
  }
  std::string kind;
  uint64_t zstd = Need(support::ReadFile(dir / "t.zst"), kind);
  EXPECT_GT(zstd, 0u);
  EXPECT_LE(zstd, platform::kMostDecoderMemory);
}

// An xz stream header and a first block header with the LZMA2 property
// byte `dictionary`.
std::string Xz(uint8_t dictionary, uint8_t flags = 0x00) {
  std::string h("\xFD\x37\x7A\x58\x5A\x00\x00\x04\xE6\xD6\xB4\x46", 12);
  h += std::string{'\x02', static_cast<char>(flags)};
  if (flags & 0x40) h += "\x85\x01";  // a compressed size of two bytes
  h += std::string{'\x21', '\x01', static_cast<char>(dictionary), '\0', '\0', '\0', '\0', '\0'};
  return h;
}

TEST(StreamMemory, HeadersThatAskTooMuchOrCannotTell) {
  struct Case {
    std::string head;
    uint64_t need;
  } cases[] = {
      {Xz(40), 0xFFFFFFFFull},      // 4 GiB
      {Xz(39), 3ull << 30},         // 3 GiB
      {Xz(37), 3ull << 29},         // 1.5 GiB
      {Xz(36), 1ull << 30},         // 1 GiB
      {Xz(41), 0},                  // no such dictionary
      {Xz(26, 0x40), 32ull << 20},  // after a compressed size
      {Xz(24).substr(0, 16), 0},    // cut in the filter
      {std::string("\xFD\x37\x7A\x58\x5A\x00\x00\x04\xE6\xD6\xB4\x46\x00", 13), 0},  // no block
      {std::string("\x28\xB5\x2F\xFD\x00\xAC", 6), 3ull << 30},  // a window of 2^31 and half
      {std::string("\x28\xB5\x2F\xFD\x00", 5), 0},               // cut before its window
      {std::string("\x1F\x8B\x08\x00", 4), 0},                   // gzip: small, fixed
  };
  for (const Case& c : cases) {
    std::string kind;
    EXPECT_EQ(Need(c.head, kind), c.need) << testing::PrintToString(c.head);
  }
}

}  // namespace

namespace {

// A disk given as a stream whose header asks for a 4 GiB dictionary is
// refused at start, naming what it would need, before any of it is decoded.
TEST(StreamMemory, AStreamThatAsksTooMuchIsRefusedAtStart) {
  support::TempDir dir;
  support::WriteFile(dir / "big.img.xz", Xz(40) + std::string(4096, '\0'));
  EXPECT_EQ(support::CheckDisk(dir / "big.img.xz"),
            "is a compressed stream (xz) whose decoder would need 4,096 MiB of memory, more than "
            "the 256 MiB it may take");
}

}  // namespace
