// The tests' own writer of track and flux images: a raw FAT image laid out
// as IBM MFM or FM tracks of bit cells (gaps, syncs, marks, CRCs as a
// floppy controller writes them), the cells turned into flux with a drive's
// speed error and jitter, and put in each container the system reads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace encoder {

// How a disk is written.
struct Layout {
  int cylinders = 80, heads = 2, sectors = 18;
  bool fm = false;
  int kbps = 500;  // the data rate: MFM 250, 300 or 500; FM 125 or 250
  int rpm = 300;   // of the drive that wrote it
  int gap3 = 84;
  int first = 1;       // the first sector's number
  bool wide = false;   // a 40-track disk read in an 80-track drive
  int interleave = 1;  // sector numbers around the track: 1 in order
};

// A sector as it is written on its track.
struct Sector {
  uint8_t cylinder = 0, head = 0, number = 1, size_code = 2;
  std::vector<uint8_t> data;
  bool bad_data_crc = false;
  bool bad_id_crc = false;
  bool no_data = false;
};

using Cells = std::vector<uint8_t>;  // one cell a byte, 0 or 1

// The cells of one revolution at the disk's own rate.
size_t CellsPerRevolution(const Layout& layout);
double CellNanoseconds(const Layout& layout);

// A track's cells: the sectors in the order given, then gap 4b to the
// revolution's end.
Cells TrackCells(const std::vector<Sector>& sectors, const Layout& layout);

// Damage to write: sectors (by index in the raw image) with a bad data CRC.
struct Damage {
  std::vector<int> bad_data;
};

// A disk of cells by physical track (cylinder × heads + head).
struct CellDisk {
  Layout layout;
  int cylinders = 0;  // physical
  std::vector<Cells> tracks;
};
CellDisk EncodeDisk(const std::vector<uint8_t>& raw, const Layout& layout,
                    const Damage& damage = {});

// An XDF disk (3.5" HD, 1,840 KB) from its linear image of 80 x 2 x 23
// sectors: cylinder 0 of 19 sectors of 512 bytes a side, the others of one
// sector each of 8192, 2048, 1024 and 512 bytes a side, each sector's bytes
// taken from where the image holds them. Sectors by index in the image
// listed in `bad_data` are written with a bad data CRC (the whole sector
// that holds them).
CellDisk EncodeXdf(const std::vector<uint8_t>& linear, const Damage& damage = {});

// HFE version 1 or 3 (FM at twice its rate, as the format keeps it).
std::vector<uint8_t> Hfe(const CellDisk& disk, int version);

// The drive that reads a disk into flux.
struct Drive {
  double speed = 1.0;  // its rotation against the nominal: 1.02 is 2% fast
  double jitter = 0;   // of each transition, as a fraction of a cell (uniform)
  int revolutions = 2;
  double tick_ns = 25;  // the sample clock's period
  unsigned seed = 1;
  // A dropout: no flux in cells [from, from + cells) of one revolution of one track.
  int dropout_track = -1, dropout_revolution = 0;
  size_t dropout_from = 0, dropout_cells = 0;
  // The track's revolutions after the first read these cells instead (a
  // sector written anew between two revolutions).
  int changed_track = -1;
  Cells changed_cells;
  // Each revolution's index time is left out (0).
  bool no_index_times = false;
};

// One track's flux: intervals in ticks, and where each revolution begins
// (its first interval) with its index-to-index time in ticks.
struct Flux {
  std::vector<uint32_t> intervals;
  std::vector<size_t> starts;
  std::vector<uint32_t> index_ticks;
};
Flux ToFlux(const Cells& cells, double cell_ns, const Drive& drive, int track);

std::vector<uint8_t> Scp(const CellDisk& disk, const Drive& drive);
// A KryoFlux stream folder: file name (trackNN.H.raw) to bytes.
std::map<std::string, std::vector<uint8_t>> KryoFlux(const CellDisk& disk, Drive drive);

// Track images of cells: 86F (the whole track's cell count given), HxC
// MFM (FM at twice its rate); DMK of the tracks' bytes and ID pointers.
std::vector<uint8_t> F86(const CellDisk& disk);
std::vector<uint8_t> HxcMfm(const CellDisk& disk);
std::vector<uint8_t> Dmk(const std::vector<uint8_t>& raw, const Layout& layout);
// DFI flux at 25 MHz with an index pulse at each revolution.
std::vector<uint8_t> Dfi(const CellDisk& disk, Drive drive);

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);

}  // namespace encoder
