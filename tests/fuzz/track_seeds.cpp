// Writes seeds for the fuzz targets of the track and flux readers: the
// first cylinder of a raw FAT image (its boot sector, FATs and root) in
// every container the tests' encoder writes, and flux intervals for the
// PLL's target. Usage: track_seeds RAW OUT (OUT/hfe, OUT/scp, ...).
#include <cstdio>
#include <filesystem>
#include <string>

#include "../platform/disks/tracks/track_encoder.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: track_seeds RAW OUT\n");
    return 2;
  }
  std::vector<uint8_t> raw = encoder::ReadFile(argv[1]);
  std::string out = argv[2];
  encoder::Layout layout{1, 1, 8, false, 250, 300, 84};  // cylinder 0 of a 160 KB disk
  encoder::CellDisk disk = encoder::EncodeDisk(raw, layout);
  encoder::Drive drive;
  drive.jitter = 0.04;
  drive.revolutions = 1;
  auto put = [&](const std::string& target, const std::string& name,
                 const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(out + "/" + target);
    encoder::WriteFile(out + "/" + target + "/" + name, bytes);
  };
  put("hfe", "seed-v1", encoder::Hfe(disk, 1));
  put("hfe", "seed-v3", encoder::Hfe(disk, 3));
  put("scp", "seed", encoder::Scp(disk, drive));
  put("kryoflux", "seed", encoder::KryoFlux(disk, drive).begin()->second);
  put("dfi", "seed", encoder::Dfi(disk, drive));
  put("f86", "seed", encoder::F86(disk));
  put("hxcmfm", "seed", encoder::HxcMfm(disk));
  put("dmk", "seed", encoder::Dmk(raw, layout));
  encoder::Flux flux = encoder::ToFlux(disk.tracks[0], 2000, drive, 0);
  std::vector<uint8_t> pll = {2 * 7, 25 - 5, 0, 0, 0};  // 2 µs cells, 25 ns ticks, no index
  for (uint32_t v : flux.intervals) pll.insert(pll.end(), {uint8_t(v >> 8), uint8_t(v)});
  put("pll", "seed", pll);
  return 0;
}
