#include "disks/containers/archive.h"

#include "disks/formats.h"

// Archives as disks: hand-made zips, each field the central-directory reader
// checks on each side of its bound, and what libarchive is handed; the
// archive's file opened once for all its entries; folders passed over in
// silence; and the start check with the drive opening each kind of archive
// once (vellimore under strace).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/numbers.h"
#include "disks/containers/stream_archive.h"
#include "disks/containers/zip_directory.h"
#include "platform/disks.h"
#include "platform/drives.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "support/images.h"
#include "support/support.h"

namespace {

// Fills the free room of a FAT image with one file of data: none of its
// blocks is zeros, which the spill keeps without room.
void FillFreeRoom(const std::string& image) {
  uint64_t free = support::Mdir(image, "::").free_bytes;
  support::Shell("yes '" + image + "' | head -c " + std::to_string(free) + " >'" + image +
                 ".fill' && mcopy -i '" + image + "' '" + image + ".fill' ::FILL.DAT");
}

// A zip written field by field, so that a case can make any field lie.
struct Member {
  std::string name;
  std::string contents;
  bool deflate = false;
  bool unfinished = false;  // deflated to a flush, without its last block
};
struct ZipOptions {
  // The sizes as ZIP64 markers, the real ones in an extra field.
  bool zip64_size = false, zip64_compressed = false;
  bool zip64_end = false;  // the end record's fields as ZIP64 markers, and a ZIP64 end record
  std::string comment;
  std::string local_extra;  // an extra field in the local headers only
};
struct Zip {
  std::string bytes;
  std::vector<size_t> local, central;  // where each member's headers begin
  size_t end = 0;                      // where the end record begins
};

void Put(std::string& s, uint64_t value, int n) {
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(value >> (8 * i)));
}
void Set(std::string& s, size_t at, uint64_t value, int n) {
  for (int i = 0; i < n; ++i) s[at + i] = static_cast<char>(value >> (8 * i));
}
uint32_t Le32At(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}
uint16_t Le16At(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

std::string Deflate(const std::string& data, bool unfinished = false) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, unfinished ? Z_FULL_FLUSH : Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Zip WriteZip(const std::vector<Member>& members, const ZipOptions& o = {}) {
  Zip zip;
  std::vector<std::string> centrals;
  for (const Member& m : members) {
    std::string data = m.deflate ? Deflate(m.contents, m.unfinished) : m.contents;
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(m.contents.data()), uInt(m.contents.size())));
    std::string extra;
    if (o.zip64_size || o.zip64_compressed) {
      Put(extra, 0x0001, 2);
      Put(extra, 8 * (o.zip64_size + o.zip64_compressed), 2);
      if (o.zip64_size) Put(extra, m.contents.size(), 8);
      if (o.zip64_compressed) Put(extra, data.size(), 8);
    }
    uint64_t csize = o.zip64_compressed ? 0xFFFFFFFF : data.size();
    uint64_t usize = o.zip64_size ? 0xFFFFFFFF : m.contents.size();
    auto common = [&](std::string& h) {
      Put(h, 45, 2);  // version needed
      Put(h, 0, 2);   // flags
      Put(h, m.deflate ? 8 : 0, 2);
      Put(h, 0, 4);  // time and date
      Put(h, crc, 4);
      Put(h, csize, 4);
      Put(h, usize, 4);
      Put(h, m.name.size(), 2);
      Put(h, extra.size(), 2);
    };
    zip.local.push_back(zip.bytes.size());
    Put(zip.bytes, 0x04034b50, 4);
    std::string central_extra = extra;
    extra += o.local_extra;
    common(zip.bytes);
    zip.bytes += m.name + extra;
    extra = central_extra;
    std::string c;
    Put(c, 0x02014b50, 4);
    Put(c, 0x031E, 2);  // made on Unix
    common(c);
    Put(c, 0, 2);  // comment
    Put(c, 0, 4);  // disk, internal attributes
    Put(c, m.name.ends_with('/') ? 0x41ED0010 : 0x81A40000, 4);
    Put(c, zip.local.back(), 4);
    c += m.name + extra;
    centrals.push_back(c);
    zip.bytes += data;
  }
  size_t cd_offset = zip.bytes.size();
  for (const std::string& c : centrals) {
    zip.central.push_back(zip.bytes.size());
    zip.bytes += c;
  }
  size_t cd_size = zip.bytes.size() - cd_offset;
  if (o.zip64_end) {
    size_t record = zip.bytes.size();
    Put(zip.bytes, 0x06064b50, 4);
    Put(zip.bytes, 44, 8);
    Put(zip.bytes, 45, 2);
    Put(zip.bytes, 45, 2);
    Put(zip.bytes, 0, 8);  // this disk, the directory's disk
    Put(zip.bytes, members.size(), 8);
    Put(zip.bytes, members.size(), 8);
    Put(zip.bytes, cd_size, 8);
    Put(zip.bytes, cd_offset, 8);
    Put(zip.bytes, 0x07064b50, 4);
    Put(zip.bytes, 0, 4);
    Put(zip.bytes, record, 8);
    Put(zip.bytes, 1, 4);
  }
  zip.end = zip.bytes.size();
  Put(zip.bytes, 0x06054b50, 4);
  Put(zip.bytes, 0, 4);  // this disk, the directory's disk
  Put(zip.bytes, o.zip64_end ? 0xFFFF : members.size(), 2);
  Put(zip.bytes, o.zip64_end ? 0xFFFF : members.size(), 2);
  Put(zip.bytes, o.zip64_end ? 0xFFFFFFFF : cd_size, 4);
  Put(zip.bytes, o.zip64_end ? 0xFFFFFFFF : cd_offset, 4);
  Put(zip.bytes, o.comment.size(), 2);
  zip.bytes += o.comment;
  return zip;
}

// What OpenArchive makes of an archive, and what the zip reader alone does.
struct Opened {
  std::string why;
  std::vector<std::string> images, passed_over;
  std::vector<std::string> contents;  // each image's bytes, read whole
  bool plain = false;                 // taken by the central-directory reader
};

std::unique_ptr<platform::DiskBytes> OpenFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return fd < 0 ? nullptr : platform::FileBytes(fd);
}

Opened OpenAs(const std::string& path) {
  Opened o;
  std::vector<platform::ZipEntry> entries;
  o.plain = platform::ReadZipDirectory(*OpenFile(path), entries);
  std::vector<platform::ArchiveImage> images;
  o.why = support::Words(platform::OpenArchive(path, OpenFile(path), images, o.passed_over));
  for (platform::ArchiveImage& image : images) {
    o.images.push_back(image.name);
    std::string bytes(image.bytes->Size(), '\0');
    if (image.bytes->ReadAt(0, bytes.data(), bytes.size()) != platform::kOk) bytes = "unreadable";
    o.contents.push_back(bytes);
  }
  return o;
}

class ZipTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixtures_ = new support::TempDir;
    for (const char* name : {"one", "two"}) {
      std::string img = *fixtures_ / (std::string(name) + ".img");
      support::MakeImage(img, "160", {std::string("echo x >x; mcopy IMG x ::") + name + ".TXT"});
      (name[0] == 'o' ? one_ : two_) = support::ReadFile(img);
    }
  }
  static void TearDownTestSuite() { delete fixtures_; }
  // A stored image, a deflated image, a folder and a text file.
  static std::vector<Member> Members() {
    return {{"DISK1.IMG", one_, false},
            {"sub/", "", false},
            {"sub/disk2.img", two_, true},
            {"README.TXT", "read me\n", true}};
  }
  std::string Write(const std::string& bytes) {
    std::string path = dir / "test.zip";
    support::WriteFile(path, bytes);
    return path;
  }
  static support::TempDir* fixtures_;
  static std::string one_, two_;
  support::TempDir dir;
};
support::TempDir* ZipTest::fixtures_ = nullptr;
std::string ZipTest::one_, ZipTest::two_;

constexpr size_t kLocalNameLength = 26, kCentralFlags = 8, kCentralCompressed = 20;
constexpr size_t kEndDisk = 4, kEndCount = 10, kEndSize = 12, kEndOffset = 16;

