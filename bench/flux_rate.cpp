// The plain decoder of a whole SCP file, the yardstick of the flux
// benchmark: every track's first revolution read from the file, through the
// PLL, the sync search and the CRCs at the disk's own rate (MFM, 500 kbit/s
// for 1.44 MB). Prints the transitions decoded, the good sectors, the time
// of the decoding alone and its rate, and the time with the reading of the
// file: flux_rate FILE.scp [CELL_NS] [all]. With "all", every revolution
// of every track is decoded, as one stream (the whole-disk decoder the
// benchmark of --check-sectors measures against).
#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "disks/tracks/pll.h"
#include "disks/tracks/sector_choice.h"
#include "disks/tracks/track_formats.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: flux_rate FILE.scp [CELL_NS] [all]\n");
    return 2;
  }
  double cell_ns = argc > 2 ? std::atof(argv[2]) : 1000;
  bool every_revolution = argc > 3 && std::string(argv[3]) == "all";
  using Clock = std::chrono::steady_clock;
  Clock::time_point start = Clock::now();
  int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  std::unique_ptr<platform::TrackImage> image;
  std::string why;
  if (fd < 0 || platform::LoadScp(platform::FileBytes(fd), image, why) != 0) {
    std::fprintf(stderr, "%s: %s\n", argv[1], why.c_str());
    return 1;
  }
  uint64_t transitions = 0, good = 0;
  double decoding = 0;
  for (int c = 0; c < image->Cylinders(); ++c) {
    for (int h = 0; h < image->Heads(); ++h) {
      platform::Track track;
      if (image->Read(c, h, track, why) != 0 || track.revolutions.empty()) continue;
      if (!every_revolution) {
        track.flux.resize(track.revolutions[0].first + track.revolutions[0].count);
        track.revolutions.resize(1);
        track.unread = 0;
      }
      Clock::time_point t0 = Clock::now();
      platform::CellStream cells = platform::FluxToCells(track, cell_ns, platform::kUsualPll);
      platform::SectorChoice choice;
      choice.Add(platform::DecodeIbmCells(cells, platform::Encoding::kMfm));
      decoding += std::chrono::duration<double>(Clock::now() - t0).count();
      transitions += track.flux.size();
      good += static_cast<uint64_t>(choice.Good());
    }
  }
  double whole = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("transitions: %llu\ngood sectors: %llu\n",
              static_cast<unsigned long long>(transitions), static_cast<unsigned long long>(good));
  std::printf("decoding: %.4f s, %.1f million transitions a second\n", decoding,
              double(transitions) / decoding / 1e6);
  std::printf("whole disk with reading: %.4f s\n", whole);
  return 0;
}
