/*
 * Builds disk images in several track and flux formats from raw sector images, as input for the
 * decoders under test. EncodeDisk and EncodeXdf cut a raw image into sectors, and TrackCells
 * writes each track as MFM or FM cells into a CellDisk. Hfe, F86 and HxcMfm pack those cells into
 * their containers, while Scp, KryoFlux and Dfi first pass them through ToFlux, which adds the
 * drive's speed, jitter and faults. Dmk skips the cells and lays out decoded bytes straight from
 * the raw image. The writers that take a CellDisk find a track at cylinder * heads + head, so
 * whatever fills one must keep that order.
 */
#include "track_encoder.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace encoder {
namespace {

// CRC-16/CCITT bit by bit, apart from the system's table-driven one.
uint16_t Crc(uint16_t crc, const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) {
    crc ^= static_cast<uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i) {
      // The top bit is tested before the shift, because the cast to 16 bits then drops it.
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

// Writes bytes as MFM or FM cells.
class Writer {
 public:
  explicit Writer(bool fm) : fm_(fm) {}
  // Writes a clock cell and a data cell for each bit, top bit first. An MFM clock is 1 only
  // between two 0 data bits: 0x4E after a 0 bit becomes 10 01 00 10 01 01 01 00, or 0x9254. In FM
  // the clocks come from fm_clock, where 0xFF sets them all and a mark leaves some out.
  void Byte(uint8_t b, uint8_t fm_clock = 0xFF) {
    for (int i = 7; i >= 0; --i) {
      int d = (b >> i) & 1;
      int c = fm_ ? (fm_clock >> i) & 1 : (!last_ && !d);
      cells.push_back(static_cast<uint8_t>(c));
      cells.push_back(static_cast<uint8_t>(d));
      // Kept from byte to byte, as the first clock of the next byte depends on this bit.
      last_ = d;
    }
  }
  void Bytes(uint8_t b, int n) {
    for (int i = 0; i < n; ++i) Byte(b);
  }
  // Writes 16 cells as they stand, for the sync marks whose missing clock Byte cannot produce. The
  // caller passes the last data bit of the pattern, which the next byte's first clock needs: 1 for
  // 0x4489 (0xA1) and 0 for 0x5224 (0xC2).
  void Pattern(uint16_t p, int last) {
    for (int i = 15; i >= 0; --i) cells.push_back(static_cast<uint8_t>((p >> i) & 1));
    last_ = last;
  }
  // A mark and its field with their CRC (spoilt where asked).
  void Field(uint8_t mark, const std::vector<uint8_t>& body, bool bad_crc) {
    std::vector<uint8_t> covered;
    if (fm_) {
      Bytes(0x00, 6);
      Byte(mark, 0xC7);
    } else {
      Bytes(0x00, 12);
      for (int i = 0; i < 3; ++i) Pattern(0x4489, 1);
      // The MFM CRC takes in the three sync bytes; the FM one starts at the mark itself.
      covered = {0xA1, 0xA1, 0xA1};
      Byte(mark);
    }
    covered.push_back(mark);
    covered.insert(covered.end(), body.begin(), body.end());
    for (uint8_t b : body) Byte(b);
    // Flips one bit in each CRC byte and leaves the body as given, so a reader can still return
    // the right bytes of a failed sector.
    uint16_t crc = Crc(0xFFFF, covered) ^ (bad_crc ? 0x0101 : 0);
    Byte(static_cast<uint8_t>(crc >> 8));
    Byte(static_cast<uint8_t>(crc));
  }
  Cells cells;

 private:
  bool fm_;
  // The last data bit written; 0 at the start, so a track that opens with a 0 bit gets its clock.
  int last_ = 0;
};

}  // namespace

// Two cells a bit, in FM as in MFM: 250 kbit/s at 300 rpm gives 100,000 cells, and 500 gives
// 200,000. A fraction is cut off, so 500 at 360 rpm gives 166,666.
size_t CellsPerRevolution(const Layout& layout) {
  return static_cast<size_t>(layout.kbps * 2000.0 * 60 / layout.rpm);
}

// Half a bit's time: 2,000 ns at 250 kbit/s and 1,000 at 500.
double CellNanoseconds(const Layout& layout) {
  return 500000.0 / layout.kbps;
}

// Writes a preamble with an index mark, then the sectors in the order given, then gap bytes up to
// one exact revolution. The MFM preamble takes 80 + 12 + 3 + 1 + 50 = 146 bytes, the FM one 40 + 6
// + 1 + 26 = 73.
Cells TrackCells(const std::vector<Sector>& sectors, const Layout& layout) {
  bool fm = layout.fm;
  Writer w(fm);
  uint8_t gap = fm ? 0xFF : 0x4E;
  w.Bytes(gap, fm ? 40 : 80);
  w.Bytes(0x00, fm ? 6 : 12);
  if (fm) {
    w.Byte(0xFC, 0xD7);
  } else {
    for (int i = 0; i < 3; ++i) w.Pattern(0x5224, 0);
    w.Byte(0xFC);
  }
  w.Bytes(gap, fm ? 26 : 50);
  for (const Sector& s : sectors) {
    // The size code is written as given and not checked against s.data, whose length decides how
    // many bytes follow; the caller keeps the two in step.
    w.Field(0xFE, {s.cylinder, s.head, s.number, s.size_code}, s.bad_id_crc);
    w.Bytes(gap, fm ? 11 : 22);
    if (!s.no_data) w.Field(0xFB, s.data, s.bad_data_crc);
    w.Bytes(gap, layout.gap3);
  }
  size_t want = CellsPerRevolution(layout);
  // Checked before the cut below, which would otherwise take off the last sectors unnoticed.
  if (w.cells.size() > want) throw std::runtime_error("the sectors do not fit on the track");
  while (w.cells.size() < want) w.Byte(gap);
  // The gap is added in whole bytes of 16 cells and may run past the end: 166,666 cells are not a
  // multiple of 16.
  w.cells.resize(want);
  return w.cells;
}

// Each cylinder takes 46 pieces of 512 bytes from the linear image, so linear must hold 80 * 46 *
// 512 = 1,884,160 bytes; no length is checked here.
CellDisk EncodeXdf(const std::vector<uint8_t>& linear, const Damage& damage) {
  CellDisk disk;
  // The 23 is the linear image's sectors a track; the tracks written here hold 19 sectors on
  // cylinder 0 and 4 on the others.
  disk.layout = {80, 2, 23, false, 500, 300, 30};
  disk.cylinders = 80;
  // Where each sector's bytes start in a cylinder of the image (in 512-byte
  // pieces), as its linear images order them.
  struct Part {
    int head;
    uint8_t number, size_code;
    int at;
  };
  // Size codes 6, 4, 3 and 2 take 16, 4, 2 and 1 pieces, 23 a head. The two heads together cover
  // pieces 0 to 45 once each: head 1's 0x86, for one, takes 6 to 21 and head 0's takes 24 to 39.
  const Part later[] = {{1, 0x86, 6, 6}, {0, 0x86, 6, 24}, {1, 0x84, 4, 40}, {0, 0x84, 4, 2},
                        {0, 0x83, 3, 0}, {1, 0x83, 3, 44}, {0, 0x82, 2, 22}, {1, 0x82, 2, 23}};
  // Cylinder 0 has 19 sectors of 512 bytes on each head. They leave out pieces 20 to 22 and 37 to
  // 41, so what the linear image holds there is lost.
  std::vector<Part> first;
  for (int k = 0; k < 8; ++k) first.push_back({0, uint8_t(1 + k), 2, 12 + k});
  for (int k = 0; k < 11; ++k) first.push_back({0, uint8_t(0x81 + k), 2, k});
  first.push_back({1, 0x81, 2, 11});
  for (int k = 0; k < 14; ++k) first.push_back({1, uint8_t(0x82 + k), 2, 23 + k});
  for (int k = 0; k < 4; ++k) first.push_back({1, uint8_t(0x90 + k), 2, 42 + k});
  for (int c = 0; c < 80; ++c) {
    for (int h = 0; h < 2; ++h) {
      std::vector<Sector> sectors;
      for (const Part& p : c == 0 ? std::vector<Part>(first)
                                  : std::vector<Part>(std::begin(later), std::end(later))) {
        if (p.head != h) continue;
        size_t pieces = (size_t{128} << p.size_code) / 512;
        size_t from = (size_t(c) * 46 + size_t(p.at)) * 512;
        Sector s{uint8_t(c), uint8_t(h), p.number, p.size_code, {}};
        s.data.assign(linear.begin() + long(from), linear.begin() + long(from + pieces * 512));
        // Damage is given in 512-byte pieces of the linear image, and one bad piece spoils the CRC
        // of the whole sector around it. Piece 55 (46 + 9) falls in cylinder 1's sector of pieces
        // 52 to 67, head 1's 0x86.
        for (int bad : damage.bad_data) {
          size_t at = size_t(bad) * 512;
          s.bad_data_crc = s.bad_data_crc || (at >= from && at < from + pieces * 512);
        }
        sectors.push_back(std::move(s));
      }
      disk.tracks.push_back(TrackCells(sectors, disk.layout));
    }
  }
  return disk;
}

// Cuts a raw image of 512-byte sectors into tracks. The raw image must cover every cylinder, head
// and sector of the layout, as the copies below are not checked against its end.
CellDisk EncodeDisk(const std::vector<uint8_t>& raw, const Layout& layout, const Damage& damage) {
  CellDisk disk;
  disk.layout = layout;
  // A wide layout puts each cylinder on two neighbouring tracks, so 40 cylinders fill 80, and both
  // copies carry the same cylinder number in their IDs.
  disk.cylinders = layout.wide ? layout.cylinders * 2 : layout.cylinders;
  int spt = layout.sectors;
  // The slot of each sector around the track, for the interleave.
  std::vector<int> order(spt, -1);
  // Steps on by the interleave and takes the next free slot when one is used; one is always left,
  // since k stays below spt. With 21 sectors and a step of 2, sectors 0 to 10 go to slots 0, 2 ...
  // 20 and 11 to 20 to slots 1, 3 ... 19. With 18, sector 9 comes back to slot 0 and moves to 1.
  for (int k = 0, slot = 0; k < spt; ++k, slot = (slot + layout.interleave) % spt) {
    while (order[slot] != -1) slot = (slot + 1) % spt;
    order[slot] = k;
  }
  for (int p = 0; p < disk.cylinders; ++p) {
    int c = layout.wide ? p / 2 : p;
    for (int h = 0; h < layout.heads; ++h) {
      std::vector<Sector> sectors;
      for (int k : order) {
        // The sector's place in the raw image, which follows k and not the slot. With 9 sectors a
        // track, the first one on cylinder 79, head 1 is (79 * 2 + 1) * 9 = 1,431.
        size_t index = (size_t(c) * layout.heads + h) * spt + k;
        Sector s;
        s.cylinder = static_cast<uint8_t>(c);
        s.head = static_cast<uint8_t>(h);
        s.number = static_cast<uint8_t>(layout.first + k);
        s.data.assign(raw.begin() + static_cast<long>(index * 512),
                      raw.begin() + static_cast<long>(index * 512 + 512));
        // Damage goes by the place in the raw image, so on a wide disk both copies of the sector
        // are spoilt.
        s.bad_data_crc = std::count(damage.bad_data.begin(), damage.bad_data.end(), index) > 0;
        sectors.push_back(std::move(s));
      }
      disk.tracks.push_back(TrackCells(sectors, layout));
    }
  }
  return disk;
}

namespace {

// Low byte first, over bytes that must already be there: the vector is not made longer.
void Put16(std::vector<uint8_t>& out, size_t at, unsigned v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Append32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Mirrors the bits, as HFE puts the earliest cell in the lowest one: 0xF1 becomes 0x8F.
uint8_t Reverse(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | (((b >> i) & 1) << (7 - i)));
  return r;
}

// A track side's bytes as HFE keeps them: 8 cells a byte in time order
// (reversed when stored), version 3 with an index opcode first, and a data
// byte that looks like an opcode written as "skip 1 cell" and 7 cells.
std::vector<uint8_t> HfeSide(const Cells& cells, int version) {
  std::vector<uint8_t> out;
  if (version == 3) out.push_back(Reverse(0xF1));
  for (size_t i = 0; i < cells.size();) {
    uint8_t b = 0;
    for (size_t k = 0; k < 8; ++k)
      b = static_cast<uint8_t>((b << 1) | (i + k < cells.size() ? cells[i + k] : 0));
    // Version 3 takes bytes from 0xF0 up as opcodes. Of 0xF5 the first 7 cells go out as 0xF3, 1,
    // 0x7A: the top bit of 0x7A is the skipped cell, and being 0 it keeps the byte from looking
    // like an opcode again. The eighth cell starts the next byte.
    if (version == 3 && (b & 0xF0) == 0xF0) {
      out.push_back(Reverse(0xF3));
      out.push_back(Reverse(1));
      out.push_back(Reverse(static_cast<uint8_t>(b >> 1)));
      i += 7;
      continue;
    }
    out.push_back(Reverse(b));
    i += 8;
  }
  return out;
}

}  // namespace

// The header fills the first 512-byte block and the track list the second, at 4 bytes a cylinder,
// so the list has room for 128 cylinders. Tracks follow from byte 1,024.
std::vector<uint8_t> Hfe(const CellDisk& disk, int version) {
  const Layout& l = disk.layout;
  std::vector<uint8_t> out(1024, 0xFF);
  std::copy_n(version == 3 ? "HXCHFEV3" : "HXCPICFE", 8, out.begin());
  out[8] = 0;
  out[9] = static_cast<uint8_t>(disk.cylinders);
  out[10] = static_cast<uint8_t>(l.heads);
  out[11] = l.fm ? 2 : 0;
  // FM cells are doubled below, so the rate given has to double with them.
  Put16(out, 12, static_cast<unsigned>(l.fm ? l.kbps * 2 : l.kbps));
  Put16(out, 14, static_cast<unsigned>(l.rpm));
  out[16] = l.kbps >= 500 ? 1 : 0;
  out[17] = 1;
  Put16(out, 18, 1);
  for (int p = 0; p < disk.cylinders; ++p) {
    std::vector<uint8_t> sides[2];
    size_t longest = 0;
    for (int h = 0; h < l.heads; ++h) {
      Cells cells = disk.tracks[size_t(p) * l.heads + h];
      if (l.fm) {  // each FM cell as two at twice the rate
        Cells twice;
        for (uint8_t c : cells) twice.insert(twice.end(), {c, 0});
        cells = twice;
      }
      sides[h] = HfeSide(cells, version);
      longest = std::max(longest, sides[h].size());
    }
    // Both sides share one length, rounded up to whole 256-byte pieces, and the shorter is filled
    // with empty cells. 100,000 cells are 12,500 bytes, which become 12,544, and the list gives
    // 25,088 for the pair.
    size_t side_bytes = (longest + 255) / 256 * 256;
    size_t block = out.size() / 512;
    Put16(out, 512 + size_t(p) * 4, static_cast<unsigned>(block));
    Put16(out, 514 + size_t(p) * 4, static_cast<unsigned>(side_bytes * 2));
    for (size_t b = 0; b < side_bytes / 256; ++b) {
      // Pieces of the two sides alternate even on a one-sided disk, where the second is all zeros.
      // This keeps every track a multiple of 512 bytes, which the block numbers above depend on.
      for (int h = 0; h < 2; ++h) {
        for (size_t i = 0; i < 256; ++i) {
          size_t at = b * 256 + i;
          out.push_back(at < sides[h].size() ? sides[h][at] : (h < l.heads ? 0x00 : 0x00));
        }
      }
    }
  }
  return out;
}

// Turns cells into the ticks between flux changes, over as many revolutions as the drive makes.
// Seed and track number fix the jitter, so a run can be repeated while each track gets its own
// noise.
Flux ToFlux(const Cells& cells, double cell_ns, const Drive& drive, int track) {
  // A small generator of uniform jitter in [-jitter, jitter).
  uint64_t state =
      (drive.seed * 7919ull + static_cast<unsigned>(track)) * 0x9E3779B97F4A7C15ull | 1;
  auto jitter = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return (double(state >> 11) / double(1ull << 53) * 2 - 1) * drive.jitter;
  };
  double cell = cell_ns / drive.speed;
  size_t n = cells.size();
  Flux flux;
  // Not reset at the index, so the first interval of a later revolution reaches back to the last
  // flux of the one before.
  long long last = 0;
  for (int r = 0; r < drive.revolutions; ++r) {
    flux.starts.push_back(flux.intervals.size());
    // The length of a revolution without jitter: 100,000 cells of 2,000 ns at speed 1 and 25 ns a
    // tick make 8,000,000 ticks.
    uint32_t index = static_cast<uint32_t>(std::llround(double(n) * cell / drive.tick_ns));
    flux.index_ticks.push_back(drive.no_index_times ? 0 : index);
    bool dropped = track == drive.dropout_track && r == drive.dropout_revolution;
    // The first revolution reads the track as it is and the later ones the changed cells, which
    // must be at least as many as the track's, since the loop runs over n.
    const Cells& read = r > 0 && track == drive.changed_track ? drive.changed_cells : cells;
    for (size_t i = 0; i < n; ++i) {
      if (!read[i]) continue;
      // The flux in the dropout is left out and its time is not: the next interval spans the hole.
      if (dropped && i >= drive.dropout_from && i < drive.dropout_from + drive.dropout_cells)
        continue;
      // The time is counted from the start of the capture and the flux sits in the middle of its
      // cell. Rounding absolute times keeps the errors from adding up. Jitter is in cells.
      double t = (double(r) * double(n) + double(i) + 0.5 + jitter()) * cell;
      // At least one tick after the last, even where jitter would put two changes in the wrong
      // order.
      long long ticks = std::max(last + 1, std::llround(t / drive.tick_ns));
      flux.intervals.push_back(static_cast<uint32_t>(ticks - last));
      last = ticks;
    }
  }
  return flux;
}