// Each case: a zip made to lie in one field, whether the central-directory
// reader takes it (else it goes to libarchive as it is), and what the
// archive is then: its images, or why it is refused.
TEST_F(ZipTest, EachFieldOnEachSideOfItsCheck) {
  struct Case {
    const char* what;
    ZipOptions options;
    std::function<void(Zip&)> lie;
    bool plain;
    std::vector<std::string> images;  // none: refused with `why`
    std::string why;
  };
  const std::vector<std::string> both = {"DISK1.IMG", "sub/disk2.img"};
  ZipOptions commented, zip64_sizes, zip64_size, zip64_compressed, zip64_end, local_extra;
  Put(local_extra.local_extra, 0x5455, 2);  // a time stamp, as zip writes in local headers
  Put(local_extra.local_extra, 5, 2);
  Put(local_extra.local_extra, 0x0100000001, 5);
  commented.comment.assign(65535, 'c');  // the longest
  zip64_sizes.zip64_size = zip64_sizes.zip64_compressed = true;
  zip64_size.zip64_size = true;
  zip64_compressed.zip64_compressed = true;
  zip64_end.zip64_end = true;
  auto no_lie = [](Zip&) {};
  Case cases[] = {
      {"stored and deflated entries", {}, no_lie, true, both, ""},
      {"the longest comment", commented, no_lie, true, both, ""},
      {"a local header with an extra field of its own", local_extra, no_lie, true, both, ""},
      {"a comment that hides the end record", commented, [](Zip& z) { z.bytes += "c"; }, false,
       both, ""},
      {"the encryption bit of an image",
       {},
       [](Zip& z) {
         Set(z.bytes, z.local[0] + 6, 1, 2);
         Set(z.bytes, z.central[0] + kCentralFlags, 1, 2);
       },
       true,
       {},
       "holds DISK1.IMG, which is encrypted"},
      {"the encryption bit of another file",
       {},
       [](Zip& z) {
         Set(z.bytes, z.local[3] + 6, 1, 2);
         Set(z.bytes, z.central[3] + kCentralFlags, 1, 2);
       },
       true,
       both,
       ""},
      {"another bit of the flags",
       {},
       [](Zip& z) { Set(z.bytes, z.central[0] + kCentralFlags, 2, 2); },
       true,
       both,
       ""},
      {"a multi-disk end record",
       {},
       [](Zip& z) { Set(z.bytes, z.end + kEndDisk, 1, 2); },
       false,
       both,
       ""},
      {"a multi-disk end record: the directory's disk",
       {},
       [](Zip& z) { Set(z.bytes, z.end + kEndDisk + 2, 1, 2); },
       false,
       both,
       ""},
      {"ZIP64 sizes", zip64_sizes, no_lie, false, both, ""},
      {"a ZIP64 size alone", zip64_size, no_lie, false, both, ""},
      {"a ZIP64 compressed size alone", zip64_compressed, no_lie, false, both, ""},
      {"a ZIP64 end record", zip64_end, no_lie, false, both, ""},
      {"a stored entry whose sizes differ",
       {},
       [](Zip& z) { Set(z.bytes, z.central[0] + kCentralCompressed, one_.size() - 1, 4); },
       true,
       {},
       "is a damaged archive: DISK1.IMG"},
      {"a local header whose name is one byte longer",
       {},
       [](Zip& z) { Set(z.bytes, z.local[0] + kLocalNameLength, 10, 2); },
       true,
       {},
       "holds DISK1.IMG, which is damaged: its CRC-32 is "},
      {"a local header whose name runs past the end",
       {},
       [](Zip& z) { Set(z.bytes, z.local[0] + kLocalNameLength, 0xFFFF, 2); },
       true,
       {},
       "is a damaged archive: DISK1.IMG"},
      {"a deflated entry's local header off by one",
       {},
       [](Zip& z) { Set(z.bytes, z.local[2] + kLocalNameLength, 14, 2); },
       true,
       {},
       "holds sub/disk2.img, which is damaged: its deflated data is damaged ("},
      {"a central directory cut short",
       {},
       [](Zip& z) { Set(z.bytes, z.end + kEndSize, z.end - z.central[0] - 1, 4); },
       false,
       {},
       "is a damaged archive: Damaged Zip archive"},
      {"one entry more than the directory holds",
       {},
       [](Zip& z) { Set(z.bytes, z.end + kEndCount, 5, 2); },
       false,
       both,
       ""},
      {"an entry without a name, the last in the directory",
       {},
       [](Zip& z) {
         Set(z.bytes, z.central[3] + 28, 0, 2);  // the name of README.TXT
         Set(z.bytes, z.end + kEndSize, z.end - z.central[0] - 10, 4);
         z.bytes.erase(z.end - 10, 10);
         z.end -= 10;
       },
       true,
       both,
       ""},
      {"one entry fewer",
       {},
       [](Zip& z) { Set(z.bytes, z.end + kEndCount, 3, 2); },
       true,
       both,
       ""},
      {"a directory one byte further on",
       {},
       [](Zip& z) { Set(z.bytes, z.end + kEndOffset, z.central[0] + 1, 4); },
       false,
       both,
       ""},
      {"a directory that runs to the end of the file",
       {},
       [](Zip& z) { Set(z.bytes, z.end + kEndSize, z.bytes.size() - z.central[0], 4); },
       true,
       both,
       ""},
      {"a directory past the end of the file",
       {},
       [](Zip& z) { Set(z.bytes, z.end + kEndOffset, z.end + 1, 4); },
       false,
       both,
       ""},
      {"a stored entry that runs past the end of the file",
       {},
       [](Zip& z) {
         Set(z.bytes, z.central[0] + kCentralCompressed, z.bytes.size(), 4);
         Set(z.bytes, z.central[0] + kCentralCompressed + 4, z.bytes.size(), 4);
       },
       true,
       {},
       "is a damaged archive: DISK1.IMG"},
      {"a stored entry that ends where the file ends",
       {},
       [](Zip& z) {
         size_t to_end = z.bytes.size() - z.local[0] - 30 - 9;
         Set(z.bytes, z.central[0] + kCentralCompressed, to_end, 4);
         Set(z.bytes, z.central[0] + kCentralCompressed + 4, to_end, 4);
       },
       true,
       {},
       "holds DISK1.IMG, which is damaged: its CRC-32 is "},
      {"a compressed size past the end of the file",
       {},
       [](Zip& z) { Set(z.bytes, z.central[2] + kCentralCompressed, z.bytes.size(), 4); },
       true,
       {},
       "is a damaged archive: sub/disk2.img"},
      {"a method of its own for another file",
       {},
       [](Zip& z) { Set(z.bytes, z.central[3] + 10, 12, 2); },
       true,
       both,
       ""},
      {"a method of its own for an image: the archive library reads the zip (by its local "
       "headers)",
       {},
       [](Zip& z) { Set(z.bytes, z.central[0] + 10, 12, 2); },
       true,
       both,
       ""},
      {"a central header without its signature",
       {},
       [](Zip& z) { Set(z.bytes, z.central[1], 0x02014b51, 4); },
       false,
       {},
       "is a damaged archive: Invalid central directory signature"},
      {"a local header without its signature",
       {},
       [](Zip& z) { Set(z.bytes, z.local[0], 0x04034b51, 4); },
       true,
       {},
       "is a damaged archive: DISK1.IMG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Zip zip = WriteZip(Members(), c.options);
    c.lie(zip);
    Opened o = OpenAs(Write(zip.bytes));
    EXPECT_EQ(o.plain, c.plain);
    EXPECT_EQ(o.images, c.images) << o.why;
    if (c.images.empty()) {
      EXPECT_EQ(o.why.rfind(c.why, 0), 0u) << o.why;
    } else {
      EXPECT_EQ(o.why, "");
      for (size_t i = 0; i < o.images.size(); ++i) {
        const std::string& want = o.images[i] == "DISK1.IMG" ? one_ : two_;
        EXPECT_EQ(o.contents[i].substr(0, want.size()), want) << o.images[i];
      }
    }
  }
}

// The end record's own bounds: a file too short to hold one, the smallest
// zip (an end record alone), and a signature in the last bytes that is not
// a whole record.
TEST_F(ZipTest, TheEndRecordsBounds) {
  std::string empty;
  Put(empty, 0x06054b50, 4);
  empty.resize(22, '\0');
  struct Case {
    const char* what;
    std::string bytes;
    bool plain;
    std::string why;
  } cases[] = {
      {"an end record alone", empty, true, "is an archive without a disk image in it"},
      {"one byte short of it", empty.substr(0, 21), false,
       "is an archive without a disk image in it"},
      {"two bytes short of it", empty.substr(0, 20), false,
       "is an archive without a disk image in it"},
      {"a signature 21 bytes from the end", std::string(1, '\0') + empty.substr(0, 21), false,
       "is an archive without a disk image in it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Opened o = OpenAs(Write(c.bytes));
    EXPECT_EQ(o.plain, c.plain);
    EXPECT_EQ(o.why, c.why);
  }
  // 0xFFFF entries is the ZIP64 marker, even where they are all there: a
  // ZIP64 archive goes to libarchive. One fewer is a plain zip.
  std::vector<Member> many(0xFFFE, {"e", "", false});
  for (size_t n : {0xFFFE, 0xFFFF}) {
    SCOPED_TRACE(n);
    many.resize(n, {"e", "", false});
    std::vector<platform::ZipEntry> entries;
    EXPECT_EQ(platform::ReadZipDirectory(*OpenFile(Write(WriteZip(many).bytes)), entries),
              n == 0xFFFE);
  }
}

// A central directory of 64 MiB is read, one of a byte more is not: a
// sparse file of 65 MiB whose end record says so (and that it has no
// entries).
TEST_F(ZipTest, TheDirectorysSizeOnEachSide) {
  for (uint64_t cd_size : {uint64_t{64} << 20, (uint64_t{64} << 20) + 1}) {
    SCOPED_TRACE(cd_size);
    std::string end;
    Put(end, 0x06054b50, 4);
    Put(end, 0, 8);  // the disks, no entries
    Put(end, cd_size, 4);
    Put(end, 0, 6);  // at the start, no comment
    std::string path = Write("");
    std::filesystem::resize_file(path, uint64_t{65} << 20);
    support::Patch(path, uint64_t{65} << 20, std::vector<uint8_t>(end.begin(), end.end()));
    std::vector<platform::ZipEntry> entries;
    EXPECT_EQ(platform::ReadZipDirectory(*OpenFile(path), entries), cd_size == uint64_t{64} << 20);
  }
}

// The limits against archive bombs, on each side: an entry of 64 MiB passes
// and one byte more is refused; a zip's entries, read as they are needed,
// have no limit on their total (17 such entries pass). Each entry only says
// it is that large: its first bytes, all that is unpacked of it, tell it is
// not an image. What is unpacked in one pass may be 1 GiB, or 16,384 times
// the packed bytes where that is more.
TEST_F(ZipTest, TheLimitsOnEachSide) {
  auto Claiming = [&](size_t count, uint64_t size) {
    std::vector<Member> members;
    for (size_t i = 0; i < count; ++i) {
      members.push_back({"zeros" + std::to_string(i), std::string(2000, '\0'), true});
    }
    Zip zip = WriteZip(members);
    for (size_t at : zip.central) Set(zip.bytes, at + 24, size, 4);
    return OpenAs(Write(zip.bytes)).why;
  };
  uint64_t most = platform::kLargestEntry;
  EXPECT_EQ(Claiming(16, most), "is an archive without a disk image in it");
  EXPECT_EQ(Claiming(17, most), "is an archive without a disk image in it");
  EXPECT_EQ(Claiming(1, most + 1), "holds zeros0, larger than 64 MiB unpacked");
  // A hard disk's image has a limit of its own, and counts only in the
  // whole's: 1 GiB of floppies beside 15 GiB of hard disks pass.
  using platform::EntryKind;
  static_assert(platform::kMostRatio == 16384);
  constexpr uint64_t kFour = (4ull << 30) / platform::kMostRatio;
  constexpr uint64_t kThirtyTwo = (32ull << 30) / platform::kMostRatio;
  struct Case {
    uint64_t size, total, hard_disks;
    EntryKind kind;
    std::string why;
    uint64_t packed = 0;
  } cases[] = {
      {platform::kLargestHardDisk, 0, platform::kLargestHardDisk, EntryKind::kHardDisk, ""},
      {platform::kLargestHardDisk + 1, 0, 0, EntryKind::kHardDisk,
       "holds e, larger than 8 GiB unpacked"},
      {platform::kLargestFluxFile + 1, 0, 0, EntryKind::kFlux,
       "holds e, larger than 512 MiB unpacked"},
      {1, platform::kLargestArchive, 15ull << 30, EntryKind::kHardDisk, ""},
      {1, platform::kLargestArchive, (15ull << 30) + 1, EntryKind::kHardDisk,
       "would need more than 16 GiB unpacked"},
      {1, platform::kLargestArchive, 0, EntryKind::kOther, ""},
      {1, platform::kLargestArchive + 1, 0, EntryKind::kOther,
       "would need more than 1 GiB unpacked"},
      // 16,384 times the packed bytes, where that is more than 1 GiB.
      {1, platform::kLargestArchive + 1, 0, EntryKind::kOther,
       "would need more than 1 GiB unpacked", platform::kLargestArchive / platform::kMostRatio},
      {1, (4ull << 30), 0, EntryKind::kOther, "", kFour},
      {1, (4ull << 30) + 1, 0, EntryKind::kOther,
       "would need more than 4,096 MiB unpacked, 16,384 times its packed bytes", kFour},
      {1, 1ull << 30, (31ull << 30), EntryKind::kHardDisk, "", kThirtyTwo},
      {1, 1ull << 30, (31ull << 30) + 1, EntryKind::kHardDisk,
       "would need more than 32,768 MiB unpacked, 16,384 times its packed bytes", kThirtyTwo},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        support::Words(platform::OverLimits("e", c.size, c.total, c.kind, c.hard_disks, c.packed)),
        c.why)
        << c.total << " of " << c.packed;
  }
}

// A zip entry read at its edges: its last byte, and one past it; a deflated
// stream cut short fails where its data ends, saying so.
TEST_F(ZipTest, AnEntryReadAtItsEdges) {
  Zip zip = WriteZip(Members());
  std::string path = Write(zip.bytes);
  std::shared_ptr<platform::DiskBytes> file = OpenFile(path);
  std::vector<platform::ZipEntry> entries;
  ASSERT_TRUE(platform::ReadZipDirectory(*file, entries));
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_TRUE(entries[1].directory);
  EXPECT_EQ(entries[1].name, "sub");
  for (size_t i : {0, 2}) {
    SCOPED_TRACE(entries[i].name);
    auto bytes = platform::OpenZipEntryBytes(file, entries[i]);
    ASSERT_NE(bytes, nullptr);
    const std::string& want = i == 0 ? one_ : two_;
    ASSERT_EQ(bytes->Size(), want.size());
    char c;
    ASSERT_EQ(bytes->ReadAt(want.size() - 1, &c, 1), platform::kOk);
    EXPECT_EQ(c, want.back());
    std::string why;
    EXPECT_EQ(bytes->ReadAt(want.size(), &c, 1, &why), platform::kDiskMedia);
    EXPECT_NE(why.find("is not in the archive's entry"), std::string::npos) << why;
    EXPECT_EQ(bytes->ReadAt(want.size(), &c, 0), platform::kOk);
  }
  platform::ZipEntry claims = entries[2];
  // An entry may be as large as a hard disk's image; what it holds sets its
  // own limit once its first bytes are read.
  claims.size = platform::kLargestHardDisk;
  EXPECT_NE(platform::OpenZipEntryBytes(file, claims), nullptr);
  claims.size = platform::kLargestHardDisk + 1;
  EXPECT_EQ(platform::OpenZipEntryBytes(file, claims), nullptr);
  platform::ZipEntry cut = entries[2];
  cut.compressed -= 8;  // its last bytes
  auto bytes = platform::OpenZipEntryBytes(file, cut);
  ASSERT_NE(bytes, nullptr);
  std::string all(two_.size(), '\0'), why;
  EXPECT_EQ(bytes->ReadAt(0, all.data(), all.size(), &why), platform::kDiskMedia);
  EXPECT_EQ(why.rfind("sector 0 is in an archive's entry that is damaged: its compressed data "
                      "ends early (it unpacks to ",
                      0),
            0u)
      << why;
  // Nothing of it is trusted, not even what it holds.
  EXPECT_EQ(bytes->ReadAt(0, all.data(), 512), platform::kDiskMedia);
}

// Entries whose sizes and reads end a byte past the 256 KiB in which an
// entry is checked and unpacked again: a stored entry checked in two reads
// of the file, and a deflated one read first to a byte past that, then on
// from there, which unpacks it again past its first bytes.
TEST_F(ZipTest, AnEntryReadAcrossTheChunksItIsCheckedIn) {
  constexpr size_t kChunk = 256 * 1024;
  auto pattern = [](size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919 + i / 251) & 0xFF);
    return s;
  };
  std::string stored = pattern(kChunk + 1), deflated = pattern(2 * kChunk + 100);
  std::string path =
      Write(WriteZip({{"STORED.IMG", stored, false}, {"DEFLATED.IMG", deflated, true}}).bytes);
  std::shared_ptr<platform::DiskBytes> file = OpenFile(path);
  std::vector<platform::ZipEntry> entries;
  ASSERT_TRUE(platform::ReadZipDirectory(*file, entries));
  ASSERT_EQ(entries.size(), 2u);
  for (size_t i : {0, 1}) {
    SCOPED_TRACE(entries[i].name);
    const std::string& want = i == 0 ? stored : deflated;
    auto bytes = platform::OpenZipEntryBytes(file, entries[i]);
    ASSERT_NE(bytes, nullptr);
    std::string got(want.size(), '\0'), why;
    ASSERT_EQ(bytes->ReadAt(0, got.data(), kChunk + 1, &why), platform::kOk) << why;
    ASSERT_EQ(bytes->ReadAt(kChunk + 1, got.data() + kChunk + 1, got.size() - kChunk - 1, &why),
              platform::kOk)
        << why;
    EXPECT_TRUE(got == want);
  }
}

