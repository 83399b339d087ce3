// What the decoders of a 7z archive need, read from its headers: archives
// made by 7zz with plain and compressed headers, dictionaries and PPMd
// memories small and large, headers damaged or encrypted; and the LZMA
// decoder that unpacks a compressed header, against xz's streams.
#include "disks/containers/seven_zip_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>

#include "disks/codecs/lzma.h"
#include "disks/containers/archive.h"
#include "disks/containers/stream_memory.h"
#include "platform/disks.h"
#include "platform/files.h"
#include "support/images.h"
#include "support/support.h"

namespace {

uint64_t NeedOf(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  return platform::SevenZipMemory(*platform::FileBytes(fd));
}

uint64_t Le64(const std::string& s, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

void PutLe32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

uint32_t Crc(const std::string& s, size_t at, size_t n) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(s.data() + at), static_cast<uInt>(n)));
}

struct SevenZip : ::testing::Test {
  support::TempDir dir;
  std::string image = support::MakeImage(dir / "disk.img", "360", {"echo hi >x; mcopy IMG x ::A"});

  // A 7z of the image and a few notes made by 7zz with `options` (the
  // notes, so that 7zz compresses the header where it is asked to).
  // `piped`, the image comes through a pipe, so that 7zz cannot fit the
  // dictionary to its size; the notes are added after.
  std::string Make(const std::string& name, const std::string& options, bool piped) {
    std::string archive = dir / name;
    std::string add = "cd '" + dir.path() + "' && 7zz a -bd -bso0 -bsp0 " + options + " " + name;
    support::Shell("(cd '" + dir.path() +
                   "' && for i in 1 2 3 4 5 6; do echo $i >NOTE$i.TXT; done)");
    support::Shell(piped ? "cat disk.img | (" + add + " -siDISK.IMG) && " + add + " NOTE*.TXT"
                         : add + " disk.img NOTE*.TXT");
    return archive;
  }
};

// Each archive's need as its headers tell it: the dictionary of LZMA2 or
// LZMA or the memory of PPMd, from a compressed header or a plain one (a
// dictionary 7zz fitted to the image holds all 360 KiB of it, more than the
// header's own coder asks); from a header that is encrypted, only what its
// own coder asks, not the PPMd memory it hides.
TEST_F(SevenZip, TheNeedOfTheToolsArchives) {
  struct Case {
    const char* name;
    const char* options;
    bool piped;
    uint64_t least, most;
  } cases[] = {
      {"normal.7z", "", false, 360u << 10, 1u << 20},
      {"plain.7z", "-mhc=off", false, 360u << 10, 1u << 20},
      {"big.7z", "-m0=lzma2:d=512m -mmt=1", true, 512u << 20, 512u << 20},
      {"lzma.7z", "-m0=lzma:d=64m", true, 64u << 20, 64u << 20},
      {"ppmd.7z", "-m0=PPMd:mem=1g -mhc=off", true, 1u << 30, 1u << 30},
      {"hidden.7z", "-m0=PPMd:mem=1g -mhe=on -psecret", true, 1, 1u << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t need = NeedOf(Make(c.name, c.options, c.piped));
    EXPECT_GE(need, c.least);
    EXPECT_LE(need, c.most);
  }
}

// A header that cannot be read tells nothing, and refuses no archive: cut
// short, placed past the file's end, or no header at all. One whose
// checksums or size do not hold is read as libarchive reads it, which
// takes the decoders' memory all the same: it tells its need.
TEST_F(SevenZip, ADamagedHeader) {
  std::string good = support::ReadFile(Make("big.7z", "-m0=PPMd:mem=1g", true));
  ASSERT_EQ(NeedOf(dir / "big.7z"), 1u << 30);
  size_t next = 32 + Le64(good, 12);
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    uint64_t need;
  } cases[] = {
      {"cut in its packed streams", [](std::string& b) { b.resize(40); }, 0},
      {"cut before its header", [&](std::string& b) { b.resize(next); }, 0},
      {"its place past the end",
       [](std::string& b) { PutLe32(b, 12, static_cast<uint32_t>(b.size())); }, 0},
      {"no header at its place", [&](std::string& b) { b[next] = 0x42; }, 0},
      {"its header's checksum", [](std::string& b) { b[28] ^= 1; }, 1u << 30},
      {"the start header's checksum", [](std::string& b) { b[8] ^= 1; }, 1u << 30},
      {"a size past the end", [](std::string& b) { b[27] = 0x20; }, 1u << 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = good;
    c.damage(bad);
    support::WriteFile(dir / "bad.7z", bad);
    EXPECT_EQ(NeedOf(dir / "bad.7z"), c.need);
  }
}

// The coder of a compressed header asks for its dictionary before the
// header it unpacks says anything: a header coder of 1 GiB is the need
// (its checksums made good, so that the archive is otherwise sound).
TEST_F(SevenZip, TheHeaderCodersOwnDictionaryCounts) {
  std::string bytes = support::ReadFile(Make("normal.7z", "", false));
  size_t next = 32 + Le64(bytes, 12), size = Le64(bytes, 20);
  // The LZMA coder's id and its 5 bytes of properties.
  size_t lzma = bytes.find(std::string("\x03\x01\x01\x05", 4), next);
  ASSERT_NE(lzma, std::string::npos);
  PutLe32(bytes, lzma + 5, 1u << 30);
  PutLe32(bytes, 28, Crc(bytes, next, size));
  PutLe32(bytes, 8, Crc(bytes, 12, 20));
  support::WriteFile(dir / "coder.7z", bytes);
  EXPECT_EQ(NeedOf(dir / "coder.7z"), 1u << 30);
}

// LZMA2's dictionary byte: 39 is 3 GiB, 40 the largest (4 GiB less a
// byte), and past 40 no dictionary at all, which tells nothing.
TEST_F(SevenZip, TheLargestLzma2Dictionaries) {
  std::string bytes = support::ReadFile(Make("lzma2.7z", "-m0=lzma2 -mhc=off", false));
  size_t next = 32 + Le64(bytes, 12);
  // The coder's flags (an id of one byte, with properties), its id and
  // one byte of properties.
  size_t coder = bytes.find(std::string("\x21\x21\x01", 3), next);
  ASSERT_NE(coder, std::string::npos);
  struct Case {
    uint8_t dictionary;
    uint64_t need;
  } cases[] = {{39, 3ull << 30}, {40, 0xFFFFFFFFull}, {41, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.dictionary});
    bytes[coder + 3] = static_cast<char>(c.dictionary);
    support::WriteFile(dir / "dictionary.7z", bytes);
    EXPECT_EQ(NeedOf(dir / "dictionary.7z"), c.need);
  }
}

