// Each container's variants and bounds, written by small writers of their
// own from the encoder's tracks: what a real writer may do (HFE v3 opcodes
// inside a sector, a track list elsewhere, 86F without cell counts, with
// swapped bytes and surface maps, single density DMK, the old DFI form,
// SCP ticks of another length and one-sided tables, extended HxC MFM
// entries, KryoFlux streams coded every way) reads as the raw image, and
// a header or table that lies is refused with why, never read past.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>

#include "disks/bytes/disk_bytes.h"
#include "disks/tracks/ibm_decoder.h"
#include "disks/tracks/pll.h"
#include "disks/tracks/sector_choice.h"
#include "disks/tracks/track_formats.h"
#include "fixtures.h"
#include "support/support.h"
#include "track_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& out, size_t at, uint32_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& out, size_t at, uint32_t v) {
  Put16(out, at, v & 0xFFFF);
  Put16(out, at + 2, v >> 16);
}
void Append16(Bytes& out, uint32_t v) {
  out.resize(out.size() + 2);
  Put16(out, out.size() - 2, v);
}
void Append32(Bytes& out, uint32_t v) {
  out.resize(out.size() + 4);
  Put32(out, out.size() - 4, v);
}
uint8_t Reverse(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | (((b >> i) & 1) << (7 - i)));
  return r;
}
// Cells 8 to a byte from `at`, the first in the top bit (0 past the end).
uint8_t CellByte(const encoder::Cells& cells, size_t at, size_t n = 8) {
  uint8_t b = 0;
  for (size_t k = 0; k < n; ++k) {
    b = static_cast<uint8_t>((b << 1) | (at + k < cells.size() ? cells[at + k] : 0));
  }
  return b;
}

// The disks the cases are written from: raw FAT images and their tracks.
struct Source {
  Bytes raw;
  encoder::CellDisk disk;
};
const Source& Disk(int kib) {
  static std::map<int, Source> made;
  auto it = made.find(kib);
  if (it != made.end()) return it->second;
  support::TempDir dir;
  std::string mkfs = kib == 160 ? "-g 1/8" : kib == 180 ? "-g 1/9" : "-g 2/8";
  Source s;
  s.raw = encoder::ReadFile(fixtures::FilledImage(dir / "d.img", kib, mkfs));
  encoder::Layout layout = fixtures::LayoutOf(kib);
  if (kib == 180) {  // FM
    layout.fm = true;
    layout.gap3 = 27;
  }
  s.disk = encoder::EncodeDisk(s.raw, layout);
  return made.emplace(kib, std::move(s)).first->second;
}

// What a track or flux image reads as: "" when it is the raw image, else why not.
std::string ReadsAs(const Bytes& image, const Bytes& raw) {
  std::string why;
  Bytes got = fixtures::ReadThrough(image, why);
  if (got == raw) return "";
  return why.empty() ? "other bytes" : why;
}
// Why an image is refused ("" when it opens).
std::string Refusal(const Bytes& image) {
  std::string why;
  return fixtures::OpenTracks(image, why) ? "" : why;
}

// ---- HFE --------------------------------------------------------------

struct HfeForm {
  int version = 1;
  uint8_t revision = 0;
  int list_block = 1;
  uint8_t sides = 0;  // as the header says; 0: the disk's
  // Version 3: opcodes written every 4,096 cells: F2 and its byte, F3 and
  // the count of cells its next byte drops, F4.
  uint8_t opcode = 0;
  bool shared_block = false;  // cylinder 1's list entry gives cylinder 0's block
};

Bytes HfeSide(const encoder::Cells& cells, const HfeForm& form) {
  Bytes out;
  size_t next_opcode = 4096;
  for (size_t i = 0; i < cells.size();) {
    if (form.version == 3 && form.opcode != 0 && i >= next_opcode) {
      next_opcode += 4096;
      if (form.opcode == 0xF2) {
        out.insert(out.end(), {Reverse(0xF2), Reverse(72)});
      } else if (form.opcode == 0xF3) {
        // The next byte's first 5 cells are dropped: 3 of the track's follow them.
        out.insert(out.end(), {Reverse(0xF3), Reverse(5),
                               Reverse(static_cast<uint8_t>(0xA8 | CellByte(cells, i, 3)))});
        i += 3;
        continue;
      } else {
        out.push_back(Reverse(form.opcode));
      }
    }
    uint8_t b = CellByte(cells, i);
    if (form.version == 3 && (b & 0xF0) == 0xF0) {
      out.insert(out.end(), {Reverse(0xF3), Reverse(1), Reverse(static_cast<uint8_t>(b >> 1))});
      i += 7;
      continue;
    }
    out.push_back(Reverse(b));
    i += 8;
  }
  return out;
}