// The descriptors of this process.
size_t OpenDescriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

// A zip's entries read through the one descriptor of its file, which stays
// open while an image needs it and closes with the last.
TEST_F(ZipTest, EveryEntryReadsFromOneDescriptor) {
  std::vector<Member> members = Members();
  members.push_back({"DISK3.IMG", one_, true});
  std::string path = Write(WriteZip(members).bytes);
  size_t before = OpenDescriptors();
  {
    std::vector<platform::ArchiveImage> images;
    std::vector<std::string> passed_over;
    ASSERT_EQ(support::Words(platform::OpenArchive(path, OpenFile(path), images, passed_over)), "");
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(passed_over, std::vector<std::string>{"README.TXT"});
    EXPECT_EQ(OpenDescriptors(), before + 1);
    images.erase(images.begin(), images.begin() + 2);
    EXPECT_EQ(OpenDescriptors(), before + 1);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

// A stream archive's images go into the spill given as they are unpacked,
// in the one pass: past its memory into its file, each whole.
class StreamArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string d = dir.path();
    for (const char* name : {"Disk1", "Disk2", "Disk10"}) {
      // A small root folder: with the data, no block of the image is zeros.
      images[name] = support::MakeImage(d + "/" + name + ".img", "-r 16 160",
                                        {std::string("echo x >x; mcopy IMG x ::") + name + ".TXT"});
      FillFreeRoom(images[name]);
    }
    support::Shell("mkdir '" + d + "/spill' && cd '" + d +
                   "' && tar cJf three.tar.xz Disk1.img Disk2.img Disk10.img");
  }
  // Opens the archive with a spill of `memory` bytes in the folder spill/.
  std::string Open(uint64_t memory, std::vector<platform::ArchiveImage>& found) {
    spill = std::make_shared<platform::Spill>(memory, dir / "spill", "TMPDIR");
    std::vector<std::string> passed_over;
    return support::Words(platform::OpenStreamArchive(
        dir / "three.tar.xz", *OpenFile(dir / "three.tar.xz"), spill, found, passed_over));
  }
  // The size of the spill's file, found among this process's descriptors.
  int64_t SpillFileSize() {
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
      struct stat st;
      if (!ec && target.rfind(dir / "spill/", 0) == 0 && ::stat(fd.path().c_str(), &st) == 0) {
        return st.st_size;
      }
    }
    return -1;
  }
  support::TempDir dir;
  std::map<std::string, std::string> images;
  std::shared_ptr<platform::Spill> spill;
};

