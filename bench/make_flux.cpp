// Writes a track or flux image of a raw 720 KB or 1.44 MB floppy image with
// the tests' encoder, for the benchmarks: make_flux hfe|scp RAW OUT
// [REVOLUTIONS]. The SCP is read by a drive 1% fast with jitter of 4% of a
// cell.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../tests/platform/disks/tracks/track_encoder.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: make_flux hfe|scp RAW OUT [REVOLUTIONS]\n");
    return 2;
  }
  std::string kind = argv[1];
  std::vector<uint8_t> raw = encoder::ReadFile(argv[2]);
  encoder::Layout layout;  // 1.44 MB
  if (raw.size() == 737280) layout = {80, 2, 9, false, 250, 300, 84};
  encoder::CellDisk disk = encoder::EncodeDisk(raw, layout);
  encoder::Drive drive;
  drive.speed = 1.01;
  drive.jitter = 0.04;
  drive.revolutions = argc > 4 ? std::atoi(argv[4]) : 2;
  encoder::WriteFile(argv[3], kind == "hfe" ? encoder::Hfe(disk, 1) : encoder::Scp(disk, drive));
  return 0;
}