Bytes Hfe(const encoder::CellDisk& disk, const HfeForm& form) {
  const encoder::Layout& l = disk.layout;
  Bytes out(512 * size_t(form.list_block + 1), 0xFF);
  std::memcpy(out.data(), form.version == 3 ? "HXCHFEV3" : "HXCPICFE", 8);
  out[8] = form.revision;
  out[9] = static_cast<uint8_t>(disk.cylinders);
  out[10] = form.sides ? form.sides : static_cast<uint8_t>(l.heads);
  out[11] = 0;
  Put16(out, 12, static_cast<uint32_t>(l.kbps));
  Put16(out, 14, 0);
  out[16] = 0;
  Put16(out, 18, static_cast<uint32_t>(form.list_block));
  size_t list = 512 * size_t(form.list_block);
  for (int c = 0; c < disk.cylinders; ++c) {
    Bytes sides[2];
    size_t longest = 0;
    for (int h = 0; h < l.heads; ++h) {
      sides[h] = HfeSide(disk.tracks[size_t(c) * l.heads + h], form);
      longest = std::max(longest, sides[h].size());
    }
    size_t side_bytes = (longest + 255) / 256 * 256;
    size_t block = out.size() / 512;
    if (form.shared_block && c == 1) block -= side_bytes * 2 / 512;
    Put16(out, list + size_t(c) * 4, static_cast<uint32_t>(block));
    Put16(out, list + size_t(c) * 4 + 2, static_cast<uint32_t>(side_bytes * 2));
    if (form.shared_block && c == 1) continue;
    for (size_t b = 0; b < side_bytes / 256; ++b) {
      for (int h = 0; h < 2; ++h) {
        for (size_t i = 0; i < 256; ++i) {
          size_t at = b * 256 + i;
          out.push_back(h < l.heads && at < sides[h].size() ? sides[h][at] : 0);
        }
      }
    }
  }
  return out;
}