TEST_F(StreamArchive, ImagesGoToTheSpillAsTheyAreUnpacked) {
  for (uint64_t memory : {uint64_t{0}, uint64_t{200} << 10, uint64_t{1} << 20}) {
    SCOPED_TRACE(memory);
    std::vector<platform::ArchiveImage> found;
    ASSERT_EQ(Open(memory, found), "");
    ASSERT_EQ(found.size(), 3u);
    uint64_t in_memory = 0;
    for (platform::ArchiveImage& image : found) {
      std::string want = support::ReadFile(images[image.name.substr(0, image.name.size() - 4)]);
      std::string got(image.bytes->Size(), '\0');
      ASSERT_EQ(image.bytes->ReadAt(0, got.data(), got.size()), platform::kOk);
      EXPECT_EQ(got, want) << image.name;
      in_memory += static_cast<platform::SpilledBytes&>(*image.bytes).InMemory();
    }
    uint64_t all = 3 * (160u << 10);
    EXPECT_EQ(in_memory, std::min(all, memory == 0 ? 0 : memory < all ? 160u << 10 : all));
    EXPECT_EQ(SpillFileSize(), in_memory == all ? -1 : static_cast<int64_t>(all - in_memory));
  }
}

// A write to the spill's file that fails refuses the archive, with the room
// its images need: the pass goes on to its end to count them.
TEST_F(StreamArchive, AWriteThatFailsRefusesTheArchive) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{200 << 10, 200 << 10};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    std::vector<platform::ArchiveImage> found;
    std::string why = Open(0, found);
    std::string want = "is an archive whose images need 480 KiB of room in the temporary folder " +
                       dir / "spill" + " (TMPDIR), where a write failed (File too large)";
    if (why != want) std::fprintf(stderr, "%s\n", why.c_str());
    _exit(why == want ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The programs run on archives: the catalogue in their place.
class ArchiveRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(work);
    for (const char* name : {"Disk1", "Disk2", "Disk10"}) {
      support::MakeImage(dir / (std::string(name) + ".img"), "160",
                         {std::string("echo x >x; mcopy IMG x ::") + name + ".TXT"});
    }
  }
  // The keys that catalogue `disks` disks, numbered from 1.
  static std::string Keys(int disks) {
    return "\nY\n\n\n0\n" + std::string(static_cast<size_t>(disks - 1), 'Y') + "N";
  }
  support::RunResult Catalogue(const std::vector<std::string>& args, int disks) {
    std::filesystem::remove(work + "/CAT.CAT");
    return support::Run(support::ProgramPath("VELLIMORE"), args, Keys(disks), work);
  }
  support::TempDir dir;
  std::string work = dir / "work";
};

// Sets an environment variable while the object lives.
class Environment {
 public:
  Environment(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) old_ = old;
    had_ = old != nullptr;
    ::setenv(name, value.c_str(), 1);
  }
  ~Environment() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// The opens of `path` in a trace, and those of any /proc/self/fd path.
int OpensOf(const std::string& trace, const std::string& path) {
  std::istringstream lines(support::ReadFile(trace));
  int n = 0;
  for (std::string line; std::getline(lines, line);) {
    bool open = line.find("open") != std::string::npos;
    if (open && (line.find('"' + path + '"') != std::string::npos ||
                 line.find("/proc/self/fd/") != std::string::npos)) {
      ++n;
    }
  }
  return n;
}