namespace {

// Words are high byte first, and a word of 0 adds 65,536 to the next: 70,000 becomes 0 and then
// 4,464, two entries. An exact multiple would end in a 0 word and be taken for another carry.
void AppendFluxWord(std::vector<uint8_t>& out, uint32_t& entries, uint32_t v) {
  if (v % 65536 == 0) ++v;  // not written exactly; a tick is nothing
  for (; v >= 65536; v -= 65536, ++entries) out.insert(out.end(), {0, 0});
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
  ++entries;
}

}  // namespace

std::vector<uint8_t> Scp(const CellDisk& disk, const Drive& drive) {
  const Layout& l = disk.layout;
  std::vector<uint8_t> out(16 + 168 * 4, 0);
  std::copy_n("SCP", 3, out.begin());
  out[3] = 0x19;
  out[4] = l.kbps >= 500 ? 0x33 : 0x31;
  out[5] = static_cast<uint8_t>(drive.revolutions);
  out[6] = 0;
  out[7] = static_cast<uint8_t>((disk.cylinders - 1) * 2 + (l.heads - 1));
  out[8] = 0x01 | (disk.cylinders > 42 ? 0x02 : 0);  // index-cued, 96 tpi
  out[9] = 0;
  out[10] = l.heads == 1 ? 1 : 0;
  out[11] = static_cast<uint8_t>(std::lround(drive.tick_ns / 25) - 1);
  for (int p = 0; p < disk.cylinders; ++p) {
    for (int h = 0; h < l.heads; ++h) {
      // The list has two places a cylinder even for one head, whose odd places stay 0, while
      // disk.tracks has no such holes. Its 168 places are enough for 84 cylinders.
      int number = p * 2 + h;
      Flux flux =
          ToFlux(disk.tracks[size_t(p) * l.heads + h], CellNanoseconds(l), drive, p * l.heads + h);
      size_t tdh = out.size();
      Put32(out, 16 + size_t(number) * 4, static_cast<uint32_t>(tdh));
      out.insert(out.end(), {'T', 'R', 'K', static_cast<uint8_t>(number)});
      size_t table = out.size();
      // Room for 12 bytes a revolution, filled in below once the length and place of its data are
      // known.
      out.resize(table + 12 * size_t(drive.revolutions));
      for (int r = 0; r < drive.revolutions; ++r) {
        size_t begin = flux.starts[r];
        size_t end = r + 1 < drive.revolutions ? flux.starts[r + 1] : flux.intervals.size();
        uint32_t entries = 0;
        size_t data = out.size();
        for (size_t i = begin; i < end; ++i) AppendFluxWord(out, entries, flux.intervals[i]);
        Put32(out, table + r * 12, flux.index_ticks[r]);
        Put32(out, table + r * 12 + 4, entries);
        // Counted from the track's own header and not from the start of the file.
        Put32(out, table + r * 12 + 8, static_cast<uint32_t>(data - tdh));
      }
    }
  }
  uint32_t sum = 0;
  // The sum covers everything after the 16-byte header, so it has to come after the last write to
  // the list and tables.
  for (size_t i = 16; i < out.size(); ++i) sum += out[i];
  Put32(out, 12, sum);
  return out;
}