TEST(TrackContainers, HfeVariants) {
  const Source& two = Disk(320);
  struct Case {
    const char* what;
    HfeForm form;
  } cases[] = {
      {"version 1", {}},
      {"format revision 1", {.revision = 1}},
      {"the track list in block 2", {.list_block = 2}},
      {"version 3", {.version = 3}},
      {"version 3, new rates among the cells", {.version = 3, .opcode = 0xF2}},
      {"version 3, cells skipped among them", {.version = 3, .opcode = 0xF3}},
      {"version 3, nothing among them", {.version = 3, .opcode = 0xF0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadsAs(Hfe(two.disk, c.form), two.raw), "") << c.what;
  }
  // A weak byte inside the sectors reads as damage.
  std::string why = ReadsAs(Hfe(two.disk, {.version = 3, .opcode = 0xF4}), two.raw);
  EXPECT_NE(why.find("CRC"), std::string::npos) << why;

  struct Refused {
    const char* what;
    HfeForm form;
    const char* why;
  } refused[] = {
      {"format revision 2", {.revision = 2}, "its header gives format revision 2"},
      {"three sides", {.sides = 3}, "its header gives 40 tracks and 3 sides"},
      {"two cylinders in one block", {.shared_block = true}, "share the bytes"},
  };
  for (const Refused& r : refused) {
    std::string got = Refusal(Hfe(two.disk, r.form));
    EXPECT_NE(got.find(r.why), std::string::npos) << r.what << ": " << got;
  }
  // A track list or a track past the end of the file.
  Bytes file = Hfe(two.disk, {});
  Bytes cut(file.begin(), file.end() - 1);
  EXPECT_NE(Refusal(cut).find("past the end of the file"), std::string::npos) << Refusal(cut);
  Bytes header(file.begin(), file.begin() + 512 + 4 * 39);
  EXPECT_NE(Refusal(header).find("its track list at byte 512 is not in the file"),
            std::string::npos)
      << Refusal(header);
}

// ---- 86F --------------------------------------------------------------

struct F86Form {
  uint8_t major = 2;
  enum Count { kNone, kTotal, kDelta } count = kTotal;
  bool swapped = false;
  // Surface maps: none, every track's (all 0 but for one 1 byte in track
  // 0's second sector when `weak`), or every track's but the last's.
  enum Surface { kNoMaps, kMaps, kAllButLast } surface = kNoMaps;
  bool weak = false;
  uint32_t first_count = 0;  // when not 0, track 0's count
};

Bytes F86(const encoder::CellDisk& disk, const F86Form& form) {
  const encoder::Layout& l = disk.layout;
  uint32_t rate = l.kbps >= 500 ? 0 : l.kbps >= 300 ? 1 : 2;
  uint32_t track_flags = rate | 1u << 3 | (l.rpm == 360 ? 1u << 5 : 0);
  Bytes out = {'8', '6', 'B', 'F', 0x0C, form.major};
  uint32_t flags = (l.heads == 2 ? 1u << 3 : 0) | (form.surface != F86Form::kNoMaps ? 1u : 0) |
                   (form.swapped ? 1u << 11 : 0);
  if (form.count != F86Form::kNone) flags |= 1u << 7;
  if (form.count == F86Form::kTotal) flags |= 1u << 12;
  Append16(out, flags);
  size_t table = out.size();
  out.resize(table + (l.heads == 2 ? 2048 : 1024), 0);
  size_t tracks = disk.tracks.size();
  for (size_t t = 0; t < tracks; ++t) {
    const encoder::Cells& cells = disk.tracks[t];
    // 86Box's count for the rate and rpm: 100,000 at 250 kbit/s, 300 rpm.
    size_t nominal = size_t(100000) * uint32_t(l.kbps) / 250 * 300 / uint32_t(l.rpm) / 16 * 16;
    size_t n = form.count == F86Form::kNone ? nominal : cells.size();
    Put32(out, table + t * 4, static_cast<uint32_t>(out.size()));
    Append16(out, track_flags);
    if (form.count == F86Form::kTotal) {
      Append32(out, t == 0 && form.first_count ? form.first_count : static_cast<uint32_t>(n));
    } else if (form.count == F86Form::kDelta) {
      Append32(out, static_cast<uint32_t>(int32_t(n) - int32_t(nominal)));
    }
    Append32(out, 0);  // the index at the first cell
    Bytes bytes((n + 15) / 16 * 2, 0);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = CellByte(cells, i * 8);
    if (form.swapped) {
      for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
    bool map =
        form.surface == F86Form::kMaps || (form.surface == F86Form::kAllButLast && t + 1 < tracks);
    if (map) {
      Bytes surface(bytes.size(), 0);
      // Track 0's second sector lies past its first 20,000 cells.
      if (form.weak && t == 0) surface[20000 / 8] = 0xFF;
      out.insert(out.end(), surface.begin(), surface.end());
    }
  }
  return out;
}

TEST(TrackContainers, F86Variants) {
  const Source& two = Disk(320);
  const Source& one = Disk(160);
  struct Case {
    const char* what;
    const Source& source;
    F86Form form;
  } cases[] = {
      {"the whole track's cell count", two, {}},
      {"one side", one, {}},
      {"the count as a difference from the nominal one", two, {.count = F86Form::kDelta}},
      {"no count: the nominal cells of the rate", two, {.count = F86Form::kNone}},
      {"one side, no count", one, {.count = F86Form::kNone}},
      {"bytes swapped in pairs", two, {.swapped = true}},
      {"surface maps of no weak cell", two, {.surface = F86Form::kMaps}},
      {"the last track without its map", two, {.surface = F86Form::kAllButLast}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadsAs(F86(c.source.disk, c.form), c.source.raw), "") << c.what;
  }
  // Weak cells in a sector make it unreadable.
  std::string why = ReadsAs(F86(two.disk, {.surface = F86Form::kMaps, .weak = true}), two.raw);
  EXPECT_NE(why.find("sector 1 "), std::string::npos) << why;

  struct Refused {
    const char* what;
    F86Form form;
    const char* why;
  } refused[] = {
      {"version 1", {.major = 1}, "it is of version 1.12, not 2.12"},
      {"version 3", {.major = 3}, "it is of version 3.12, not 2.12"},
      {"a track of no cells", {.first_count = 0xFFFFFFFF}, "its track at byte 2,056 runs past"},
  };
  for (const Refused& r : refused) {
    std::string got = Refusal(F86(two.disk, r.form));
    EXPECT_NE(got.find(r.why), std::string::npos) << r.what << ": " << got;
  }
  Bytes zero = F86(two.disk, {});
  Put32(zero, 2056 + 2, 0);
  EXPECT_NE(Refusal(zero).find("its track at byte 2,056 runs past"), std::string::npos)
      << Refusal(zero);
}

// A 1.2 MB disk (500 kbit/s, 360 rpm) without counts: the nominal cells of
// a 360 rpm revolution.
TEST(TrackContainers, F86At360RpmWithoutCounts) {
  support::TempDir dir;
  Bytes raw = encoder::ReadFile(fixtures::FilledImage(dir / "h.img", 1200, "-g 2/15"));
  encoder::CellDisk disk = encoder::EncodeDisk(raw, fixtures::LayoutOf(1200));
  EXPECT_EQ(ReadsAs(F86(disk, {.count = F86Form::kNone}), raw), "");
}

// ---- DMK --------------------------------------------------------------

// The offset of the data mark of the last ID a DMK track points to.
size_t LastDataMark(const Bytes& track, size_t stride) {
  size_t last = 0;
  for (size_t p = 0; p < 64; ++p) {
    size_t offset = (track[p * 2] | track[p * 2 + 1] << 8) & 0x3FFF;
    if (offset == 0) break;
    last = offset;
  }
  for (size_t at = last + 7 * stride; at < track.size(); at += stride) {
    if (track[at] == 0xFB && track[at - stride] == 0xA1) return at;
  }
  return 0;
}

TEST(TrackContainers, DmkVariants) {
  const Source& one = Disk(160);
  const Source& fm = Disk(180);
  Bytes mfm = encoder::Dmk(one.raw, fixtures::LayoutOf(160));
  EXPECT_EQ(ReadsAs(mfm, one.raw), "") << "one side";
  Bytes doubled = encoder::Dmk(fm.raw, fm.disk.layout);
  EXPECT_EQ(ReadsAs(doubled, fm.raw), "") << "FM kept twice";

  // FM kept once, as a single density (0x40) or density-ignored (0x80)
  // file holds it: every byte of each track once, the pointers halved.
  size_t length = doubled[2] | doubled[3] << 8, once = 128 + (length - 128) / 2;
  for (uint8_t flag : {uint8_t{0x40}, uint8_t{0x80}}) {
    Bytes single(doubled.begin(), doubled.begin() + 16);
    Put16(single, 2, static_cast<uint32_t>(once));
    single[4] = static_cast<uint8_t>(single[4] | flag);
    for (size_t t = 16; t + length <= doubled.size(); t += length) {
      Bytes track(doubled.begin() + long(t), doubled.begin() + long(t + length));
      for (size_t p = 0; p < 64; ++p) {
        uint32_t offset = track[p * 2] | track[p * 2 + 1] << 8;
        if (offset != 0) Put16(track, p * 2, 128 + (offset - 128) / 2);
      }
      single.insert(single.end(), track.begin(), track.begin() + 128);
      for (size_t i = 128; i < length; i += 2) single.push_back(track[i]);
    }
    EXPECT_EQ(ReadsAs(single, fm.raw), "") << "FM kept once, flag " << int(flag);
  }

  // An ID whose CRC fails gives nothing: the boot sector is not there.
  Bytes bad_id = mfm;
  size_t id = 16 + ((bad_id[16] | bad_id[17] << 8) & 0x3FFF);
  bad_id[id + 5] ^= 0x01;
  EXPECT_NE(ReadsAs(bad_id, one.raw), "");
  std::string why;

  // Tracks cut inside the last sector's data, one byte of its CRC left:
  // that sector has no data, the others read.
  size_t mfm_length = mfm[2] | mfm[3] << 8;
  size_t mark = LastDataMark(Bytes(mfm.begin() + 16, mfm.begin() + 16 + long(mfm_length)), 1);
  ASSERT_GT(mark, 0u);
  size_t cut_length = mark + 1 + 512 + 1;
  Bytes cut(mfm.begin(), mfm.begin() + 16);
  Put16(cut, 2, static_cast<uint32_t>(cut_length));
  for (size_t t = 16; t + mfm_length <= mfm.size(); t += mfm_length) {
    cut.insert(cut.end(), mfm.begin() + long(t), mfm.begin() + long(t + cut_length));
  }
  why = ReadsAs(cut, one.raw);
  EXPECT_NE(why.find("sector 7 (cylinder 0, head 0, sector 8)"), std::string::npos) << why;

  // A track length that leaves no room for the pointers is refused (the
  // table's detector passes over such a file; the opener refuses it too).
  Bytes short_tracks = mfm;
  Put16(short_tracks, 2, 100);
  std::unique_ptr<platform::DiskBytes> disk;
  why.clear();
  EXPECT_NE(platform::OpenDmk(platform::MemoryBytes(
                                  platform::SectorArray{short_tracks, {}, "is not in the file"}),
                              disk, why),
            0);
  EXPECT_NE(why.find("its header gives 40 tracks of 100 bytes"), std::string::npos) << why;
}

// ---- DFI --------------------------------------------------------------

// The blocks of a DFI file, each rewritten by `rewrite` (its head and its
// samples), under `magic`.
Bytes DfiBlocks(const Bytes& file, const char* magic,
                const std::function<void(uint8_t& head, Bytes& samples)>& rewrite) {
  Bytes out(magic, magic + 4);
  for (size_t at = 4; at + 10 <= file.size();) {
    size_t length = size_t(file[at + 6]) << 24 | size_t(file[at + 7]) << 16 |
                    size_t(file[at + 8]) << 8 | file[at + 9];
    Bytes header(file.begin() + long(at), file.begin() + long(at + 10));
    Bytes samples(file.begin() + long(at + 10), file.begin() + long(at + 10 + length));
    rewrite(header[3], samples);
    for (int i = 0; i < 4; ++i)
      header[6 + i] = static_cast<uint8_t>(samples.size() >> (24 - 8 * i));
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), samples.begin(), samples.end());
    at += 10 + length;
  }
  return out;
}