// A stream archive is opened once: the start check unpacks its images into
// the spill, where the drive reads them. A zip is opened by the start check
// once for all its images, and again by each of its disks when it goes in,
// which lets it go when the next is in.
TEST_F(ArchiveRun, EachKindOfArchiveIsOpenedOnceAtStart) {
  std::string d = dir.path();
  support::Shell("cd '" + d + "' && xz -kc Disk1.img >one.img.xz && " +
                 "zip -q three.zip Disk1.img Disk2.img Disk10.img && " +
                 "tar cJf three.tar.xz Disk1.img Disk2.img Disk10.img && " +
                 "7zz a -bd -bso0 three.7z Disk1.img Disk2.img Disk10.img");
  Environment no_leak_check("ASAN_OPTIONS", "detect_leaks=0");  // LeakSanitizer shuns ptrace
  struct Case {
    const char* archive;
    int disks;
  } cases[] = {{"three.zip", 3}, {"three.tar.xz", 3}, {"three.7z", 3}, {"one.img.xz", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    std::string archive = d + "/" + c.archive, trace = d + "/trace.txt";
    std::filesystem::remove(work + "/CAT.CAT");
    support::RunResult r = support::Run("/usr/bin/strace",
                                        {"-f", "-e", "trace=open,openat,openat2", "-o", trace,
                                         support::ProgramPath("VELLIMORE"), archive},
                                        Keys(c.disks), work);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string cat = support::ReadFile(work + "/CAT.CAT");
    for (int disk = 1; disk <= c.disks; ++disk) {
      const char* names[] = {"DISK1   .TXT", "DISK2   .TXT", "DISK10  .TXT"};
      EXPECT_NE(cat.find(std::string(names[disk - 1]) + "\\    " + std::to_string(disk)),
                std::string::npos)
          << cat;
    }
    bool zip = std::string(c.archive).ends_with(".zip");
    EXPECT_EQ(OpensOf(trace, archive), zip ? 1 + c.disks : 1);
  }
}

// Folders in a tar (its "./" too) and in a zip made with zip -r are passed
// over in silence; a file that is not an image is named.
TEST_F(ArchiveRun, FoldersArePassedOverInSilence) {
  std::string d = dir.path();
  support::Shell("cd '" + d + "' && mkdir -p set/inner/deeper && cp Disk1.img set/ && " +
                 "cp Disk2.img set/inner/ && echo text >set/inner/NOTES.TXT && " +
                 "tar -C set -cJf set.tar.xz . && (cd set && zip -qr ../set.zip .)");
  for (const char* archive : {"set.tar.xz", "set.zip"}) {
    SCOPED_TRACE(archive);
    support::RunResult r = Catalogue({d + "/" + archive}, 2);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string note = r.err.substr(0, r.err.find('\n'));
    EXPECT_EQ(note.substr(note.find("disk image:")),
              "disk image: " + std::string(archive[4] == 't' ? "./" : "") + "inner/NOTES.TXT")
        << r.err;
  }
}

// A temporary folder that cannot take the images past the spill's memory is
// a refusal at start that names the folder and the room needed, for a
// stream archive's images; an archive within memory, a zip of raw images or
// a zip of sector images needs no temporary folder.
TEST_F(ArchiveRun, ATemporaryFolderThatCannotTakeTheImages) {
  std::string d = dir.path();
  support::MakeImage(d + "/big.img", "-F 16 40960", {"echo x >x; mcopy IMG x ::BIG.TXT"});
  FillFreeRoom(d + "/big.img");
  support::Shell("cd '" + d + "' && tar cJf big.tar.xz big.img && tar cJf small.tar.xz Disk1.img" +
                 " && zip -q big.zip big.img");
  Environment tmpdir("TMPDIR", d + "/none");
  support::RunResult r = Catalogue({d + "/big.tar.xz"}, 1);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "vellimore: disk '" + d +
                       "/big.tar.xz' is an archive whose images need 8 MiB of room in the "
                       "temporary folder " +
                       d + "/none (TMPDIR), which does not exist\n");
  // Sector images decoded from a zip are decoded one disk at a time, each
  // let go once the next is in: 25 of them, more than memory takes
  // together, need no temporary folder.
  std::string floppy =
      support::MakeImage(d + "/floppy.img", "1440", {"echo x >x; mcopy IMG x ::F.TXT"});
  FillFreeRoom(floppy);
  std::string imd = support::Dsktrans(floppy, "imd", d + "/floppy.imd");
  support::Shell("cd '" + d + "' && mkdir imds && for i in $(seq 1 25); do cp floppy.imd " +
                 "imds/disk$i.imd; done && zip -qr imds.zip imds");
  support::RunResult sectors = Catalogue({d + "/imds.zip"}, 25);
  EXPECT_EQ(sectors.status, 0) << sectors.err;
  EXPECT_NE(sectors.err.find("disk 25: " + d + "/imds.zip: imds/disk25.imd"), std::string::npos)
      << sectors.err;
  for (const char* fits : {"small.tar.xz", "big.zip"}) {
    SCOPED_TRACE(fits);
    support::RunResult ok = Catalogue({d + "/" + fits}, 1);
    EXPECT_EQ(ok.status, 0) << ok.err;
  }
}

// A zipped hard disk is unpacked into the spill as the start check reads
// it: one whose partition begins past the spill's memory, after 38 MiB that
// are not zeros, is refused at start where the temporary folder cannot take
// them, and read where it can.
TEST_F(ArchiveRun, AZippedHardDiskIsKeptInTheSpillAtStart) {
  std::string d = dir.path();
  support::Shell(
      "cd '" + d + "' && truncate -s 60M hd.img && printf 'label: dos\\nstart=81920, " +
      "type=6\\n' | sfdisk -q hd.img && mkfs.fat -F 16 -C part.img 16384 >/dev/null && " +
      "echo x >x && mcopy -i part.img x ::X.TXT && dd if=part.img of=hd.img bs=512 " +
      "seek=81920 conv=notrunc status=none && (yes x | head -c 38M) | dd of=hd.img " +
      "bs=1M seek=1 conv=notrunc status=none && zip -q hd.zip hd.img");
  support::RunResult ok = Catalogue({d + "/hd.zip"}, 1);
  EXPECT_EQ(ok.status, 0) << ok.err;
  Environment tmpdir("TMPDIR", d + "/none");
  support::RunResult r = Catalogue({d + "/hd.zip"}, 1);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("vellimore: disk '" + d + "/hd.zip' is an archive whose images need ", 0),
            0u)
      << r.err;
}

}  // namespace

namespace {

// A Deflate64 entry of a zip is read as a deflated one is: the same image,
// the same refusal when it is encrypted, and where its data is cut short
// every read fails with the inflater's own reason.
TEST_F(ArchiveRun, Deflate64EntriesReadAsDeflatedOnes) {
  std::string d = dir.path(), img = d + "/Disk1.img";
  std::string raw = support::ReadFile(img);
  struct Method {
    const char* option;
    uint16_t number;
  } methods[] = {{"Deflate", 8}, {"Deflate64", 9}};
  for (const Method& m : methods) {
    SCOPED_TRACE(m.option);
    std::string zip = d + "/" + m.option + ".zip", locked = d + "/locked-" + m.option + ".zip";
    support::Shell("cd '" + d + "' && 7zz a -bd -bso0 -tzip -mm=" + m.option + " '" + zip +
                   "' Disk1.img && 7zz a -bd -bso0 -tzip -mm=" + m.option + " -psecret '" + locked +
                   "' Disk1.img && unzip -tq '" + zip + "' >/dev/null");
    Opened o = OpenAs(zip);
    EXPECT_TRUE(o.plain);
    ASSERT_EQ(o.images, std::vector<std::string>{"Disk1.img"}) << o.why;
    EXPECT_TRUE(o.contents[0] == raw);
    Opened e = OpenAs(locked);
    EXPECT_EQ(e.why, "holds Disk1.img, which is encrypted");

    std::shared_ptr<platform::DiskBytes> file = OpenFile(zip);
    std::vector<platform::ZipEntry> entries;
    ASSERT_TRUE(platform::ReadZipDirectory(*file, entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].method, m.number);
    platform::ZipEntry cut = entries[0];
    cut.compressed -= 8;  // its last bytes
    auto bytes = platform::OpenZipEntryBytes(file, cut);
    ASSERT_NE(bytes, nullptr);
    std::string all(raw.size(), '\0'), why;
    EXPECT_EQ(bytes->ReadAt(0, all.data(), all.size(), &why), platform::kDiskMedia);
    EXPECT_NE(why.find(m.number == 8 ? "is in an archive's entry that is damaged: its compressed "
                                       "data ends early (it unpacks to "
                                     : "is in an archive's entry that is damaged: the compressed "
                                       "data ends early, after "),
              std::string::npos)
        << why;
    EXPECT_EQ(bytes->ReadAt(0, all.data(), 512), platform::kDiskMedia);
  }
}

// Every zip entry is checked whole against its CRC-32 and its sizes before
// a byte of it is trusted, whatever its method, with `unzip -t` as the
// witness of each damage: one byte of a stored image's root directory
// flipped (which would otherwise be catalogued as a name that is not its
// own), a CRC-32 that is not the entry's, and sizes a byte and a sector
// short or long. A floppy's deflated entry is inflated whole at once, a
// larger one (a hard disk's image) as it streams: both are checked. The
// start refuses the zip naming the entry and the reason.
TEST_F(ArchiveRun, EveryZipEntryIsCheckedWhateverItsMethod) {
  std::string d = dir.path();
  support::MakeImage(d + "/Disk.img", "360", {"echo read me >x; mcopy IMG x ::README"});
  support::MakeImage(d + "/Large.img", "5120", {"echo read me >x; mcopy IMG x ::README"});
  struct Method {
    const char* what;
    std::string image;
    std::string make;  // writes zip.zip from the image
  } methods[] = {
      {"stored", "Disk.img", "zip -q -0 zip.zip Disk.img"},
      {"deflated", "Disk.img", "zip -q -9 zip.zip Disk.img"},
      {"deflated, larger than a floppy", "Large.img", "zip -q -9 zip.zip Large.img"},
      {"Deflate64", "Disk.img", "7zz a -bd -bso0 -tzip -mm=Deflate64 zip.zip Disk.img"},
  };
  constexpr size_t kLocalCrc = 14, kCentralCrc = 16;
  std::string raw;
  struct Damage {
    const char* what;
    // The zip's bytes, its local and central header: patched in place.
    std::function<void(std::string&, size_t, size_t)> patch;
    std::string why;                    // the refusal after "holds Disk.img, which is damaged: "
    bool stored = true, packed = true;  // the methods it applies to
  };
  auto crc_of = [](const std::string& zip, size_t central) { return Le32At(zip, central + 16); };
  std::vector<Damage> damages = {
      {"a byte of the root directory flipped",
       [&](std::string& zip, size_t, size_t) {
         size_t at = zip.find("README     ");
         ASSERT_NE(at, std::string::npos);
         zip[at] = 'X';
       },
       "its CRC-32 is ", true, false},
      {"a CRC-32 that is not the entry's",
       [&](std::string& zip, size_t local, size_t central) {
         uint32_t crc = crc_of(zip, central) ^ 0x00000100;
         Set(zip, local + kLocalCrc, crc, 4);
         Set(zip, central + kCentralCrc, crc, 4);
       },
       "its CRC-32 is "},
  };
  // The sizes: a stored entry's both (its data then ends early), a packed
  // one's unpacked size alone.
  for (int64_t by : {-512, -1, 1, 512}) {
    auto patch = [&raw, by](std::string& zip, size_t local, size_t central) {
      bool stored = Le16At(zip, central + 10) == 0;
      for (size_t at : {local + kLocalCrc + 4, central + kCentralCrc + 4}) {
        if (stored) Set(zip, at, raw.size() + by, 4);
        Set(zip, at + 4, raw.size() + by, 4);
      }
    };
    static const char* const kWhat[] = {"sizes a sector short", "sizes a byte short",
                                        "sizes a byte long", "sizes a sector long"};
    damages.push_back({kWhat[by == -512 ? 0
                             : by == -1 ? 1
                             : by == 1  ? 2
                                        : 3],
                       patch, "", by < 0, true});
  }
  for (const Method& m : methods) {
    SCOPED_TRACE(m.what);
    raw = support::ReadFile(d + "/" + m.image);
    std::filesystem::remove(d + "/zip.zip");
    support::Shell("cd '" + d + "' && " + m.make + " && unzip -tq zip.zip >/dev/null");
    Opened good = OpenAs(d + "/zip.zip");
    ASSERT_EQ(good.images, std::vector<std::string>{m.image}) << good.why;
    EXPECT_TRUE(good.contents[0] == raw);
    std::string bytes = support::ReadFile(d + "/zip.zip");
    size_t central = bytes.rfind(std::string("PK\1\2", 4));
    ASSERT_NE(central, std::string::npos);
    bool stored = Le16At(bytes, central + 10) == 0;
    for (const Damage& damage : damages) {
      if (!(stored ? damage.stored : damage.packed)) continue;
      SCOPED_TRACE(damage.what);
      std::string zip = bytes;
      damage.patch(zip, 0, central);
      std::string path = d + "/damaged.zip";
      support::WriteFile(path, zip);
      // unzip -t finds each but a packed entry's sizes, which it does not
      // check (the end of the compressed data and the CRC-32 are its test).
      int witness = std::system(("unzip -tq '" + path + "' >/dev/null 2>&1").c_str());
      EXPECT_EQ(witness != 0, stored || !damage.why.empty()) << "unzip -t: " << witness;
      Opened o = OpenAs(path);
      EXPECT_TRUE(o.images.empty());
      std::string want = "holds " + m.image + ", which is damaged: " + damage.why;
      EXPECT_EQ(o.why.rfind(want, 0), 0u) << o.why;
      if (damage.why.empty() && !stored) {
        // The sizes of a packed entry: the words of the inflater, or those of
        // the sizes themselves.
        EXPECT_TRUE(o.why.find("unpacks to") != std::string::npos ||
                    o.why.find(" past the ") != std::string::npos ||
                    o.why.find("ends after ") != std::string::npos)
            << o.why;
      }
    }
  }
  // The flipped byte, which a catalogue would show as XEADME: refused at start.
  std::filesystem::remove(d + "/zip.zip");
  support::Shell("cd '" + d + "' && zip -q -0 zip.zip Disk.img");
  std::string zip = support::ReadFile(d + "/zip.zip");
  zip[zip.find("README     ")] = 'X';
  support::WriteFile(d + "/zip.zip", zip);
  support::RunResult r = Catalogue({d + "/zip.zip"}, 1);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("holds Disk.img, which is damaged: its CRC-32 is "), std::string::npos)
      << r.err;
}

