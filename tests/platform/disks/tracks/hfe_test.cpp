// HFE images of raw FAT images, written by the tests' encoder: read back
// byte for byte, with MAME's floptool as an independent reader of the same
// files, catalogued as mdir lists the raw image, and damaged.
#include <gtest/gtest.h>

#include "disks/formats.h"
#include "fixtures.h"
#include "platform/disks.h"
#include "platform/files.h"
#include "support/images.h"
#include "support/support.h"
#include "track_encoder.h"

namespace {

struct Geometry {
  int kib;
  const char* mkfs;
};
constexpr Geometry kGeometries[] = {{160, "-g 1/8"},  {180, "-g 1/9"}, {320, "-g 2/8"},
                                    {360, "-g 2/9"},  {720, "-g 2/9"}, {1200, "-g 2/15"},
                                    {1440, "-g 2/18"}};

TEST(Hfe, ReadsBackAsItsRawImageAndListsAsMdirDoes) {
  support::TempDir dir;
  for (const Geometry& g : kGeometries) {
    std::string raw =
        fixtures::FilledImage(dir / ("r" + std::to_string(g.kib) + ".img"), g.kib, g.mkfs);
    std::vector<uint8_t> want = encoder::ReadFile(raw);
    encoder::CellDisk disk = encoder::EncodeDisk(want, fixtures::LayoutOf(g.kib));
    for (int version : {1, 3}) {
      SCOPED_TRACE(std::to_string(g.kib) + " KiB as HFE v" + std::to_string(version));
      std::vector<uint8_t> hfe = encoder::Hfe(disk, version);
      std::string why;
      EXPECT_TRUE(fixtures::ReadThrough(hfe, why) == want) << why;
      std::string path = raw + ".v" + std::to_string(version) + ".hfe";
      encoder::WriteFile(path, hfe);
      EXPECT_EQ(fixtures::Listing(path), fixtures::MdirListing(raw));
    }
  }
}

// floptool reads the files of 80 tracks that the encoder writes as ours
// does: the encoder and the reader are not wrong together.
TEST(Hfe, AnIndependentReaderAgrees) {
  support::TempDir dir;
  for (const Geometry& g : {Geometry{720, "-g 2/9"}, Geometry{1440, "-g 2/18"}}) {
    std::string raw =
        fixtures::FilledImage(dir / ("w" + std::to_string(g.kib) + ".img"), g.kib, g.mkfs);
    std::vector<uint8_t> want = encoder::ReadFile(raw);
    encoder::CellDisk disk = encoder::EncodeDisk(want, fixtures::LayoutOf(g.kib));
    for (int version : {1, 3}) {
      SCOPED_TRACE(std::to_string(g.kib) + " KiB as HFE v" + std::to_string(version));
      std::string hfe = raw + ".v" + std::to_string(version) + ".hfe";
      encoder::WriteFile(hfe, encoder::Hfe(disk, version));
      support::Shell("floptool flopconvert hfe pc '" + hfe + "' '" + hfe + ".pc'");
      EXPECT_TRUE(encoder::ReadFile(hfe + ".pc") == want);
    }
  }
}

// A sector that fails its CRC is error 72 where the catalogue needs it,
// with the sector and why, and nothing where it does not (a root sector
// past the end mark is never read).
TEST(Hfe, ADamagedSectorMattersOnlyWhereItIsRead) {
  support::TempDir dir;
  std::string raw = fixtures::FilledImage(dir / "d.img", 720, "-g 2/9");
  std::vector<uint8_t> bytes = encoder::ReadFile(raw);
  struct Case {
    const char* what;
    int sector;
    const char* error;
  } cases[] = {
      {"the root", 7, "sector 7 (cylinder 0, head 0, sector 8) fails its data CRC"},
      {"the root past its end mark", 8, nullptr},
      {"the FAT", 2, "sector 2 (cylinder 0, head 0, sector 3) fails its data CRC"},
      {"file data", 1000, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    encoder::Damage damage;
    damage.bad_data = {c.sector};
    std::string hfe = dir / "d.hfe";
    encoder::WriteFile(
        hfe, encoder::Hfe(encoder::EncodeDisk(bytes, fixtures::LayoutOf(720), damage), 1));
    std::vector<std::string> listing = fixtures::Listing(hfe);
    if (c.error == nullptr) {
      EXPECT_EQ(listing, fixtures::MdirListing(raw));
    } else {
      ASSERT_EQ(listing.size(), 1u);
      EXPECT_EQ(listing[0].rfind("error 72:", 0), 0u) << listing[0];
      EXPECT_NE(listing[0].find(c.error), std::string::npos) << listing[0];
    }
  }
}

// A file that cannot be read as a disk is refused at start naming its
// format and what is wrong with it.
TEST(Hfe, AFileThatCannotBeDecodedIsRefusedWithWhy) {
  support::TempDir dir;
  std::string raw = fixtures::FilledImage(dir / "h.img", 360, "-g 2/9");
  std::vector<uint8_t> good =
      encoder::Hfe(encoder::EncodeDisk(encoder::ReadFile(raw), fixtures::LayoutOf(360)), 1);
  std::vector<uint8_t> past = good, blank = good, cut(good.begin(), good.begin() + 300);
  past[512 + 4 * 3] = past[513 + 4 * 3] = 0xFF;  // track 3 in block 65,535: past the end
  for (size_t i = 1024; i < blank.size(); ++i) blank[i] = 0;
  std::vector<uint8_t> sides = good, shared = good;
  sides[10] = 3;
  shared[512 + 4 * 3] = shared[512 + 4 * 2];  // track 3 where track 2 is
  shared[513 + 4 * 3] = shared[513 + 4 * 2];
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    const char* why;
  } cases[] = {
      {"a track list past the end", past, "its track list puts track 3 at bytes"},
      {"no track with a sector", blank, "none of its first tracks holds a sector"},
      {"a header cut short", cut, "its header is cut short"},
      {"three sides", sides, "its header gives 40 tracks and 3 sides"},
      {"two tracks in one place", shared, "its track 2 and its track 3 share the bytes from"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    encoder::WriteFile(dir / "bad.hfe", c.file);
    std::string why = support::CheckDisk(dir / "bad.hfe");
    EXPECT_EQ(why.rfind("is a HxC HFE image that cannot be read: ", 0), 0u) << why;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

}  // namespace

namespace {

// An archive of a track or flux image is that disk, as an archive of a raw
// image is.
TEST(Hfe, AnArchiveOfATrackOrFluxImageIsThatDisk) {
  support::TempDir dir;
  std::string raw = fixtures::FilledImage(dir / "a.img", 720, "-g 2/9");
  encoder::CellDisk disk = encoder::EncodeDisk(encoder::ReadFile(raw), fixtures::LayoutOf(720));
  encoder::WriteFile(dir / "a.hfe", encoder::Hfe(disk, 3));
  encoder::Drive drive;
  drive.revolutions = 1;
  encoder::WriteFile(dir / "a.scp", encoder::Scp(disk, drive));
  support::Shell("cd '" + dir.path() +
                 "' && zip -q hfe.zip a.hfe && tar -cJf scp.tar.xz a.scp && gzip -k a.hfe");
  for (const char* archive : {"hfe.zip", "scp.tar.xz", "a.hfe.gz"}) {
    SCOPED_TRACE(archive);
    EXPECT_EQ(fixtures::Listing(dir / archive), fixtures::MdirListing(raw));
  }
}

}  // namespace
