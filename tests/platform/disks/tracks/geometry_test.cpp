// The layout of a disk of tracks comes from its boot sector and its IDs:
// DMF's 21 interleaved sectors, XDF's sectors of four sizes, sector numbers
// from 0, early disks without a parameter block, 40 tracks read in an
// 80-track drive; a track that holds nothing is missing, not an error.
#include <gtest/gtest.h>

#include <algorithm>

#include "disks/tracks/track_formats.h"
#include "fixtures.h"
#include "platform/files.h"
#include "support/images.h"
#include "support/support.h"
#include "track_encoder.h"

namespace {

TEST(Geometry, LayoutsReadBackAsTheirRawImage) {
  support::TempDir dir;
  struct Case {
    const char* what;
    int kib;
    std::string mkfs;
    encoder::Layout layout;
    bool wipe_parameter_block;
  } cases[] = {
      {"DMF, 21 sectors interleaved",
       1680,
       "-g 2/21 -f 2 -r 16 -s 4",
       {80, 2, 21, false, 500, 300, 12, 1, false, 2},
       false},
      {"sectors numbered from 0", 720, "-g 2/9", {80, 2, 9, false, 250, 300, 84, 0}, false},
      {"sectors numbered from 0x41", 360, "-g 2/9", {40, 2, 9, false, 250, 300, 84, 0x41}, false},
      {"40 tracks in an 80-track drive",
       360,
       "-g 2/9",
       {40, 2, 9, false, 250, 300, 84, 1, true},
       false},
      {"no parameter block",
       160,
       "-g 1/8 -f 2 -r 64 -s 1 -M 0xFE",
       {40, 1, 8, false, 250, 300, 84},
       true},
      {"no parameter block, 80-track drive",
       360,
       "-g 2/9 -f 2 -r 112 -s 2 -M 0xFD",
       {40, 2, 9, false, 250, 300, 84, 1, true},
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string raw =
        fixtures::FilledImage(dir / ("g" + std::to_string(++n) + ".img"), c.kib, c.mkfs);
    std::vector<std::string> theirs = fixtures::MdirListing(raw);
    if (c.wipe_parameter_block) support::Patch(raw, 0, std::vector<uint8_t>(512, 0));
    std::vector<uint8_t> want = encoder::ReadFile(raw);
    std::vector<uint8_t> hfe = encoder::Hfe(encoder::EncodeDisk(want, c.layout), 1);
    std::string why;
    EXPECT_TRUE(fixtures::ReadThrough(hfe, why) == want) << why;
    encoder::WriteFile(raw + ".hfe", hfe);
    EXPECT_EQ(fixtures::Listing(raw + ".hfe"), theirs);
  }
}

// A parameter block gives the layout up to 255 cylinders, more than the
// capture holds too; past that it is no floppy's, and the IDs and the
// capture's cylinders give it.
TEST(Geometry, AParameterBlockGivesTheLayoutUpTo255Cylinders) {
  support::TempDir dir;
  std::string raw = fixtures::FilledImage(dir / "p.img", 1440, "-g 2/18");
  const std::vector<uint8_t> image = encoder::ReadFile(raw);
  struct Case {
    uint16_t total;    // the sectors the parameter block claims
    uint64_t sectors;  // the disk's
  } cases[] = {{3600, 3600}, {9180, 9180}, {9216, 2880}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    std::vector<uint8_t> claimed = image;
    claimed[19] = static_cast<uint8_t>(c.total), claimed[20] = static_cast<uint8_t>(c.total >> 8);
    std::vector<uint8_t> hfe = encoder::Hfe(encoder::EncodeDisk(claimed, {80, 2, 18}), 1);
    std::string why;
    std::unique_ptr<platform::DiskBytes> disk = fixtures::OpenTracks(hfe, why);
    ASSERT_NE(disk, nullptr) << why;
    EXPECT_EQ(disk->Size(), c.sectors * 512);
  }
}

// Tracks past what the file system uses may be blank or absent: the disk
// is catalogued whole, and a sector there is unreadable with why.
TEST(Geometry, ATrackThatHoldsNothingIsMissing) {
  support::TempDir dir;
  std::string raw = fixtures::FilledImage(dir / "m.img", 720, "-g 2/9");
  std::vector<uint8_t> bytes = encoder::ReadFile(raw);
  encoder::CellDisk disk = encoder::EncodeDisk(bytes, fixtures::LayoutOf(720));
  std::fill(disk.tracks[159].begin(), disk.tracks[159].end(), 0);  // cylinder 79, head 1: blank
  std::string hfe = dir / "m.hfe";
  encoder::WriteFile(hfe, encoder::Hfe(disk, 1));
  EXPECT_EQ(fixtures::Listing(hfe), fixtures::MdirListing(raw));
  std::string why;
  EXPECT_TRUE(fixtures::ReadThrough(encoder::ReadFile(hfe), why).empty());
  EXPECT_EQ(why,
            "sector 1,431 (cylinder 79, head 1, sector 1) is not in the image: its track holds no "
            "sector");
  // An SCP without the track at all.
  encoder::Drive drive;
  std::vector<uint8_t> scp = encoder::Scp(disk, drive);
  for (int i = 0; i < 4; ++i) scp[16 + 159 * 4 + i] = 0;
  encoder::WriteFile(dir / "m.scp", scp);
  EXPECT_EQ(fixtures::Listing(dir / "m.scp"), fixtures::MdirListing(raw));
  EXPECT_TRUE(fixtures::ReadThrough(scp, why).empty());
  EXPECT_EQ(why,
            "sector 1,431 (cylinder 79, head 1, sector 1) is not in the image, which holds no such "
            "track");
}

// XDF: tracks of sectors of 8192, 2048, 1024 and 512 bytes read as the
// disk's linear image of 23 sectors a track reads, from cells and from
// flux; the image's sectors that no track holds (the second FAT's last 3,
// where the auxiliary volume ends, and the 5 clusters the FAT marks bad)
// read as zeros. A bad sector of 8192 bytes is named by its ID.
TEST(Geometry, XdfReadsAsItsLinearImage) {
  support::TempDir dir;
  std::string raw = dir / "x.img", aux = dir / "aux.img", files = dir / "files";
  support::Shell("truncate -s 1884160 '" + raw + "' && mformat -i '" + raw +
                 "' -X -t 80 -h 2 -s 23 ::");
  std::vector<uint8_t> bytes = encoder::ReadFile(raw);
  for (int fat : {1, 12}) {  // clusters 2 to 6 marked bad, as on the disk
    uint8_t* f = &bytes[size_t(fat) * 512];
    f[3] = 0xF7, f[4] = 0x7F, f[5] = 0xFF, f[6] = 0xF7, f[7] = 0x7F, f[8] = 0xFF, f[9] = 0xF7;
    f[10] = (f[10] & 0xF0) | 0x0F;
  }
  encoder::WriteFile(raw, bytes);
  support::Shell("mkdir '" + files + "' && cd '" + files +
                 "' && seq 1 3000 >TEXT.TXT && head -c 300000 /dev/urandom >RANDOM.BIN && "
                 "echo small >SMALL.TXT && mcopy -i '" +
                 raw + "' TEXT.TXT RANDOM.BIN ::/ && mmd -i '" + raw + "' ::SUB && mcopy -i '" +
                 raw + "' SMALL.TXT ::SUB/INNER.TXT");
  support::Shell("mformat -C -i '" + aux + "' -t 1 -h 1 -s 8 -r 1 -c 1 ::");
  bytes = encoder::ReadFile(raw);
  std::vector<uint8_t> volume = encoder::ReadFile(aux);
  ASSERT_EQ(volume.size(), 8u * 512);
  std::copy(volume.begin(), volume.end(), bytes.begin() + 12 * 512);
  std::fill(bytes.begin() + 20 * 512, bytes.begin() + 23 * 512, 0xF6);
  encoder::WriteFile(raw, bytes);
  ASSERT_EQ(support::Mdir(raw, "::").entries,
            (std::vector<std::string>{"TEXT.TXT", "RANDOM.BIN", "SUB/"}));

  encoder::CellDisk disk = encoder::EncodeXdf(bytes);
  std::vector<uint8_t> want = bytes;
  std::fill(want.begin() + 20 * 512, want.begin() + 23 * 512, 0);
  std::fill(want.begin() + 37 * 512, want.begin() + 42 * 512, 0);
  std::string hfe = dir / "x.hfe", scp = dir / "x.scp";
  encoder::WriteFile(hfe, encoder::Hfe(disk, 1));
  encoder::WriteFile(scp, encoder::Scp(disk, encoder::Drive{}));
  for (const std::string& image : {hfe, scp}) {
    SCOPED_TRACE(image);
    std::string why;
    EXPECT_TRUE(fixtures::ReadThrough(encoder::ReadFile(image), why) == want) << why;
    EXPECT_EQ(fixtures::Listing(image), fixtures::MdirListing(raw));
  }

  // Each track turned so that its index falls inside its 8192-byte sector:
  // read across the index in an image that gives a track's cells exactly
  // (86F) and in flux, where the revolutions run on.
  encoder::CellDisk turned = disk;
  for (encoder::Cells& cells : turned.tracks) {
    std::rotate(cells.begin(), cells.begin() + static_cast<long>(cells.size() * 3 / 10),
                cells.end());
  }
  std::string f86 = dir / "turned.86f", turned_scp = dir / "turned.scp";
  encoder::WriteFile(f86, encoder::F86(turned));
  encoder::WriteFile(turned_scp, encoder::Scp(turned, encoder::Drive{}));
  for (const std::string& image : {f86, turned_scp}) {
    SCOPED_TRACE(image);
    std::string why;
    EXPECT_TRUE(fixtures::ReadThrough(encoder::ReadFile(image), why) == want) << why;
  }

  encoder::Damage damage;
  damage.bad_data = {46 + 9};  // in cylinder 1's sector of 8192 bytes on head 1
  encoder::WriteFile(hfe, encoder::Hfe(encoder::EncodeXdf(bytes, damage), 1));
  std::string why;
  EXPECT_TRUE(fixtures::ReadThrough(encoder::ReadFile(hfe), why).empty());
  EXPECT_EQ(why, "sector 52 (cylinder 1, head 1, sector 134) fails its data CRC");
}

}  // namespace