// At start: an archive whose decoder would need more than the decoders may
// take is refused, naming its need; the others open and give their image.
TEST_F(SevenZip, AnArchiveThatAsksTooMuchIsRefusedAtStart) {
  EXPECT_EQ(support::CheckDisk(Make("big.7z", "-m0=lzma2:d=512m -mmt=1", true)),
            "is a compressed stream (7z) whose decoder would need 512 MiB of memory, more than "
            "the 256 MiB it may take");
  EXPECT_EQ(support::CheckDisk(Make("ppmd.7z", "-m0=PPMd:mem=1g -mhc=off", true)),
            "is a compressed stream (7z) whose decoder would need 1,024 MiB of memory, more than "
            "the 256 MiB it may take");
  for (auto [name, options] :
       {std::pair{"normal.7z", ""}, {"plain.7z", "-mhc=off"}, {"small.7z", "-m0=PPMd:mem=16m"}}) {
    SCOPED_TRACE(name);
    std::string archive = Make(name, options, false);
    EXPECT_EQ(support::CheckDisk(archive), "");
    std::vector<platform::ArchiveImage> images;
    std::vector<std::string> passed_over;
    ASSERT_EQ(support::Words(platform::OpenArchive(
                  archive, platform::FileBytes(::open(archive.c_str(), O_RDONLY | O_CLOEXEC)),
                  images, passed_over)),
              "");
    ASSERT_EQ(images.size(), 1u);
    std::string bytes(images[0].bytes->Size(), '\0');
    ASSERT_EQ(images[0].bytes->ReadAt(0, bytes.data(), bytes.size()), 0);
    EXPECT_EQ(bytes, support::ReadFile(image));
  }
}

std::vector<uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// xz's LZMA and LZMA2 streams of a text, of runs and of noise, with models
// of several sizes, come out as they went in; cut short, they fail or give
// what went in, never other bytes.
TEST(Lzma, DecodesXzsStreamsAndFailsCutOnes) {
  support::TempDir dir;
  support::Shell("(cd '" + dir.path() +
                 "' && seq 1 4000 >text && head -c 30000 /dev/zero >zeros && "
                 "head -c 3000 /dev/urandom >noise && cat text noise zeros text >mixed)");
  struct Case {
    const char* file;
    const char* options;
  } cases[] = {
      {"text", ""},
      {"zeros", ""},
      {"noise", ""},
      {"mixed", "lc=0,lp=2,pb=0"},
      {"mixed", "lc=4,lp=0,pb=4,dict=4KiB"},
      {"mixed", "lc=1,lp=3,pb=1,mf=hc3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.options);
    std::string plain = support::ReadFile(dir / c.file);
    std::string options = *c.options ? std::string("=") + c.options : "";
    support::Shell("(cd '" + dir.path() + "' && xz --format=lzma --lzma1" + options + " -c " +
                   c.file + " >a.lzma && xz --format=raw --lzma2" + options + " -c " + c.file +
                   " >a.raw)");
    std::vector<uint8_t> lzma = Bytes(support::ReadFile(dir / "a.lzma"));
    std::vector<uint8_t> lzma2 = Bytes(support::ReadFile(dir / "a.raw"));
    // An .lzma file: 5 bytes of properties, 8 of size, the data.
    auto one = [&](size_t n, std::vector<uint8_t>& out) {
      return platform::DecodeLzma(lzma.data(), 5, lzma.data() + 13, n, plain.size(), out);
    };
    auto two = [&](size_t n, std::vector<uint8_t>& out) {
      return platform::DecodeLzma2(lzma2.data(), n, plain.size(), out);
    };
    std::vector<uint8_t> out;
    ASSERT_TRUE(one(lzma.size() - 13, out));
    EXPECT_EQ(out, Bytes(plain));
    ASSERT_TRUE(two(lzma2.size(), out));
    EXPECT_EQ(out, Bytes(plain));
    EXPECT_FALSE(one((lzma.size() - 13) / 2, out));
    for (size_t n = 0; n < lzma2.size(); n += 1 + lzma2.size() / 41) {
      EXPECT_FALSE(two(n, out)) << n;
    }
    for (size_t n = 0; n < lzma.size() - 13; n += 1 + lzma.size() / 41) {
      EXPECT_TRUE(!one(n, out) || out == Bytes(plain)) << n;
    }
  }
}

}  // namespace