TEST(TrackContainers, DfiVariants) {
  const Source& two = Disk(160);
  encoder::Drive drive;
  drive.jitter = 0.03;
  Bytes file = encoder::Dfi(two.disk, drive);
  EXPECT_EQ(ReadsAs(file, two.raw), "");
  // A count of 127 written with bit 7 set is a count, not an index.
  Bytes high = DfiBlocks(file, "DFE2", [](uint8_t&, Bytes& samples) {
    for (uint8_t& b : samples) b = b == 0x7F ? 0xFF : b;
  });
  EXPECT_EQ(ReadsAs(high, two.raw), "") << "counts of 127 as FF";
  // Index pulses that carry samples, each inside a sector's data (a
  // revolution from one to the next as before): they count toward the
  // flux after them.
  Bytes carrying = DfiBlocks(file, "DFE2", [](uint8_t&, Bytes& samples) {
    std::vector<size_t> indexes;  // the flux each index falls before
    Bytes plain;
    size_t flux = 0;
    for (uint8_t b : samples) {
      if (b == 0x80) {
        indexes.push_back(flux);
        continue;
      }
      plain.push_back(b);
      if (b < 0x7F) ++flux;
    }
    size_t shift = (indexes[1] - indexes[0]) * 2 / 5, next = 0;
    Bytes out;
    flux = 0;
    bool carried = false;
    for (uint8_t b : plain) {
      if (b == 0x7F) {
        carried = true;
        out.push_back(b);
        continue;
      }
      if (next < indexes.size() && flux >= indexes[next] + shift && !carried && b > 1) {
        out.push_back(static_cast<uint8_t>(0x80 | b / 2));
        b = static_cast<uint8_t>(b - b / 2);
        ++next;
      }
      out.push_back(b);
      carried = false;
      ++flux;
    }
    samples = out;
  });
  EXPECT_EQ(ReadsAs(carrying, two.raw), "") << "an index with samples";
  // The old form, at 100 MHz: no index; 0 adds 127, any other byte ends a flux.
  Bytes old = DfiBlocks(file, "DFER", [](uint8_t&, Bytes& samples) {
    Bytes out;
    uint32_t count = 0;
    for (uint8_t b : samples) {
      if (b == 0x7F) {
        count += 127;
      } else if (b & 0x80) {
        count += b & 0x7F;
      } else {
        uint32_t v = (count + b) * 4;
        for (; v > 255; v -= 127) out.push_back(0);
        out.push_back(static_cast<uint8_t>(v));
        count = 0;
      }
    }
    samples = out;
  });
  EXPECT_EQ(ReadsAs(old, two.raw), "") << "the old form";
  // A block of head 2 is no track of a floppy's.
  Bytes third = file;
  Bytes block = {0, 0, 0, 2, 0, 0, 0, 0, 0, 4, 0x20, 0x30, 0x20, 0x30};
  third.insert(third.end(), block.begin(), block.end());
  EXPECT_EQ(ReadsAs(third, two.raw), "") << "a block of head 2";
}