// An entry's CRC-32 over runs of zero blocks (4 KiB) of every length to 7,
// each between blocks whose one byte is their first or their last, and a
// short tail: the entry holds, stored and deflated, as unzip -t says; a byte
// set anywhere in a run or in the tail is damage.
TEST_F(ZipTest, TheCrcOfZeroRunsAndTheBlocksBetweenThem) {
  constexpr size_t kBlock = 4096;
  std::string image;
  std::vector<size_t> in_runs;  // a place in each run of zeros
  for (size_t run = 1; run <= 7; ++run) {
    std::string edge(kBlock, '\0');
    edge[run % 2 == 0 ? 0 : kBlock - 1] = static_cast<char>(run);
    image += edge;
    in_runs.push_back(image.size() + run * kBlock / 2 + 3);
    image += std::string(run * kBlock, '\0');
  }
  image += std::string(kBlock - 1, '\0');
  image += std::string(300, '\0') + "end";
  for (bool deflate : {false, true}) {
    SCOPED_TRACE(deflate ? "deflated" : "stored");
    std::string path = Write(WriteZip({{"ZEROS.IMG", image, deflate}}).bytes);
    EXPECT_EQ(std::system(("unzip -tq '" + path + "' >/dev/null 2>&1").c_str()), 0);
    Opened good = OpenAs(path);
    EXPECT_EQ(good.why, "");
    ASSERT_EQ(good.images, std::vector<std::string>{"ZEROS.IMG"});
    EXPECT_TRUE(good.contents[0] == image);
    std::vector<size_t> flips = in_runs;
    flips.push_back(image.size() - 200);
    for (size_t at : flips) {
      SCOPED_TRACE(at);
      std::string damaged = image;
      damaged[at] = '\x01';
      Zip zip = WriteZip({{"ZEROS.IMG", damaged, deflate}});
      // The CRC-32 of the undamaged image.
      Zip right = WriteZip({{"ZEROS.IMG", image, deflate}});
      Set(zip.bytes, zip.local[0] + 14, Le32At(right.bytes, right.central[0] + 16), 4);
      Set(zip.bytes, zip.central[0] + 16, Le32At(right.bytes, right.central[0] + 16), 4);
      Opened o = OpenAs(Write(zip.bytes));
      EXPECT_EQ(o.why.rfind("holds ZEROS.IMG, which is damaged: its CRC-32 is ", 0), 0u) << o.why;
    }
  }
}

// A deflated entry whose data holds every byte but never ends (cut after a
// flush, before its last block): damage, whichever inflater reads it.
TEST_F(ZipTest, ADeflatedEntryThatNeverEndsIsDamaged) {
  Zip zip = WriteZip({{"DISK1.IMG", one_, true, true}});
  std::string path = Write(zip.bytes);
  int witness = std::system(("unzip -tq '" + path + "' >/dev/null 2>&1").c_str());
  EXPECT_NE(witness, 0);
  Opened o = OpenAs(path);
  EXPECT_TRUE(o.images.empty());
  EXPECT_EQ(o.why, "holds DISK1.IMG, which is damaged: its compressed data ends early, after all " +
                       platform::Thousands(one_.size()) + " of its bytes");
}

