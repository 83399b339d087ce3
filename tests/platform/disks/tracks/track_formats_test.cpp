// DMK, 86F, HxC MFM and DFI images of raw FAT images written by the tests'
// encoder, and DMK files written by dsk2dmk: read back byte for byte and
// catalogued as mdir lists the raw image.
#include "disks/tracks/track_formats.h"

#include <gtest/gtest.h>

#include <functional>

#include "fixtures.h"
#include "platform/files.h"
#include "support/images.h"
#include "support/support.h"
#include "track_encoder.h"

namespace {

// The options must describe a disk of `kib`: "-g 2/18" over 80 cylinders is 80 × 2 × 18 × 512
// bytes, which is 1,440 KiB.
struct Disk {
  int kib;
  const char* mkfs;
  bool fm;
};
constexpr Disk kDisks[] = {{1440, "-g 2/18", false}, {720, "-g 2/9", false}, {180, "-g 1/9", true}};

// `format` both labels a failure and becomes the suffix of the file written, so "HxC MFM" gives a
// path with a space in it.
struct Writer {
  const char* format;
  std::function<std::vector<uint8_t>(const std::vector<uint8_t>&, const encoder::Layout&)> write;
};

// DMK is made straight from the raw image; the other containers take a CellDisk, so `cells` puts
// EncodeDisk in front of them to give every writer the same signature.
std::vector<Writer> Writers() {
  auto cells = [](auto container) {
    // The container is captured by value because the returned function outlives this call; the DFI
    // writer copies `drive` for the same reason.
    return [container](const std::vector<uint8_t>& raw, const encoder::Layout& layout) {
      return container(encoder::EncodeDisk(raw, layout));
    };
  };
  // Only DFI holds flux here, so only it meets this 1% fast drive with jitter of 4% of a cell.
  encoder::Drive drive;
  drive.jitter = 0.04;
  drive.speed = 1.01;
  return {
      {"DMK", encoder::Dmk},
      {"86F", cells(encoder::F86)},
      {"HxC MFM", cells(encoder::HxcMfm)},
      {"DFI", cells([drive](const encoder::CellDisk& d) { return encoder::Dfi(d, drive); })},
  };
}

TEST(TrackFormats, ReadBackAsTheirRawImageAndListAsMdirDoes) {
  support::TempDir dir;
  for (const Disk& d : kDisks) {
    std::string raw =
        fixtures::FilledImage(dir / ("t" + std::to_string(d.kib) + ".img"), d.kib, d.mkfs);
    std::vector<uint8_t> want = encoder::ReadFile(raw);
    encoder::Layout layout = fixtures::LayoutOf(d.kib);
    layout.fm = d.fm;
    // This replaces the gap LayoutOf gave, before any writer runs, so all four containers share
    // it.
    if (d.fm) layout.gap3 = 27;
    for (const Writer& w : Writers()) {
      SCOPED_TRACE(std::to_string(d.kib) + (d.fm ? " KiB FM as " : " KiB as ") + w.format);
      std::vector<uint8_t> image = w.write(want, layout);
      std::string why;
      // Comparing with == inside EXPECT_TRUE makes a failure print the reader's reason instead of
      // the bytes of two images.
      EXPECT_TRUE(fixtures::ReadThrough(image, why) == want) << why;
      std::string path = raw + "." + w.format;
      encoder::WriteFile(path, image);
      EXPECT_EQ(fixtures::Listing(path), fixtures::MdirListing(raw));
    }
  }
}

// A track holding one sector twice, both copies good and different: in
// every reader of cells and of flux the sector cannot be read ("two good
// copies differ"), whichever copy comes first, and its neighbours can.
TEST(TrackFormats, TwoGoodCopiesThatDifferAreDamageInEveryReader) {
  support::TempDir dir;
  std::string raw = fixtures::FilledImage(dir / "c.img", 720, "-g 2/9");
  std::vector<uint8_t> bytes = encoder::ReadFile(raw);
  encoder::Layout layout = fixtures::LayoutOf(720);
  encoder::Drive drive;
  drive.jitter = 0.03;
  struct Reader {
    const char* format;
    std::function<std::unique_ptr<platform::DiskBytes>(const encoder::CellDisk&, std::string&)>
        open;
  };
  // Turns a writer of one image into an opener: the bytes go to OpenTracks without touching the
  // disk.
  auto file = [](auto write) {
    return [write](const encoder::CellDisk& disk, std::string& why) {
      return fixtures::OpenTracks(write(disk), why);
    };
  };
  Reader readers[] = {
      {"HFE v1", file([](const encoder::CellDisk& d) { return encoder::Hfe(d, 1); })},
      {"HFE v3", file([](const encoder::CellDisk& d) { return encoder::Hfe(d, 3); })},
      {"86F", file(encoder::F86)},
      {"HxC MFM", file(encoder::HxcMfm)},
      {"SCP", file([drive](const encoder::CellDisk& d) { return encoder::Scp(d, drive); })},
      {"DFI", file([drive](const encoder::CellDisk& d) { return encoder::Dfi(d, drive); })},
      {"KryoFlux",
       [drive](const encoder::CellDisk& d, std::string& why) {
         // KryoFlux is a set of streams rather than one image, so it has its own way in.
         std::vector<platform::StreamFile> files;
         for (auto& [name, stream] : encoder::KryoFlux(d, drive)) {
           files.push_back({"disk/" + name, fixtures::InMemory(stream)});
         }
         // Stays null unless the call fills it, which the ASSERT_TRUE on the opened disk below
         // catches.
         std::unique_ptr<platform::DiskBytes> disk;
         platform::OpenKryoFluxStreams(std::move(files), disk, why);
         return disk;
       }},
  };
  for (bool changed_first : {false, true}) {
    // Cylinder 0, head 1: sector 5 written twice, with a small gap 3 so that ten fit.
    std::vector<encoder::Sector> sectors;
    for (uint8_t r = 1; r <= 9; ++r) {
      // Head 1 begins after the nine sectors of head 0, so sector 5 comes from (9 + 5 - 1) × 512 =
      // 6,656, index 13 in the image.
      size_t at = (9 + r - 1) * 512;
      sectors.push_back({0, 1, r, 2, {bytes.begin() + long(at), bytes.begin() + long(at + 512)}});
    }
    // `bad_data_crc` stays false in the copy, so it is written as a good sector despite its
    // changed byte.
    encoder::Sector changed = sectors[4];
    changed.data[0] ^= 0xFF;
    // Position 4 is just before the original sector 5; position 9 is the end of the track, after
    // sector 9.
    sectors.insert(sectors.begin() + (changed_first ? 4 : 9), changed);
    encoder::Layout tight = layout;
    tight.gap3 = 20;
    encoder::CellDisk disk = encoder::EncodeDisk(bytes, layout);
    // Tracks are indexed by cylinder × heads + head, so 0 × 2 + 1 is the side built above; the
    // others keep the normal gap.
    disk.tracks[1] = encoder::TrackCells(sectors, tight);
    for (const Reader& reader : readers) {
      SCOPED_TRACE(std::string(reader.format) + (changed_first ? ", the changed copy first" : ""));
      std::string why;
      std::unique_ptr<platform::DiskBytes> opened = reader.open(disk, why);
      ASSERT_TRUE(opened) << why;
      uint8_t sector[512];
      std::string failure;
      // The read returns the error number itself, 72, and 0 when it succeeds.
      EXPECT_EQ(opened->ReadAt(13 * 512, sector, 512, &failure), 72);
      EXPECT_NE(failure.find("sector 13 (cylinder 0, head 1, sector 5) cannot be read: two good "
                             "copies differ"),
                std::string::npos)
          << failure;
      // Indexes 12 and 14 are sectors 4 and 6 of the same track, so one ambiguous sector must not
      // spoil the rest.
      for (uint64_t neighbour : {12, 14}) {
        EXPECT_EQ(opened->ReadAt(neighbour * 512, sector, 512, &failure), 0) << failure;
      }
    }
  }
}

// dsk2dmk writes DMK files of 720 KB disks as it lays the tracks out.
TEST(TrackFormats, DmkFilesOfAnotherWriterRead) {
  support::TempDir dir;
  std::string raw = fixtures::FilledImage(dir / "w.img", 720, "-g 2/9");
  // The tool must be installed where the tests run; the quotes keep a path with spaces whole.
  support::Shell("dsk2dmk '" + raw + "' '" + raw + ".dmk'");
  std::string why;
  EXPECT_TRUE(fixtures::ReadThrough(encoder::ReadFile(raw + ".dmk"), why) == encoder::ReadFile(raw))
      << why;
  EXPECT_EQ(fixtures::Listing(raw + ".dmk"), fixtures::MdirListing(raw));
}

}  // namespace
