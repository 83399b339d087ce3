// vellimore --check-sectors: every sector of every disk given read before
// the run, each one that cannot be read named on standard error with its
// place and why; the run goes on as without it.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "support/images.h"
#include "support/support.h"
#include "track_encoder.h"

namespace {

TEST(CheckSectors, NamesEverySectorThatCannotBeRead) {
  support::TempDir dir;
  std::string raw = fixtures::FilledImage(dir / "c.img", 720, "-g 2/9");
  encoder::Damage damage;
  damage.bad_data = {1000, 1001};  // file data: the catalogue never reads them
  encoder::CellDisk disk =
      encoder::EncodeDisk(encoder::ReadFile(raw), fixtures::LayoutOf(720), damage);
  std::fill(disk.tracks[159].begin(), disk.tracks[159].end(), 0);  // a blank track
  encoder::WriteFile(dir / "c.hfe", encoder::Hfe(disk, 1));
  std::string work = dir / "run";
  support::Shell("mkdir '" + work + "' && cd '" + dir.path() + "' && zip -q c.zip c.hfe");
  std::string keys = "\nY\n\n\n0\nYYN";
  support::RunResult r =
      support::Run(support::ProgramPath("VELLIMORE"),
                   {"--check-sectors", dir / "c.hfe", raw, dir / "c.zip"}, keys, work);
  EXPECT_EQ(r.status, 0) << r.err;
  for (std::string shown : {dir / "c.hfe", dir / "c.zip" + ": c.hfe"}) {
    for (std::string sector : {"1,000 (cylinder 55, head 1, sector 2) fails its data CRC",
                               "1,001 (cylinder 55, head 1, sector 3) fails its data CRC",
                               "1,431 (cylinder 79, head 1, sector 1) is not in the image: its "
                               "track holds no sector",
                               "1,439 (cylinder 79, head 1, sector 9) is not in the image: its "
                               "track holds no sector"}) {
      std::string line = "vellimore: disk '" + shown + "': sector " + sector + "\n";
      EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
    }
  }
  EXPECT_NE(r.err.find("vellimore: disk '" + raw + "': every sector can be read\n"),
            std::string::npos)
      << r.err;
  // 2 + 9 lines for the HFE and for the zip of it, 1 for the raw image;
  // at the end the 22 sectors again, a line for each of the 3 disks, and
  // the summary.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 49) << r.err;
  EXPECT_NE(r.err.find("3 disks and"), std::string::npos) << r.err;
}

}  // namespace