// The streams' own checks: gzip's CRC-32 and size, which zlib compares here
// (libarchive's gzip reader does not), and, as libarchive verifies them
// while it unpacks, bzip2's stream CRC, xz's check, zstd's checksum, a 7z's
// CRC of its file, and the CRC-32 of a zip entry that the library reads
// (one packed by bzip2); the last two are the library's warnings, taken as
// damage. Each made by its tool and damaged in its
// check alone, with the tool's own test as the witness.
TEST_F(ArchiveRun, TheStreamsOwnChecksHold) {
  std::string d = dir.path();
  std::string img = d + "/Disk1.img";
  struct Case {
    const char* file;
    std::string make;  // writes `file` from Disk1.img
    std::string test;  // the tool's own test of it
    // Where the check lies, from the file's bytes.
    std::function<size_t(const std::string&)> check;
  } cases[] = {
      {"d.img.gz", "gzip -kc Disk1.img >d.img.gz", "gzip -t d.img.gz",
       [](const std::string& f) { return f.size() - 8; }},
      {"size.img.gz", "gzip -kc Disk1.img >size.img.gz", "gzip -t size.img.gz",
       [](const std::string& f) { return f.size() - 4; }},
      {"d.tar.gz", "tar czf d.tar.gz Disk1.img", "gzip -t d.tar.gz",
       [](const std::string& f) { return f.size() - 8; }},
      {"d.img.bz2", "bzip2 -kc Disk1.img >d.img.bz2", "bzip2 -t d.img.bz2",
       [](const std::string& f) { return f.size() - 3; }},
      {"d.img.xz", "xz -kc -C crc64 Disk1.img >d.img.xz", "xz -t d.img.xz",
       [](const std::string& f) {
         // The block's check lies just before the index, which the footer sizes.
         uint32_t backward = Le32At(f, f.size() - 8);
         return f.size() - 12 - (backward + 1) * 4 - 1;
       }},
      {"d.img.zst", "zstd -q --check Disk1.img -o d.img.zst", "zstd -qt d.img.zst",
       [](const std::string& f) { return f.size() - 1; }},
      {"d.7z", "7zz a -bd -bso0 -m0=copy d.7z Disk1.img", "7zz t -bd -bso0 d.7z",
       [](const std::string& f) { return f.find("DISK1   TXT"); }},
      {"d.zip", "zip -q -Z bzip2 d.zip Disk1.img", "unzip -tq d.zip",
       [](const std::string&) { return size_t{14}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    support::Shell("cd '" + d + "' && " + c.make + " && " + c.test + " >/dev/null 2>&1");
    std::string path = d + "/" + c.file;
    Opened good = OpenAs(path);
    ASSERT_EQ(good.images.size(), 1u) << good.why;
    std::string bytes = support::ReadFile(path);
    bytes[c.check(bytes)] ^= 0x01;
    support::WriteFile(path, bytes);
    int witness = std::system(("cd '" + d + "' && " + c.test + " >/dev/null 2>&1").c_str());
    EXPECT_NE(witness, 0);
    Opened o = OpenAs(path);
    EXPECT_TRUE(o.images.empty());
    EXPECT_EQ(o.why.rfind("is a damaged archive: ", 0), 0u) << o.why;
  }
  // gzip's words for each, and members one after another read as one
  // stream, whatever follows the last.
  support::Shell("(cd '" + d +
                 "' && head -c 100000 Disk1.img | gzip >two.img.gz && tail -c +100001 " +
                 "Disk1.img | gzip >>two.img.gz && printf '\\0\\0\\0' >>two.img.gz && " +
                 "gzip -kc Disk1.img | head -c 200 >cut.img.gz)");
  ASSERT_EQ(std::filesystem::file_size(d + "/cut.img.gz"), 200u);
  Opened two = OpenAs(d + "/two.img.gz");
  ASSERT_EQ(two.images, std::vector<std::string>{"two.img"}) << two.why;
  EXPECT_TRUE(two.contents[0] == support::ReadFile(img));
  EXPECT_EQ(OpenAs(d + "/d.img.gz").why,
            "is a damaged archive: its gzip data is damaged (incorrect data check)");
  EXPECT_EQ(OpenAs(d + "/size.img.gz").why,
            "is a damaged archive: its gzip data is damaged (incorrect length check)");
  std::string cut = OpenAs(d + "/cut.img.gz").why;
  EXPECT_EQ(cut.rfind("is a damaged archive: its gzip data ends early, after ", 0), 0u) << cut;
}

// Archives inside archives, made with zip, tar and 7zz: each inner archive's
// images in its place among its neighbours, in natural order at each level,
// named by the path through the archives, each listed as mdir lists its raw
// image; three levels and no more; a refusal inside names the path; the
// limits count the whole tree.
class NestedArchives : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"Disk1", "Disk2", "Disk10", "Solo"}) {
      raw[name] = support::MakeImage(dir / (std::string(name) + ".img"), "160",
                                     {"mmd IMG ::" + std::string(name),
                                      "echo x >x; mcopy IMG x ::" + std::string(name) + ".TXT"});
    }
    support::WriteFile(dir / "README.TXT", "read me\n");
    Make("zip -q docs.zip README.TXT");
  }
  // Runs `command` in the fixtures' folder.
  void Make(const std::string& command) { support::Shell("cd '" + dir.path() + "' && " + command); }
  std::string Expand(const std::string& archive, std::vector<platform::DiskRef>& disks,
                     std::vector<std::string>& notes) {
    return support::ExpandDisk(dir / archive, disks, notes);
  }
  support::TempDir dir;
  std::map<std::string, std::string> raw;  // the raw images by name
};

TEST_F(NestedArchives, EachInnerArchivesImagesTakeItsPlace) {
  // set10 holds Disk10, Disk2 and README.TXT; set2 holds Disk1; set3.img is
  // Solo, beside them in the outer archive with docs.zip, which holds no
  // image.
  struct Case {
    const char* what;
    std::string make;  // makes outer.*
    std::string outer;
    std::string set10, set2;  // the inner archives' names
  } cases[] = {
      {"a zip of stored zips",
       "zip -q set10.zip Disk10.img Disk2.img README.TXT && zip -q set2.zip Disk1.img && "
       "cp Solo.img set3.img && zip -q outer.zip set10.zip set2.zip set3.img docs.zip",
       "outer.zip", "set10.zip", "set2.zip"},
      {"a zip of deflated zips",
       "zip -q set10.zip Disk10.img Disk2.img README.TXT && zip -q set2.zip Disk1.img && "
       "cp Solo.img set3.img && zip -q -n .none outer.zip set10.zip set2.zip set3.img docs.zip && "
       "unzip -v outer.zip | grep -c 'Defl.*set.*[.]zip$' | grep -qx 2",
       "outer.zip", "set10.zip", "set2.zip"},
      {"a zip of zips packed with Deflate64",
       "zip -q -0 set10.zip Disk10.img Disk2.img README.TXT && zip -q -0 set2.zip Disk1.img && "
       "cp Solo.img set3.img && 7zz a -bd -bso0 -tzip -mm=Deflate64 outer.zip set10.zip set2.zip "
       "set3.img docs.zip && unzip -v outer.zip | grep -c 'Def64.*set.*[.]zip$' | grep -qx 2",
       "outer.zip", "set10.zip", "set2.zip"},
      {"a zip holding a .tar.xz and a .7z",
       "tar cJf set10.tar.xz Disk10.img Disk2.img README.TXT && "
       "7zz a -bd -bso0 set2.7z Disk1.img && cp Solo.img set3.img && "
       "zip -q outer.zip set10.tar.xz set2.7z set3.img docs.zip",
       "outer.zip", "set10.tar.xz", "set2.7z"},
      {"a .tar.xz holding zips",
       "zip -q set10.zip Disk10.img Disk2.img README.TXT && zip -q set2.zip Disk1.img && "
       "cp Solo.img set3.img && tar cJf outer.tar.xz set10.zip set2.zip set3.img docs.zip",
       "outer.tar.xz", "set10.zip", "set2.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make(c.make);
    std::vector<platform::DiskRef> disks;
    std::vector<std::string> notes;
    ASSERT_EQ(Expand(c.outer, disks, notes), "");
    std::vector<std::string> shown, want = {c.set2 + ": Disk1.img", "set3.img",
                                            c.set10 + ": Disk2.img", c.set10 + ": Disk10.img"};
    for (const platform::DiskRef& disk : disks) shown.push_back(disk.Shown());
    for (std::string& w : want) w = dir / c.outer + ": " + w;
    EXPECT_EQ(shown, want);
    EXPECT_EQ(notes, std::vector<std::string>{
                         "in '" + dir / c.outer +
                         "', passed over what is not a disk image: docs.zip (an archive without a "
                         "disk image in it), " +
                         c.set10 + ": README.TXT"});
    platform::Drives drives;
    drives.SetExpandedDisks(std::move(disks));
    for (const char* image : {"Disk1", "Solo", "Disk2", "Disk10"}) {
      SCOPED_TRACE(image);
      support::MdirListing mdir = support::Mdir(raw[image], "::");
      std::vector<platform::DirEntry> found;
      ASSERT_EQ(drives.Search("B:\\*.*", platform::attribute::kDirectory, found), 0);
      std::vector<std::string> ours;
      for (const auto& f : found) {
        bool folder = (f.attributes & platform::attribute::kDirectory) != 0;
        ours.push_back(platform::FullName(f) + (folder ? "/" : ""));
      }
      EXPECT_EQ(ours, mdir.entries);
      drives.NextDisk();
    }
    Make("rm -f outer.* set10.* set2.* set3.img");
  }
}

// The outer archive is the first level: an image three archives down is a
// disk, an archive a fourth level down refuses the set at start, naming the
// path to it (were it passed over, the disks after it would take its
// numbers).
TEST_F(NestedArchives, ThreeLevelsAndNoMore) {
  Make(
      "tar cJf l3.tar.xz Disk1.img && zip -q l2.zip l3.tar.xz && zip -q l1.zip l2.zip && "
      "zip -q l0.zip l1.zip");
  std::vector<platform::DiskRef> disks;
  std::vector<std::string> notes;
  ASSERT_EQ(Expand("l1.zip", disks, notes), "");
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_EQ(disks[0].Shown(), dir / "l1.zip" + ": l2.zip: l3.tar.xz: Disk1.img");
  // Found again by that path when its sectors are checked.
  std::vector<std::string> unreadable;
  platform::DiskFailure failure;
  EXPECT_TRUE(platform::UnreadableSectors(disks[0], unreadable, failure));
  EXPECT_EQ(support::Words(failure), "");
  EXPECT_EQ(unreadable, std::vector<std::string>{});
  EXPECT_EQ(support::DriveListing(dir / "l1.zip", "::").entries,
            support::Mdir(raw["Disk1"], "::").entries);
  const std::string refusal =
      "holds l1.zip: l2.zip: l3.tar.xz, which is an archive at a fourth level: archives inside "
      "archives are opened to three levels";
  EXPECT_EQ(Expand("l0.zip", disks, notes), refusal);
  // The program says so at start, and stops.
  std::filesystem::create_directory(dir / "work");
  support::RunResult r = support::Run(support::ProgramPath("VELLIMORE"), {dir / "l0.zip"},
                                      "\nY\n\n\n0\nN", dir / "work");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "vellimore: disk '" + dir / "l0.zip" + "' " + refusal + "\n");
}

