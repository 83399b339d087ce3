// Writes a track or flux image of a raw floppy image with the tests'
// encoder, for the benchmarks and the tests: make_flux hfe|scp RAW OUT
// [REVOLUTIONS]. RAW is a PC floppy of 160K, 180K, 320K, 360K, 720K, 1.2M,
// 1.44M or 2.88M, told by its size. The SCP is read by a drive 1% fast with
// jitter of 4% of a cell.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "../tests/platform/disks/tracks/track_encoder.h"

namespace {

// The PC floppies as formatted: gap 3 of 84 bytes, 108 on a 1.44M disk.
struct Geometry {
  size_t bytes;
  encoder::Layout layout;
};
const Geometry kGeometries[] = {
    {163840, {40, 1, 8, false, 250, 300, 84}},    {184320, {40, 1, 9, false, 250, 300, 84}},
    {327680, {40, 2, 8, false, 250, 300, 84}},    {368640, {40, 2, 9, false, 250, 300, 84}},
    {737280, {80, 2, 9, false, 250, 300, 84}},    {1228800, {80, 2, 15, false, 500, 360, 84}},
    {1474560, {80, 2, 18, false, 500, 300, 108}}, {2949120, {80, 2, 36, false, 1000, 300, 84}},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || (std::string(argv[1]) != "hfe" && std::string(argv[1]) != "scp")) {
    std::fprintf(stderr, "usage: make_flux hfe|scp RAW OUT [REVOLUTIONS]\n");
    return 2;
  }
  std::string kind = argv[1];
  try {
    std::vector<uint8_t> raw = encoder::ReadFile(argv[2]);
    const Geometry* geometry = nullptr;
    for (const Geometry& g : kGeometries) {
      if (g.bytes == raw.size()) geometry = &g;
    }
    if (geometry == nullptr) {
      std::fprintf(stderr,
                   "make_flux: %s holds %zu bytes, which is no floppy of 160K, 180K, 320K, "
                   "360K, 720K, 1.2M, 1.44M or 2.88M\n",
                   argv[2], raw.size());
      return 2;
    }
    // An HFE cylinder's length is 16 bits: both sides of a track, in bytes
    // of 8 cells, padded to blocks of 256 bytes a side.
    size_t side_bytes = (encoder::CellsPerRevolution(geometry->layout) + 2047) / 2048 * 256;
    if (kind == "hfe" && side_bytes * 2 > 0xFFFF) {
      std::fprintf(stderr, "make_flux: a track of %s does not fit in an HFE track (%zu bytes)\n",
                   argv[2], side_bytes * 2);
      return 2;
    }
    encoder::CellDisk disk = encoder::EncodeDisk(raw, geometry->layout);
    encoder::Drive drive;
    drive.speed = 1.01;
    drive.jitter = 0.04;
    drive.revolutions = argc > 4 ? std::atoi(argv[4]) : 2;
    if (drive.revolutions < 1 || drive.revolutions > 255) {  // one byte of the SCP header
      std::fprintf(stderr, "make_flux: REVOLUTIONS must be 1 to 255\n");
      return 2;
    }
    encoder::WriteFile(argv[3], kind == "hfe" ? encoder::Hfe(disk, 1) : encoder::Scp(disk, drive));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_flux: %s\n", e.what());
    return 1;
  }
  return 0;
}