// ---- SCP --------------------------------------------------------------

struct ScpForm {
  double tick_ns = 25;
  uint8_t width = 0;
  int slots = 2;             // revolution slots in each track header, the first 2 filled
  int revolutions = 2;       // as the header says
  bool consecutive = false;  // one side on consecutive entries
};

Bytes Scp(const encoder::CellDisk& disk, const ScpForm& form) {
  const encoder::Layout& l = disk.layout;
  encoder::Drive drive;
  drive.jitter = 0.03;
  drive.tick_ns = form.tick_ns;
  Bytes out(16 + 168 * 4, 0);
  std::memcpy(out.data(), "SCP", 3);
  out[3] = 0x19;
  out[5] = static_cast<uint8_t>(form.revolutions);
  out[7] = static_cast<uint8_t>(disk.cylinders * 2 - 1);
  out[8] = 0x01;
  out[9] = form.width;
  out[10] = l.heads == 1 ? 1 : 0;
  out[11] = static_cast<uint8_t>(std::lround(form.tick_ns / 25) - 1);
  for (int c = 0; c < disk.cylinders; ++c) {
    for (int h = 0; h < l.heads; ++h) {
      int number = form.consecutive ? c : c * 2 + h;
      encoder::Flux flux = encoder::ToFlux(disk.tracks[size_t(c) * l.heads + h],
                                           encoder::CellNanoseconds(l), drive, c * l.heads + h);
      size_t tdh = out.size();
      Put32(out, 16 + size_t(number) * 4, static_cast<uint32_t>(tdh));
      out.insert(out.end(), {'T', 'R', 'K', static_cast<uint8_t>(number)});
      size_t table = out.size();
      out.resize(table + 12 * size_t(form.slots), 0);
      for (int r = 0; r < 2; ++r) {
        size_t begin = flux.starts[r];
        size_t end = r + 1 < 2 ? flux.starts[r + 1] : flux.intervals.size();
        size_t data = out.size();
        uint32_t entries = 0;
        for (size_t i = begin; i < end; ++i) {
          uint32_t v = flux.intervals[i];
          for (; v >= 65536; v -= 65536, ++entries) out.insert(out.end(), {0, 0});
          out.insert(out.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
          ++entries;
        }
        Put32(out, table + r * 12, flux.index_ticks[r]);
        Put32(out, table + r * 12 + 4, entries);
        Put32(out, table + r * 12 + 8, static_cast<uint32_t>(data - tdh));
      }
    }
  }
  return out;
}

TEST(TrackContainers, ScpVariants) {
  const Source& two = Disk(320);
  const Source& one = Disk(160);
  struct Case {
    const char* what;
    const Source& source;
    ScpForm form;
  } cases[] = {
      {"ticks of 25 ns", two, {}},
      {"ticks of 75 ns", one, {.tick_ns = 75}},
      {"flux words said to be 16 bits wide", one, {.width = 16}},
      {"five slots of revolutions, two filled", one, {.slots = 5, .revolutions = 5}},
      {"one side on every other entry", one, {}},
      {"one side on consecutive entries", one, {.consecutive = true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadsAs(Scp(c.source.disk, c.form), c.source.raw), "") << c.what;
  }
  struct Refused {
    const char* what;
    ScpForm form;
    const char* why;
  } refused[] = {
      {"no revolution", {.revolutions = 0}, "its header gives no revolution a track"},
      {"words of 8 bits", {.width = 8}, "its flux words are 8 bits wide, not 16"},
  };
  for (const Refused& r : refused) {
    std::string got = Refusal(Scp(two.disk, r.form));
    EXPECT_NE(got.find(r.why), std::string::npos) << r.what << ": " << got;
  }
}

// ---- HxC MFM ----------------------------------------------------------

struct HxcForm {
  bool extended = false;    // entries with their own rpm and rate
  uint8_t sides = 0;        // as the header says; 0: the disk's
  bool stray_side = false;  // one more track, whose entry gives side 1 of track 0
  uint32_t oversize = 0;    // when not 0, the last entry's size
};

Bytes HxcMfm(const encoder::CellDisk& disk, const HxcForm& form) {
  const encoder::Layout& l = disk.layout;
  int tracks = disk.cylinders + (form.stray_side ? 1 : 0);
  size_t entry = form.extended ? 15 : 11;
  Bytes out = {'H', 'X', 'C', 'M', 'F', 'M', 0};
  Append16(out, static_cast<uint32_t>(tracks));
  out.push_back(form.sides ? form.sides : static_cast<uint8_t>(l.heads));
  Append16(out, 300);
  Append16(out, static_cast<uint32_t>(l.kbps));
  out.push_back(form.extended ? 0x80 : 0);
  Append32(out, 19);
  size_t list = out.size();
  size_t entries = size_t(tracks) * l.heads;
  out.resize(list + entries * entry, 0);
  for (size_t t = 0; t < entries; ++t) {
    size_t at = list + t * entry;
    bool stray = t >= disk.tracks.size();
    const encoder::Cells& cells = disk.tracks[stray ? 0 : t];
    Bytes bytes((cells.size() + 7) / 8);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = CellByte(cells, i * 8);
    Put16(out, at, static_cast<uint32_t>(stray ? 0 : t / size_t(l.heads)));
    out[at + 2] = static_cast<uint8_t>(stray ? 1 : t % size_t(l.heads));
    if (form.extended) {
      Put16(out, at + 3, 300);
      Put16(out, at + 5, static_cast<uint32_t>(l.kbps));
    }
    uint32_t size = static_cast<uint32_t>(bytes.size());
    if (stray) std::fill(bytes.begin(), bytes.end(), 0xFF);  // no cell of a track
    if (form.oversize && t + 1 == entries) size = form.oversize;
    Put32(out, at + entry - 8, size);
    Put32(out, at + entry - 4, static_cast<uint32_t>(out.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  if (form.oversize) out.resize(out.size() + form.oversize, 0);
  return out;
}

TEST(TrackContainers, HxcMfmVariants) {
  const Source& two = Disk(320);
  const Source& one = Disk(160);
  EXPECT_EQ(ReadsAs(HxcMfm(two.disk, {}), two.raw), "");
  EXPECT_EQ(ReadsAs(HxcMfm(two.disk, {.extended = true}), two.raw), "") << "extended entries";
  EXPECT_EQ(ReadsAs(HxcMfm(one.disk, {.stray_side = true}), one.raw), "")
      << "an entry of a side the header does not give";
  std::string got = Refusal(HxcMfm(two.disk, {.sides = 3}));
  EXPECT_NE(got.find("its header gives 40 tracks and 3 sides"), std::string::npos) << got;
  got = Refusal(HxcMfm(two.disk, {.oversize = 200000}));
  EXPECT_NE(got.find("its track list puts track 39 side 1 past the end of the file"),
            std::string::npos)
      << got;
}

// ---- KryoFlux ---------------------------------------------------------

struct StreamForm {
  bool flux3 = false;  // every flux as a Flux3
  bool nops = false;   // a Nop2 and a Nop3 before every 10th flux
  std::string info = "sck=24027428.5714285";
  bool twice = false;  // each index block written twice
};

// A track's stream from its flux at the sample clock, the index blocks at
// each revolution's first flux.
Bytes Stream(const encoder::Flux& flux, const StreamForm& form) {
  Bytes out;
  auto oob = [&](uint8_t type, const Bytes& payload) {
    out.insert(out.end(), {0x0D, type, static_cast<uint8_t>(payload.size()),
                           static_cast<uint8_t>(payload.size() >> 8)});
    out.insert(out.end(), payload.begin(), payload.end());
  };
  Bytes info(form.info.begin(), form.info.end());
  info.push_back(0);
  oob(4, info);
  uint32_t position = 0;
  auto put = [&](std::initializer_list<uint8_t> bytes) {
    out.insert(out.end(), bytes);
    position += static_cast<uint32_t>(bytes.size());
  };
  size_t next = 0;
  for (size_t i = 0; i <= flux.intervals.size(); ++i) {
    if ((next < flux.starts.size() && flux.starts[next] == i) || i == flux.intervals.size()) {
      Bytes index;
      Append32(index, position);
      Append32(index, 0);
      Append32(index, static_cast<uint32_t>(i));
      oob(2, index);
      if (form.twice) oob(2, index);
      ++next;
    }
    if (i == flux.intervals.size()) break;
    if (form.nops && i % 10 == 0) put({0x09, 0, 0x0A, 0, 0});
    uint32_t v = flux.intervals[i];
    for (; v >= 0x10000; v -= 0x10000) put({0x0B});
    if (form.flux3) {
      put({0x0C, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
    } else if (v >= 0x0E && v <= 0xFF) {
      put({static_cast<uint8_t>(v)});
    } else if (v < 0x800) {
      put({static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
    } else {
      put({0x0C, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
    }
  }
  out.insert(out.end(), {0x0D, 0x0D, 0x0D, 0x0D});
  return out;
}

// With `dropout`, each track's first revolution loses flux inside its
// second sector's data: that sector is read from the second.
std::string StreamsReadAs(const Source& s, const StreamForm& form, double speed,
                          bool dropout = false) {
  encoder::Drive drive;
  drive.speed = speed;
  drive.jitter = 0.02;
  drive.revolutions = 2;
  drive.tick_ns = 1e9 / (18432000.0 * 73 / 14 / 4);
  drive.dropout_from = (146 + 658 + 200) * 16;
  drive.dropout_cells = dropout ? 48 : 0;
  const encoder::Layout& l = s.disk.layout;
  std::vector<platform::StreamFile> files;
  for (int c = 0; c < s.disk.cylinders; ++c) {
    for (int h = 0; h < l.heads; ++h) {
      drive.dropout_track = c * l.heads + h;
      encoder::Flux flux = encoder::ToFlux(s.disk.tracks[size_t(c) * l.heads + h],
                                           encoder::CellNanoseconds(l), drive, c * l.heads + h);
      std::string name = "disk/track" + std::string(c < 10 ? "0" : "") + std::to_string(c) + "." +
                         std::to_string(h) + ".raw";
      files.push_back({name, platform::MemoryBytes(platform::SectorArray{
                                 Stream(flux, form), {}, "is not in the file"})});
    }
  }
  std::unique_ptr<platform::DiskBytes> disk;
  std::string why;
  if (platform::OpenKryoFluxStreams(std::move(files), disk, why) != 0) return why;
  Bytes got(disk->Size());
  if (disk->ReadAt(0, got.data(), got.size(), &why) != 0) return why;
  return got == s.raw ? "" : "other bytes";
}

// A drive 20% slow: only the index blocks' revolutions put the PLL's clock
// where the cells are, so each case shows that they were found.
TEST(TrackContainers, KryoFluxStreamVariants) {
  const Source& two = Disk(160);
  struct Case {
    const char* what;
    StreamForm form;
  } cases[] = {
      {"Flux1 and Flux2", {}},
      {"every flux a Flux3", {.flux3 = true}},
      {"Nop2 and Nop3 among the flux", {.nops = true}},
      {"each index twice", {.twice = true}},
      {"no sample clock given", {.info = "name=KryoFlux DiskSystem"}},
      {"a sample clock of no drive", {.info = "sck=5"}},
  };
  for (const Case& c : cases) EXPECT_EQ(StreamsReadAs(two, c.form, 0.8), "") << c.what;
  // Each revolution between two indexes, whether an index block comes once
  // or twice: the second revolution, at its own scale (a drive 15% slow),
  // gives what the first lost.
  for (bool twice : {false, true}) {
    EXPECT_EQ(StreamsReadAs(two, {.twice = twice}, 0.85, true), "") << "twice: " << twice;
  }
}

// ---- The fields of a track ------------------------------------------

Bytes Filled(uint8_t seed, size_t n = 512) {
  Bytes data(n);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(seed * 31 + i * 7);
  return data;
}

platform::CellStream Packed(const encoder::Cells& cells) {
  platform::CellStream out;
  for (uint8_t c : cells) out.Push(c, 1);
  return out;
}

const platform::SectorCopy* Copy(const std::vector<platform::SectorCopy>& found, int number) {
  for (const platform::SectorCopy& c : found) {
    if (c.number == number) return &c;
  }
  return nullptr;
}

// A data field that fails its CRC may not be as long as its ID says: the
// next mark is looked for right after its own, so the sector after it is
// found. An ID whose data field is missing is kept as such; one that fails
// its CRC is none, and the data field after it belongs to no sector.
TEST(IbmFields, AfterABadFieldAndAMissingOne) {
  encoder::Layout layout;
  layout.kbps = 250;
  layout.sectors = 9;
  std::vector<encoder::Sector> sectors;
  for (uint8_t r = 1; r <= 6; ++r) sectors.push_back({0, 0, r, 2, Filled(r)});
  sectors[1].size_code = 3;  // an ID of 1,024 bytes before 512 of data
  sectors[3].no_data = true;
  sectors[5].bad_id_crc = true;  // its data field follows no ID
  std::vector<platform::SectorCopy> found = platform::DecodeIbmCells(
      Packed(encoder::TrackCells(sectors, layout)), platform::Encoding::kMfm);
  const platform::SectorCopy* two = Copy(found, 2);
  ASSERT_NE(two, nullptr);
  EXPECT_TRUE(two->has_data);
  EXPECT_FALSE(two->good);
  for (int r : {1, 3, 5}) {
    const platform::SectorCopy* copy = Copy(found, r);
    ASSERT_NE(copy, nullptr) << r;
    EXPECT_TRUE(copy->good) << r;
    EXPECT_EQ(copy->data, Filled(static_cast<uint8_t>(r))) << r;
  }
  const platform::SectorCopy* four = Copy(found, 4);
  ASSERT_NE(four, nullptr);
  EXPECT_FALSE(four->has_data);
  EXPECT_EQ(Copy(found, 6), nullptr);
  EXPECT_EQ(found.size(), 5u);
}

// FM kept at twice its rate, as HFE and HxC MFM keep it, has each cell's
// transition in either half of its pair of cells, and the last cells of a
// stream count as much as the others: a sector that ends there is read.
TEST(IbmFields, FmAtTwiceItsRateInEitherHalfOfEachCell) {
  encoder::Layout fm;
  fm.fm = true;
  fm.kbps = 250;
  fm.sectors = 1;
  fm.gap3 = 27;
  encoder::Cells cells = encoder::TrackCells({{0, 0, 1, 2, Filled(1)}}, fm);
  // The cells to the end of the data field's CRC: gap, index mark and gap
  // (73 bytes), the ID (13), gap 2 (11), the data field (521).
  cells.resize((73 + 13 + 11 + 521) * 16);
  auto good = [](const encoder::Cells& twice) {
    std::vector<platform::SectorCopy> found =
        platform::DecodeIbmCells(platform::HalveRate(Packed(twice)), platform::Encoding::kFm);
    return found.size() == 1 && found[0].good && found[0].data == Filled(1);
  };
  for (bool second_half : {false, true}) {
    // 62 cells of nothing first, so that the stream's last 62 cells are
    // past its last whole word of 64.
    encoder::Cells twice(62, 0);
    for (uint8_t c : cells) {
      twice.push_back(second_half ? 0 : c);
      twice.push_back(second_half ? c : 0);
    }
    ASSERT_EQ(twice.size() % 64, 62u);
    EXPECT_TRUE(good(twice)) << "the transition in the " << (second_half ? "second" : "first")
                             << " half";
    twice.pop_back();
    twice.pop_back();
    if (!second_half) {
      EXPECT_FALSE(good(twice)) << "cut by a cell";
    }
  }
}

// ---- The PLL's bounds ------------------------------------------------

// One revolution of an HD track of 18 sectors (15 at 360 rpm) read by
// `drive`, as flux.
platform::Track HdFlux(const encoder::Drive& drive, int rpm = 300) {
  encoder::Layout layout;
  layout.rpm = rpm;
  std::vector<encoder::Sector> sectors;
  for (uint8_t r = 1; r <= (rpm == 300 ? 18 : 15); ++r) sectors.push_back({0, 0, r, 2, Filled(r)});
  encoder::Flux flux = encoder::ToFlux(encoder::TrackCells(sectors, layout),
                                       encoder::CellNanoseconds(layout), drive, 0);
  platform::Track track;
  track.kind = platform::Track::Kind::kFlux;
  track.tick_ns = drive.tick_ns;
  track.flux = flux.intervals;
  track.revolutions.push_back({0, flux.intervals.size(), double(flux.index_ticks[0])});
  return track;
}

int GoodSectors(const platform::Track& track) {
  platform::SectorChoice choice;
  choice.Add(platform::DecodeIbmCells(platform::FluxToCells(track, 1000, platform::kUsualPll),
                                      platform::Encoding::kMfm));
  return choice.GoodIn(1, 18);
}

// An index time within a quarter of a nominal revolution (300 or 360 rpm,
// the nearer) scales the nominal cell: a 1.2 MB track read 20% fast is
// followed only so, the clock's own range being 10%. One farther from both
// scales nothing.
TEST(PllBounds, TheIndexTimesThatScaleTheCell) {
  encoder::Drive drive;
  drive.speed = 1.2;
  drive.jitter = 0.02;
  drive.revolutions = 1;
  EXPECT_EQ(GoodSectors(HdFlux(drive, 360)), 15);
  drive.no_index_times = true;
  EXPECT_LT(GoodSectors(HdFlux(drive, 360)), 8);
  // Without index times the clock stays within 10% of the nominal cell:
  // a drive 20% fast is past it.
  EXPECT_LT(GoodSectors(HdFlux(drive)), 9);
  for (double off : {0.5, 1.5}) {
    encoder::Drive exact;
    exact.revolutions = 1;
    platform::Track track = HdFlux(exact);
    track.revolutions[0].index_ticks *= off;
    EXPECT_EQ(GoodSectors(track), 18) << off;
  }
}

// Each revolution is read at its own index time's scale: a sector lost
// to a dropout in the first is read from a second 20% slower.
TEST(PllBounds, EachRevolutionAtItsOwnScale) {
  encoder::Drive first;
  first.revolutions = 1;
  first.dropout_track = 0;
  first.dropout_from = 146 * 16 + 4 * 682 * 16 + 100 * 16;  // inside sector 5's data
  first.dropout_cells = 48;
  encoder::Drive second;
  second.revolutions = 1;
  second.speed = 0.8;
  platform::Track track = HdFlux(first), slower = HdFlux(second);
  EXPECT_EQ(GoodSectors(track), 17);
  track.revolutions.push_back(
      {track.flux.size(), slower.flux.size(), slower.revolutions[0].index_ticks});
  track.flux.insert(track.flux.end(), slower.flux.begin(), slower.flux.end());
  EXPECT_EQ(GoodSectors(track), 18);
}

// A stretch without flux longer than any field's is kept as 64 zero cells,
// however long it was.
TEST(PllBounds, ALongStretchWithoutFluxIsKeptShort) {
  platform::Track track;
  track.kind = platform::Track::Kind::kFlux;
  track.tick_ns = 25;
  track.flux.assign(100, 40 * 1000);  // transitions 1,000 cells of 1 µs apart
  track.revolutions.push_back({0, track.flux.size(), 0});
  platform::CellStream cells = platform::FluxToCells(track, 1000, platform::kUsualPll);
  EXPECT_EQ(cells.size(), 100u * 65);
}

}  // namespace