// Sets the field at `field` of the first central header of the zip at
// `path` to `value` (4 bytes).
void PatchFirstCentral(const std::string& path, size_t field, uint32_t value) {
  std::string bytes = support::ReadFile(path);
  size_t at = bytes.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(at, std::string::npos);
  support::Patch(path, at + field,
                 {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)});
}

// What cannot be read inside an inner archive refuses the whole at start,
// naming the path through the archives to it.
TEST_F(NestedArchives, ARefusalInsideNamesThePath) {
  support::WriteFile(dir / "Bad.img", std::string(160 * 1024, '\0'));
  Make("zip -q set.zip Disk1.img Bad.img Disk2.img && zip -q bad-image.zip set.zip");
  Make("zip -q mid.zip set.zip && zip -q bad-deeper.zip mid.zip");
  Make(
      "tar cJf set.tar.xz Disk1.img Disk2.img && head -c $(($(stat -c %s set.tar.xz) / 2)) "
      "set.tar.xz >cut.tar.xz && "
      "zip -q cut-inner.zip cut.tar.xz");
  Make("zip -q -0 big.zip Disk1.img Disk2.img && zip -q -n .none cut-deflated.zip big.zip");
  // The deflated inner zip's compressed data ends early.
  PatchFirstCentral(dir / "cut-deflated.zip", 20, 600);
  struct Case {
    const char* archive;
    std::string why;  // the refusal begins so
  } cases[] = {
      {"bad-image.zip",
       "holds set.zip: Bad.img, which is not a disk image that can be read: no FAT file system"},
      {"bad-deeper.zip",
       "holds mid.zip: set.zip: Bad.img, which is not a disk image that can be read: no FAT "
       "file system"},
      {"cut-inner.zip", "holds cut.tar.xz, which is "},
      {"cut-deflated.zip",
       "holds big.zip, which is damaged: its compressed data ends early (it unpacks to "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    std::vector<platform::DiskRef> disks;
    std::vector<std::string> notes;
    std::string why = Expand(c.archive, disks, notes);
    EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
    EXPECT_TRUE(disks.empty());
  }
}

// The limits count the whole tree: an entry inside larger than an entry may
// be, and entries that pass in any one inner archive, are refused together.
// Zeros, which are not images, stand for the bomb's files: only their first
// bytes are unpacked, and zips read so have no limit on their total.
TEST_F(NestedArchives, ANestedBombMeetsTheLimitsOfTheWhole) {
  constexpr uint64_t kZeros = 60ull << 20;
  Make("truncate -s " + std::to_string(kZeros) + " zeros && zip -q one.zip zeros");
  std::vector<platform::DiskRef> disks;
  std::vector<std::string> notes;
  EXPECT_EQ(Expand("one.zip", disks, notes), "is an archive without a disk image in it");
  // Enough inner archives of one zeros file each to pass the bytes of the whole.
  uint64_t copies = platform::kLargestArchive / kZeros + 1;
  std::string names;
  for (uint64_t i = 1; i <= copies; ++i) {
    Make("cp one.zip in" + std::to_string(i) + ".zip");
    names += " in" + std::to_string(i) + ".zip";
  }
  Make("zip -q bomb.zip" + names + " && zip -q fewer.zip" + names.substr(0, names.rfind(' ')));
  EXPECT_EQ(Expand("fewer.zip", disks, notes), "is an archive without a disk image in it");
  // Zips inside read as they are needed, as the zeros are: no total.
  EXPECT_EQ(Expand("bomb.zip", disks, notes), "is an archive without a disk image in it");
  // The same zeros in one flat zip, each only claiming its size.
  Zip flat = WriteZip(std::vector<Member>(copies, {"zeros", std::string(2000, '\0'), true}));
  for (size_t at : flat.central) Set(flat.bytes, at + 24, kZeros, 4);
  support::WriteFile(dir / "flat.zip", flat.bytes);
  EXPECT_EQ(Expand("flat.zip", disks, notes), "is an archive without a disk image in it");
  std::string why;

  // One entry inside larger than an entry may be.
  Zip claims = WriteZip({{"zeros", std::string(2000, '\0'), true}});
  Set(claims.bytes, claims.central[0] + 24, platform::kLargestEntry + 1, 4);
  support::WriteFile(dir / "claims.zip", claims.bytes);
  Make("zip -q big-entry.zip claims.zip");
  why = Expand("big-entry.zip", disks, notes);
  EXPECT_EQ(why.rfind("holds claims.zip: zeros, larger than ", 0), 0u) << why;

  // Entries: inner zips of 65,534 each (65,535 is ZIP64's marker), as many
  // as the whole may hold, and one more.
  std::vector<Member> many(0xFFFE, {"e", "", false});
  support::WriteFile(dir / "many.zip", WriteZip(many).bytes);
  uint64_t fit = platform::kMostEntries / 0xFFFF;  // with the outer archive's own entries
  names.clear();
  for (uint64_t i = 1; i <= fit + 1; ++i) {
    Make("cp many.zip many" + std::to_string(i) + ".zip");
    names += " many" + std::to_string(i) + ".zip";
  }
  Make("zip -q all.zip" + names + " && zip -q one-fewer.zip" + names.substr(0, names.rfind(' ')));
  EXPECT_EQ(Expand("one-fewer.zip", disks, notes), "is an archive without a disk image in it");
  why = Expand("all.zip", disks, notes);
  EXPECT_EQ(why.rfind("would hold more than ", 0), 0u) << why;

  // Exactly at the limit, and one past it: the same inner zips stored, and
  // files beside them to make up the count.
  std::string inner = WriteZip(many).bytes;
  std::vector<Member> outer;
  uint64_t counted = 0;
  for (uint64_t i = 1; counted + 1 + many.size() <= platform::kMostEntries; ++i) {
    outer.push_back({"many" + std::to_string(i) + ".zip", inner, false});
    counted += 1 + many.size();
  }
  while (counted < platform::kMostEntries) {
    outer.push_back({"f" + std::to_string(++counted), "x", false});
  }
  support::WriteFile(dir / "at.zip", WriteZip(outer).bytes);
  EXPECT_EQ(Expand("at.zip", disks, notes), "is an archive without a disk image in it");
  outer.push_back({"one-more", "x", false});
  support::WriteFile(dir / "past.zip", WriteZip(outer).bytes);
  EXPECT_EQ(Expand("past.zip", disks, notes),
            "would hold more than 262,144 entries, with those of the archives inside it");
}

}  // namespace

namespace {

// A stream archive may unpack past 1 GiB where its packed bytes are enough:
// 19 images of 60 MiB of zeros, 1.1 GiB in all, in a .tar.gz that packs
// them about 220 times are read; the same in a .tar.zst that packs them
// about 29,000 times, past the 16,384 an archive may, are refused at 1 GiB.
TEST(StreamArchiveLimits, PastOneGiBWithinItsRatio) {
  support::TempDir dir;
  support::Shell("cd '" + dir.path() + "' && for i in $(seq -w 1 19); do truncate -s 60M d$i.img;" +
                 " done && tar cf - d*.img | gzip -1 >d.tar.gz && tar cf - d*.img | zstd -q -3 " +
                 ">d.tar.zst && rm d*.img");
  std::vector<platform::ArchiveImage> images;
  std::vector<std::string> passed_over;
  EXPECT_EQ(support::Words(platform::OpenArchive(dir / "d.tar.gz", OpenFile(dir / "d.tar.gz"),
                                                 images, passed_over)),
            "");
  EXPECT_EQ(images.size(), 19u);
  images.clear();
  EXPECT_EQ(support::Words(platform::OpenArchive(dir / "d.tar.zst", OpenFile(dir / "d.tar.zst"),
                                                 images, passed_over)),
            "would need more than 1 GiB unpacked");
}

}  // namespace
