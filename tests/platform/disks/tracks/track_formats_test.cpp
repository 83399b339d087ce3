// DMK, 86F, HxC MFM and DFI images of raw FAT images written by the tests'
// encoder, and DMK files written by dsk2dmk: read back byte for byte and
// catalogued as mdir lists the raw image.
#include <gtest/gtest.h>

#include <functional>

#include "fixtures.h"
#include "platform/files.h"
#include "support/images.h"
#include "support/support.h"
#include "track_encoder.h"

namespace {

struct Disk {
  int kib;
  const char* mkfs;
  bool fm;
};
constexpr Disk kDisks[] = {{1440, "-g 2/18", false}, {720, "-g 2/9", false}, {180, "-g 1/9", true}};

struct Writer {
  const char* format;
  std::function<std::vector<uint8_t>(const std::vector<uint8_t>&, const encoder::Layout&)> write;
};

std::vector<Writer> Writers() {
  auto cells = [](auto container) {
    return [container](const std::vector<uint8_t>& raw, const encoder::Layout& layout) {
      return container(encoder::EncodeDisk(raw, layout));
    };
  };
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
    if (d.fm) layout.gap3 = 27;
    for (const Writer& w : Writers()) {
      SCOPED_TRACE(std::to_string(d.kib) + (d.fm ? " KiB FM as " : " KiB as ") + w.format);
      std::vector<uint8_t> image = w.write(want, layout);
      std::string why;
      EXPECT_TRUE(fixtures::ReadThrough(image, why) == want) << why;
      std::string path = raw + "." + w.format;
      encoder::WriteFile(path, image);
      EXPECT_EQ(fixtures::Listing(path), fixtures::MdirListing(raw));
    }
  }
}

// dsk2dmk writes DMK files of 720 KB disks as it lays the tracks out.
TEST(TrackFormats, DmkFilesOfAnotherWriterRead) {
  support::TempDir dir;
  std::string raw = fixtures::FilledImage(dir / "w.img", 720, "-g 2/9");
  support::Shell("dsk2dmk '" + raw + "' '" + raw + ".dmk'");
  std::string why;
  EXPECT_TRUE(fixtures::ReadThrough(encoder::ReadFile(raw + ".dmk"), why) == encoder::ReadFile(raw))
      << why;
  EXPECT_EQ(fixtures::Listing(raw + ".dmk"), fixtures::MdirListing(raw));
}

}  // namespace
