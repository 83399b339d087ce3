// Sector images (ImageDisk, Teledisk, CopyQM) made with libdsk's dsktrans
// from FAT images made with mkfs.fat and mtools, decoded by our readers and
// compared byte for byte with the raw image; MAME's floptool as a second,
// independent reader; the track and flux formats that are refused; sectors
// marked damaged; the layouts of high-capacity and early floppies against
// mdir.
#include "disks/sector_images/sector_images.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <map>

#include "base/numbers.h"
#include "console/disk_failures.h"
#include "disks/containers/archive.h"
#include "disks/formats.h"
#include "platform/disks.h"
#include "platform/drives.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "support/images.h"
#include "support/support.h"

namespace {

// A sector that an image gives no place of is placed by the disk's layout
// (heads, sectors a track, the first sector's number), also past the end of
// a file cut short; without a layout it has none.
TEST(SectorImages, ASectorsPlaceByTheLayout) {
  struct Case {
    int heads, per_track, first;
    uint64_t sector;
    const char* sentence;
  } cases[] = {
      {2, 9, 1, 24, "sector 24 (cylinder 1, head 0, sector 7) x"},
      {2, 9, 1, 719, "sector 719 (cylinder 39, head 1, sector 9) x"},
      {1, 8, 1, 17, "sector 17 (cylinder 2, head 0, sector 2) x"},
      {2, 18, 0, 18, "sector 18 (cylinder 0, head 1, sector 0) x"},
      {0, 9, 1, 24, "sector 24 x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    platform::SectorArray sectors;
    sectors.heads = c.heads, sectors.per_track = c.per_track, sectors.first_number = c.first;
    EXPECT_EQ(sectors.Placed(c.sector, "x").Sentence(), c.sentence);
  }
  // Read past the end of a cut file of 2 heads and 9 sectors a track.
  platform::SectorArray cut;
  cut.heads = 2, cut.per_track = 9;
  cut.bytes.assign(24 * 512, 0);
  std::unique_ptr<platform::DiskBytes> disk = platform::MemoryBytes(std::move(cut));
  std::string why;
  char sector[512];
  EXPECT_EQ(disk->ReadAt(24 * 512, sector, 512, &why), platform::kDiskMedia);
  EXPECT_EQ(why.rfind("sector 24 (cylinder 1, head 0, sector 7) ", 0), 0u) << why;
}

using support::MakeImage;

std::vector<uint8_t> Bytes(const std::string& path) {
  std::string s = support::ReadFile(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// A FAT image of `kib` KiB whose files give every encoding: text, random
// bytes, zeros, byte runs and 2-byte patterns.
std::string FilledImage(const std::string& path, int kib) {
  // The standard geometries, so that the image is whole tracks.
  const char* geometry = kib == 160    ? "-g 1/8 "
                         : kib == 180  ? "-g 1/9 "
                         : kib == 320  ? "-g 2/8 "
                         : kib <= 720  ? "-g 2/9 "
                         : kib == 1200 ? "-g 2/15 "
                         : kib == 1440 ? "-g 2/18 "
                                       : "-g 2/36 ";
  std::string files = path + ".files";
  std::filesystem::create_directories(files);
  support::Shell("cd '" + files +
                 "' && seq 1 400 >TEXT.TXT && head -c 3000 /dev/urandom >RANDOM.BIN && "
                 "head -c 5000 /dev/zero >ZERO.BIN && "
                 "printf 'aaaaaaaaaaaaaaaabbbbbbbbbbbbbbbbabababababababababab%.0s' $(seq 1 60) "
                 ">RUNS.DAT");
  return MakeImage(path, geometry + std::to_string(kib),
                   {"mmd IMG ::SUB", "mcopy IMG '" + files + "'/* ::/",
                    "mcopy IMG '" + files + "/TEXT.TXT' ::SUB/INNER.TXT"});
}

constexpr int kGeometries[] = {160, 180, 320, 360, 720, 1200, 1440, 2880};

// Decodes a sector image of a format the table tells: "" or why not.
std::string Decode(const std::vector<uint8_t>& file, platform::SectorArray& sectors) {
  const platform::Format* format = platform::Identify(file.data(), file.size(), file.size());
  if (format == nullptr || format->kind != platform::FormatKind::kSectorImage) {
    return "not a sector image";
  }
  using Decoder = int (*)(const std::vector<uint8_t>&, platform::SectorArray&, std::string&);
  const std::pair<std::string_view, Decoder> decoders[] = {
      {"ImageDisk", platform::DecodeImageDisk},   {"Teledisk", platform::DecodeTeledisk},
      {"CopyQM", platform::DecodeCopyQm},         {"DiskCopy 4.2", platform::DecodeDiskCopy42},
      {"IBM SaveDskF", platform::DecodeSaveDskF},
  };
  for (const auto& [name, decode] : decoders) {
    if (name != format->name) continue;
    std::string why;
    if (decode(file, sectors, why) != 0) return why.empty() ? "no reason given" : why;
    return "";
  }
  return "no decoder for " + std::string(format->name);
}

// The fixtures made with mkfs.fat, mtools and dsktrans take fixed times: two
// made a FAT time step (2 s) apart are the same bytes, so that no test
// depends on the time of day it runs at.
TEST(SectorImages, FixturesAreTheSameBytesAtAnyTime) {
  support::TempDir dir;
  std::vector<std::string> made[2];
  for (int i = 0; i < 2; ++i) {
    if (i == 1) ::sleep(2);
    std::string raw = support::MakeImage(
        dir / ("disk" + std::to_string(i) + ".img"), "-n LABEL 360",
        {"mmd IMG ::SUB",
         "echo hi >'" + dir / "x" + "' && mcopy IMG '" + dir / "x" + "' ::SUB/X.TXT",
         "mlabel IMG ::AGAIN"});
    made[i] = {support::ReadFile(raw),
               support::ReadFile(
                   support::Dsktrans(raw, "imd", dir / ("disk" + std::to_string(i) + ".imd")))};
  }
  EXPECT_TRUE(made[0][0] == made[1][0]) << "the raw images differ";
  EXPECT_TRUE(made[0][1] == made[1][1]) << "the ImageDisk images differ";
}

TEST(SectorImages, DecodeToTheirRawImageByteForByte) {
  support::TempDir dir;
  for (int kib : kGeometries) {
    std::string raw = FilledImage(dir / ("f" + std::to_string(kib) + ".img"), kib);
    std::vector<uint8_t> want = Bytes(raw);
    for (const char* type : {"imd", "tele", "copyqm"}) {
      SCOPED_TRACE(std::to_string(kib) + " KiB as " + type);
      std::string image = support::Dsktrans(raw, type, raw + "." + type);
      std::vector<uint8_t> file = Bytes(image);
      platform::SectorArray sectors;
      ASSERT_EQ(Decode(file, sectors), "");
      EXPECT_TRUE(sectors.bytes == want);
      EXPECT_TRUE(sectors.damaged.empty());
    }
  }
}

// MAME's floptool reads the ImageDisk and Teledisk files too: it must give
// the same sectors as our readers (2.88 MB images are beyond its limits).
TEST(SectorImages, AnIndependentReaderAgrees) {
  support::TempDir dir;
  for (int kib : {360, 720, 1440}) {
    std::string raw = FilledImage(dir / ("m" + std::to_string(kib) + ".img"), kib);
    for (const char* type : {"imd", "tele"}) {
      SCOPED_TRACE(std::to_string(kib) + " KiB as " + type);
      std::string image = support::Dsktrans(raw, type, raw + "." + type);
      std::string theirs = image + ".pc";
      support::Shell(std::string("floptool flopconvert ") +
                     (type == std::string("imd") ? "imd" : "td0") + " pc '" + image + "' '" +
                     theirs + "'");
      std::vector<uint8_t> file = Bytes(image);
      platform::SectorArray ours;
      ASSERT_EQ(Decode(file, ours), "");
      EXPECT_TRUE(ours.bytes == Bytes(theirs));
    }
  }
}

// A sector marked unreadable is error 72 when the FAT reader needs it, with
// the sector and why, and nothing when it does not: the root's listing needs
// the root up to its end mark, the free space the FAT.
TEST(SectorImages, DamagedSectorsMatterOnlyWhereTheyAreRead) {
  support::TempDir dir;
  std::string raw = FilledImage(dir / "d.img", 360);  // 2 heads, 9 sectors a track
  struct Case {
    const char* what;
    int sector, type;
    int listing, free_space;
    const char* why;
  } cases[] = {
      {"the root unavailable", 5, 0, 72, 0,
       "sector 5 (cylinder 0, head 0, sector 6) has no data in the image"},
      {"the root with a data error", 5, 5, 72, 0,
       "sector 5 (cylinder 0, head 0, sector 6) was read with a data error"},
      {"the root past its end mark unavailable", 6, 0, 0, 0, ""},
      {"the FAT unavailable", 1, 0, 0, 72,
       "its FAT cannot be read: sector 1 (cylinder 0, head 0, sector 2) has no data"},
      {"file data unavailable", 700, 0, 0, 0, ""},
      {"file data with a data error", 701, 5, 0, 0, ""},
  };
  std::vector<std::string> whole;
  {
    platform::Drives drives;
    drives.SetDisks({raw});
    std::vector<platform::DirEntry> found;
    ASSERT_EQ(drives.Search("B:\\*.*", platform::attribute::kDirectory, found), 0);
    for (const auto& f : found) whole.push_back(platform::FullName(f));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string imd = support::WriteImd(raw, 2, 9, dir / "d.imd", {{c.sector, c.type}});
    platform::Drives drives;
    drives.SetDisks({imd});
    std::vector<platform::DirEntry> found;
    int e = drives.Search("B:\\*.*", platform::attribute::kDirectory, found);
    EXPECT_EQ(e, c.listing);
    if (e == 0) {
      std::vector<std::string> names;
      for (const auto& f : found) names.push_back(platform::FullName(f));
      EXPECT_EQ(names, whole);
      uint64_t bytes = 0;
      e = drives.FreeSpace("B:", bytes);
      EXPECT_EQ(e, c.free_space);
    }
    if (e != 0) {
      std::string note = console::DiskNote(drives, e);
      EXPECT_NE(note.find(std::string(": ") + c.why), std::string::npos) << note;
    }
  }
}

TEST(SectorImages, TrackAndFluxImagesAreRefusedByTheirMagic) {
  support::TempDir dir;
  auto file = [&](const std::string& name, std::string bytes, size_t size = 4096) {
    bytes.resize(std::max(size, bytes.size()), '\0');
    support::WriteFile(dir / name, bytes);
    return dir / name;
  };
  std::string dmk(16, '\0');
  dmk[1] = 40;
  dmk[2] = 0x00, dmk[3] = 0x19;  // 6400-byte tracks, two sides
  std::string kryoflux = std::string("\x0D\x04\x20\x00", 4) + "host_date=2026.12.23, name=KryoFlux";
  struct Case {
    std::string path;
    std::string format;
  } cases[] = {
      {file("a.hfe", "HXCPICFE"), "HxC HFE"},
      {file("b.hfe", "HXCHFEV3"), "HxC HFE"},
      {file("c.scp", "SCP\x19"), "SuperCard Pro"},
      {file("d.86f", "86BF\x0c\x02"), "86Box 86F"},
      {file("e.raw", kryoflux), "KryoFlux"},
      {file("f.dmk", dmk, 16 + 40 * 6400 * 2), "DMK"},
      {file("i.mfm", std::string("HXCMFM\0", 7)), "HxC MFM"},
      {file("j.dfi", "DFE2"), "DiscFerret DFI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::string why = support::CheckDisk(c.path);
    EXPECT_NE(why.find(c.format), std::string::npos) << why;
    // A format with an opener is read; these headers hold no disk.
    std::string bytes = support::ReadFile(c.path);
    const platform::Format* format =
        platform::Identify(reinterpret_cast<const uint8_t*>(bytes.data()),
                           std::min(bytes.size(), platform::kHeadToIdentify), bytes.size());
    ASSERT_NE(format, nullptr);
    EXPECT_NE(why.find(format->open ? "image that cannot be read: "
                                    : "convert it to a sector image (.img)"),
              std::string::npos)
        << why;
  }
  // A raw image whose first bytes happen to look like nothing is a raw image.
  EXPECT_EQ(support::CheckDisk(MakeImage(dir / "plain.img", "360")), "");
}

TEST(SectorImages, NaturalNameOrder) {
  std::vector<std::string> names = {"Disk10.img",  "disk1.IMA", "Disk2.img",
                                    "DISK02b.img", "disk2.img", "a/Disk3.img"};
  std::stable_sort(names.begin(), names.end(), platform::NaturalOrderLess);
  EXPECT_EQ(names, (std::vector<std::string>{"a/Disk3.img", "disk1.IMA", "Disk2.img", "disk2.img",
                                             "DISK02b.img", "Disk10.img"}));
}

// The FAT reader takes what the parameter block says: high-capacity and
// early layouts against mdir; the early ones with no parameter block.
TEST(Layouts, HighCapacityAndEarlyFloppiesListAsMdirDoes) {
  support::TempDir dir;
  struct Case {
    std::string mkfs;
    bool wipe_parameter_block;
  } cases[] = {
      {"-g 2/21 -f 2 -r 16 -s 4 1680", false},  // DMF
      {"-g 2/21 -f 2 -r 16 -s 4 1720", false},  // DMF, 82 cylinders
      {"2880", false},
      {"-g 2/23 1840", false},  // 23 sectors a track
      {"-g 1/8 -f 2 -r 64 -s 1 -M 0xFE 160", true},
      {"-g 1/9 -f 2 -r 64 -s 1 -M 0xFC 180", true},
      {"-g 2/8 -f 2 -r 112 -s 2 -M 0xFF 320", true},
      {"-g 2/9 -f 2 -r 112 -s 2 -M 0xFD 360", true},
      {"-g 2/9 -f 2 -r 112 -s 2 -M 0xF9 720", true},
      {"-g 2/15 -f 2 -r 224 -s 1 -M 0xF9 1200", true},
      {"-g 2/18 -f 2 -r 224 -s 1 -M 0xF0 1440", true},
      {"-g 2/36 -f 2 -r 240 -s 2 -M 0xF0 2880", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mkfs);
    std::string image = MakeImage(
        dir / ("l" + std::to_string(++n) + ".img"), c.mkfs,
        {"mmd IMG ::DIR", "echo x >x; mcopy IMG x ::ONE.TXT", "mcopy IMG x ::DIR/TWO.TXT"});
    support::MdirListing theirs = support::Mdir(image, "::");
    if (c.wipe_parameter_block) support::Patch(image, 0, std::vector<uint8_t>(512, 0));
    platform::Drives drives;
    drives.SetDisks({image});
    std::vector<platform::DirEntry> found;
    ASSERT_EQ(drives.Search("B:\\*.*", platform::attribute::kDirectory, found), 0);
    std::vector<std::string> ours;
    for (const auto& f : found) {
      ours.push_back(platform::FullName(f) +
                     ((f.attributes & platform::attribute::kDirectory) ? "/" : ""));
    }
    EXPECT_EQ(ours, theirs.entries);
    uint64_t free_bytes = 0;
    ASSERT_EQ(drives.FreeSpace("B:", free_bytes), 0);
    EXPECT_EQ(free_bytes, theirs.free_bytes);
  }
}

// Teledisk's old compressed form (LZW, version 1.x), made here from a plain
// Teledisk file by an encoder of the same blocks.
TEST(SectorImages, TeledisksOldCompressionDecodesAsThePlainForm) {
  support::TempDir dir;
  std::string raw = FilledImage(dir / "lzw.img", 360);
  std::vector<uint8_t> plain = Bytes(support::Dsktrans(raw, "tele", raw + ".td0"));
  std::vector<uint8_t> packed = support::LzwTeledisk(plain);
  ASSERT_LT(packed.size(), plain.size());
  platform::SectorArray sectors;
  ASSERT_EQ(Decode(packed, sectors), "");
  EXPECT_TRUE(sectors.bytes == Bytes(raw));
  // Cut short, the sectors from the cut on are missing, with the reason.
  packed.resize(packed.size() / 2);
  platform::SectorArray cut;
  ASSERT_EQ(Decode(packed, cut), "");
  EXPECT_FALSE(cut.damaged.empty());
  EXPECT_TRUE(std::equal(cut.bytes.begin(), cut.bytes.begin() + 512, Bytes(raw).begin()));
  std::unique_ptr<platform::DiskBytes> bytes = platform::MemoryBytes(std::move(cut));
  uint8_t sector[512];
  std::string why;
  EXPECT_EQ(bytes->ReadAt(719 * 512, sector, 512, &why), 72);
  EXPECT_EQ(why,
            "sector 719 (cylinder 39, head 1, sector 9) is not in the file, which ends at byte " +
                platform::Thousands(packed.size()));
}

// Teledisk's compressed form of version 2.x (LZSS with adaptive Huffman
// codes), made here by an encoder that keeps the same tree as the decoder.
TEST(SectorImages, TeledisksCompressedFormDecodesAsThePlainForm) {
  support::TempDir dir;
  // 60,000 random bytes are as many symbols: the tree is rebuilt at least
  // once (at 32,768).
  std::string raw = FilledImage(dir / "lzh.img", 1440);
  support::Shell("head -c 60000 /dev/urandom >'" + dir / "R.BIN" + "' && mcopy -i '" + raw + "' '" +
                 dir / "R.BIN" + "' ::R.BIN");
  std::vector<uint8_t> plain = Bytes(support::Dsktrans(raw, "tele", raw + ".td0"));
  std::vector<uint8_t> packed(plain.begin(), plain.begin() + 12);
  std::vector<uint8_t> body = support::LzhCompress({plain.begin() + 12, plain.end()});
  packed.insert(packed.end(), body.begin(), body.end());
  packed[0] = 't', packed[1] = 'd';  // version 21 stays: the LZH form
  support::SealTeledHeader(packed);
  ASSERT_LT(packed.size(), plain.size());
  platform::SectorArray sectors;
  ASSERT_EQ(Decode(packed, sectors), "");
  EXPECT_TRUE(sectors.bytes == Bytes(raw));
  // libdsk reads the same file as the same disk.
  support::WriteFile(dir / "lzh.td0", std::string(packed.begin(), packed.end()));
  support::Shell("dsktrans -itype tele -otype raw '" + dir / "lzh.td0" + "' '" + dir / "back.img" +
                 "'");
  EXPECT_TRUE(Bytes(dir / "back.img") == Bytes(raw));
}

}  // namespace