namespace {

// One KryoFlux out-of-band block.
void Oob(std::vector<uint8_t>& out, uint8_t type, const std::vector<uint8_t>& payload) {
  out.insert(out.end(), {0x0D, type, static_cast<uint8_t>(payload.size()),
                         static_cast<uint8_t>(payload.size() >> 8)});
  out.insert(out.end(), payload.begin(), payload.end());
}
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words) Append32(out, w);
  return out;
}

}  // namespace

// Makes one stream file a track, keyed by its name, such as track00.0.raw. The drive is taken by
// value because its tick is replaced with that of the KryoFlux sample clock, about 41.6 ns.
std::map<std::string, std::vector<uint8_t>> KryoFlux(const CellDisk& disk, Drive drive) {
  const double sck = 18432000.0 * 73 / 14 / 4;
  drive.tick_ns = 1e9 / sck;
  const Layout& l = disk.layout;
  std::map<std::string, std::vector<uint8_t>> files;
  for (int p = 0; p < disk.cylinders; ++p) {
    for (int h = 0; h < l.heads; ++h) {
      // The stream begins a third of a revolution before the first index
      // and ends after the last: the track's cells before and after.
      const Cells& cells = disk.tracks[size_t(p) * l.heads + h];
      Drive one = drive;
      Flux flux = ToFlux(cells, CellNanoseconds(l), one, p * l.heads + h);
      // A third of the first revolution's flux changes; with a single revolution there is no lead.
      size_t lead = flux.starts.size() > 1 ? (flux.starts[1] - flux.starts[0]) / 3 : 0;
      std::vector<uint8_t> out;
      std::string info = "name=KryoFlux DiskSystem, version=3.00s, sck=24027428.5714285";
      Oob(out, 4, std::vector<uint8_t>(info.begin(), info.end() + 1));
      uint32_t position = 0;  // the stream bytes so far, blocks not counted
      // Flux bytes go through here so that position moves with them; Oob writes straight to out
      // and leaves it alone.
      auto put = [&](std::initializer_list<uint8_t> bytes) {
        out.insert(out.end(), bytes);
        position += static_cast<uint32_t>(bytes.size());
      };
      size_t revolution_ends = flux.intervals.size();
      // The last third of the last revolution comes first, then every
      // revolution from its index, then a third of the first again.
      std::vector<size_t> order;
      size_t last_start = flux.starts.back();
      // A last revolution with fewer changes than the lead gives all it has.
      for (size_t i = revolution_ends - std::min(lead, revolution_ends - last_start);
           i < revolution_ends; ++i) {
        order.push_back(i);
      }
      size_t first_index = order.size();
      for (size_t i = 0; i < revolution_ends; ++i) order.push_back(i);
      size_t after = order.size();
      for (size_t i = 0; i < lead; ++i) order.push_back(i);
      std::vector<size_t> indexes;
      for (size_t s : flux.starts) indexes.push_back(first_index + s);
      indexes.push_back(after);
      size_t next_index = 0;
      uint32_t index_clock = 1000;
      for (size_t k = 0; k < order.size(); ++k) {
        // The index block goes out before the revolution's first flux, so position names the
        // stream byte where that flux starts.
        if (next_index < indexes.size() && indexes[next_index] == k) {
          Oob(out, 2, Words({position, 0, index_clock}));
          index_clock += 600000;
          ++next_index;
        }
        if (k == 5) put({0x08});  // a Nop1 among the flux
        uint32_t v = flux.intervals[order[k]];
        // Each 0x0B adds 65,536 to the value after it: 70,000 becomes 0x0B and then 0x0C, 0x11,
        // 0x70.
        for (; v >= 0x10000; v -= 0x10000) put({0x0B});
        // A first byte below 0x0E is an opcode, so a smaller value takes two bytes: 5 is written
        // 0x00, 0x05. Up to 0x7FF the high byte is 0 to 7, which opens the two-byte form; from
        // 0x800 on, 0x0C must come first.
        if (v >= 0x0E && v <= 0xFF) {
          put({static_cast<uint8_t>(v)});
        } else if (v < 0x800) {
          put({static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
        } else {
          put({0x0C, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
        }
        if (k % 20000 == 19999) Oob(out, 1, Words({position, 10}));
      }
      Oob(out, 3, Words({position, 0}));
      out.insert(out.end(), {0x0D, 0x0D, 0x0D, 0x0D});
      char name[32];
      std::snprintf(name, sizeof name, "track%02d.%d.raw", p, h);
      files[name] = std::move(out);
    }
  }
  return files;
}

namespace {

void Append16(std::vector<uint8_t>& out, unsigned v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// Cells as bytes, the first cell in the top bit, the last byte filled with 0.
std::vector<uint8_t> CellBytes(const Cells& cells, size_t bytes) {
  // The caller gives enough bytes for all cells, as writes past them are not caught.
  std::vector<uint8_t> out(bytes, 0);
  for (size_t i = 0; i < cells.size(); ++i) {
    if (cells[i]) out[i / 8] = static_cast<uint8_t>(out[i / 8] | (0x80 >> (i % 8)));
  }
  return out;
}

Cells Doubled(const Cells& cells) {
  Cells twice;
  for (uint8_t c : cells) twice.insert(twice.end(), {c, 0});
  return twice;
}

}  // namespace

// FM cells are stored as they are and flagged as FM, not doubled as in Hfe. Each track has its
// exact cell count, so the zeros that fill its last 16-bit word are not taken for cells.
std::vector<uint8_t> F86(const CellDisk& disk) {
  const Layout& l = disk.layout;
  int kbps = l.fm ? l.kbps * 2 : l.kbps;  // the rate of MFM at the same cells
  unsigned rate = kbps >= 2000 ? 5 : kbps >= 1000 ? 3 : kbps >= 500 ? 0 : kbps >= 300 ? 1 : 2;
  unsigned track_flags = rate | (l.fm ? 0 : 1u << 3) | (l.rpm == 360 ? 1u << 5 : 0);
  unsigned hole = kbps >= 1000 ? 2 : kbps >= 500 ? 1 : 0;
  std::vector<uint8_t> out = {'8', '6', 'B', 'F', 0x0C, 0x02};
  Append16(out, (l.heads == 2 ? 1u << 3 : 0) | (hole << 1) | (1u << 7) | (1u << 12));
  size_t table = out.size();
  out.resize(table + (l.heads == 2 ? 2048 : 1024), 0);
  for (int p = 0; p < disk.cylinders; ++p) {
    for (int h = 0; h < l.heads; ++h) {
      const Cells& cells = disk.tracks[size_t(p) * l.heads + h];
      // Taken before the track's header is added, so the list points at that header.
      Put32(out, table + (size_t(p) * l.heads + h) * 4, static_cast<uint32_t>(out.size()));
      Append16(out, track_flags);
      Append32(out, static_cast<uint32_t>(cells.size()));
      Append32(out, 0);  // the index at the first cell
      // Whole 16-bit words: 166,666 cells take 10,417 of them, or 20,834 bytes.
      std::vector<uint8_t> bytes = CellBytes(cells, (cells.size() + 15) / 16 * 2);
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
  }
  return out;
}

std::vector<uint8_t> HxcMfm(const CellDisk& disk) {
  const Layout& l = disk.layout;
  std::vector<uint8_t> out = {'H', 'X', 'C', 'M', 'F', 'M', 0};
  Append16(out, static_cast<unsigned>(disk.cylinders));
  out.push_back(static_cast<uint8_t>(l.heads));
  Append16(out, 0);  // rpm: not given, as HxC writes it
  Append16(out, static_cast<unsigned>(l.kbps));
  out.push_back(0);
  // The list starts right after the header: 7 + 2 + 1 + 2 + 2 + 1 + 4 = 19 bytes.
  Append32(out, 19);
  size_t list = out.size();
  // An entry is 11 bytes: cylinder 2, head 1, length 4 and place in the file 4.
  out.resize(list + size_t(disk.cylinders) * l.heads * 11, 0);
  for (int p = 0; p < disk.cylinders; ++p) {
    for (int h = 0; h < l.heads; ++h) {
      const Cells& track = disk.tracks[size_t(p) * l.heads + h];
      Cells cells = l.fm ? Doubled(track) : track;
      std::vector<uint8_t> bytes = CellBytes(cells, (cells.size() + 7) / 8);
      size_t entry = list + (size_t(p) * l.heads + h) * 11;
      Put16(out, entry, static_cast<unsigned>(p));
      out[entry + 2] = static_cast<uint8_t>(h);
      Put32(out, entry + 3, static_cast<uint32_t>(bytes.size()));
      Put32(out, entry + 7, static_cast<uint32_t>(out.size()));
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
  }
  return out;
}

// Works from the raw image and writes decoded bytes, with each track's sectors in number order:
// interleave and wide play no part.
std::vector<uint8_t> Dmk(const std::vector<uint8_t>& raw, const Layout& l) {
  // A 128-byte table of ID pointers and one revolution of bytes. FM bytes are stored twice, so at
  // 300 rpm both MFM at 250 kbit/s and FM at 125 give 128 + 6,250 = 6,378.
  size_t length = 128 + CellsPerRevolution(l) / 16 * (l.fm ? 2 : 1);
  std::vector<uint8_t> out(16, 0);
  out[1] = static_cast<uint8_t>(l.cylinders);
  Put16(out, 2, static_cast<unsigned>(length));
  out[4] = l.heads == 1 ? 0x10 : 0;
  for (int c = 0; c < l.cylinders; ++c) {
    for (int h = 0; h < l.heads; ++h) {
      std::vector<uint8_t> track(128, 0);
      size_t stride = l.fm ? 2 : 1;
      auto put = [&](uint8_t b, int n = 1) {
        for (int i = 0; i < n * static_cast<int>(stride); ++i) track.push_back(b);
      };
      auto field = [&](uint8_t mark, const std::vector<uint8_t>& body, bool id) {
        put(0x00, l.fm ? 6 : 12);
        std::vector<uint8_t> covered;
        if (!l.fm) {
          put(0xA1, 3);
          covered = {0xA1, 0xA1, 0xA1};
        }
        if (id) {  // the ID's pointer: the next free slot of the table
          for (size_t p = 0; p < 64; ++p) {
            if (track[p * 2] == 0 && track[p * 2 + 1] == 0) {
              // Must come before the mark is written, while the track's size is still the mark's
              // offset, table included. The first MFM sector's is 128 + 146 + 12 + 3 = 289, kept
              // as 0x8121 with the top bit for MFM.
              Put16(track, p * 2, static_cast<unsigned>(track.size()) | (l.fm ? 0 : 0x8000));
              break;
            }
          }
        }
        put(mark);
        covered.push_back(mark);
        covered.insert(covered.end(), body.begin(), body.end());
        for (uint8_t b : body) put(b);
        uint16_t crc = Crc(0xFFFF, covered);
        put(static_cast<uint8_t>(crc >> 8));
        put(static_cast<uint8_t>(crc));
      };
      uint8_t gap = l.fm ? 0xFF : 0x4E;
      put(gap, l.fm ? 40 : 80);
      put(0x00, l.fm ? 6 : 12);
      if (!l.fm) put(0xC2, 3);
      put(0xFC);
      put(gap, l.fm ? 26 : 50);
      for (int k = 0; k < l.sectors; ++k) {
        size_t index = (size_t(c) * l.heads + h) * l.sectors + k;
        std::vector<uint8_t> data(raw.begin() + static_cast<long>(index * 512),
                                  raw.begin() + static_cast<long>(index * 512 + 512));
        field(0xFE,
              {static_cast<uint8_t>(c), static_cast<uint8_t>(h), static_cast<uint8_t>(l.first + k),
               2},
              true);
        put(gap, l.fm ? 11 : 22);
        field(0xFB, data, false);
        put(gap, l.gap3);
      }
      if (track.size() > length) throw std::runtime_error("the sectors do not fit on the track");
      track.resize(length, gap);
      out.insert(out.end(), track.begin(), track.end());
    }
  }
  return out;
}

std::vector<uint8_t> Dfi(const CellDisk& disk, Drive drive) {
  drive.tick_ns = 40;  // 25 MHz
  const Layout& l = disk.layout;
  std::vector<uint8_t> out = {'D', 'F', 'E', '2'};
  for (int p = 0; p < disk.cylinders; ++p) {
    for (int h = 0; h < l.heads; ++h) {
      Flux flux =
          ToFlux(disk.tracks[size_t(p) * l.heads + h], CellNanoseconds(l), drive, p * l.heads + h);
      std::vector<uint8_t> samples;
      size_t next = 0;
      for (size_t i = 0; i < flux.intervals.size(); ++i) {
        if (next < flux.starts.size() && flux.starts[next] == i) {
          samples.push_back(0x80);  // the index, just before the revolution's first flux
          ++next;
        }
        uint32_t v = flux.intervals[i];
        // 0x7F adds 127 and goes on, and a smaller value ends the interval: 300 becomes 0x7F,
        // 0x7F, 0x2E, and 127 becomes 0x7F, 0x00. The top bit stays free for the index.
        for (; v >= 127; v -= 127) samples.push_back(0x7F);
        samples.push_back(static_cast<uint8_t>(v));
      }
      samples.push_back(0x80);  // the index after the last revolution
      // The numbers here are high byte first, unlike those in the other containers' headers.
      uint8_t header[10] = {0,
                            static_cast<uint8_t>(p),
                            0,
                            static_cast<uint8_t>(h),
                            0,
                            0,
                            static_cast<uint8_t>(samples.size() >> 24),
                            static_cast<uint8_t>(samples.size() >> 16),
                            static_cast<uint8_t>(samples.size() >> 8),
                            static_cast<uint8_t>(samples.size())};
      out.insert(out.end(), header, header + 10);
      out.insert(out.end(), samples.begin(), samples.end());
    }
  }
  return out;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Covers a file that could not be opened too, since writing to it fails.
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty vector and no error.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

}  // namespace encoder
