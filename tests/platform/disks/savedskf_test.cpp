// IBM SaveDskF images in their three forms, written here around FAT images
// made with mkfs.fat and mtools (the compressed one by an encoder of its
// own that keeps the table as the format's notes describe it), read as the
// raw image and listed as mdir lists that; sectors never stored, a file cut
// short, the header's bounds, both checksum rules, and the compressed
// stream's ends and breaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <list>
#include <random>
#include <set>
#include <unordered_map>

#include "base/numbers.h"
#include "disks/formats.h"
#include "disks/sector_images/sector_images.h"
#include "platform/files.h"
#include "support/images.h"
#include "support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Read(const std::string& path) {
  std::string s = support::ReadFile(path);
  return Bytes(s.begin(), s.end());
}

void Save(const std::string& path, const Bytes& bytes) {
  support::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// The compressed form's encoder: greedy matches through a table of strings
// kept as the decoder keeps it, made anew in the same order, so that every
// code it writes names what it means when the decoder reads it.
class Compressor {
 public:
  struct Options {
    bool back_off = true;   // never the oldest leaf where another code follows
    bool end_code = false;  // a code 0 after the last, also after an even count
  };

  explicit Compressor(Options options) : options_(options), entries_(kCodes) {
    for (int c = 1; c <= 256; ++c) {
      entries_[c] = {0, static_cast<uint8_t>(c - 1), static_cast<uint8_t>(c - 1), 1, true};
    }
    for (int c = 257; c < kCodes; ++c) where_[c] = leaves_.insert(leaves_.end(), c);
  }

  Bytes Compress(const Bytes& in) {
    std::vector<int> codes;
    for (size_t i = 0; i < in.size();) {
      if (!codes.empty() && broken == kNever) {
        // The decoder makes the oldest leaf anew before it reads the next
        // code: the last code must not be it. From there on, bytes alone.
        if (codes.back() == leaves_.front()) {
          broken = codes.size();
        } else {
          MakeString(codes.back(), in[i]);
        }
      }
      starts.push_back(i);
      int code = in[i++] + 1;
      for (; broken == kNever && i < in.size(); ++i) {
        auto next = children_.find(Key(code, in[i]));
        if (next == children_.end()) break;
        if (options_.back_off && next->second == leaves_.front()) {
          ++backed_off;
          break;
        }
        code = next->second;
      }
      codes.push_back(code);
    }
    if (codes.size() % 2 == 1 || options_.end_code) codes.push_back(0);
    if (codes.size() % 2 == 1) codes.push_back(0);
    Bytes out;
    for (size_t k = 0; k < codes.size(); k += 2) {
      out.push_back(static_cast<uint8_t>(codes[k] >> 4));
      out.push_back(static_cast<uint8_t>((codes[k] & 0x0F) << 4 | codes[k + 1] >> 8));
      out.push_back(static_cast<uint8_t>(codes[k + 1]));
    }
    return out;
  }

  std::vector<size_t> starts;  // where in the input each code's string begins
  size_t made = 0;             // strings made: 3,839 fill the table, the rest recycle it
  size_t backed_off = 0;       // matches cut short before the oldest leaf
  static constexpr size_t kNever = ~size_t{0};
  size_t broken = kNever;  // the first code after the oldest leaf, without back_off

 private:
  static constexpr int kCodes = 4096;
  struct Entry {
    int parent = 0;
    uint8_t byte = 0, first = 0;
    int uses = 0;
    bool used = false;
  };
  static int Key(int code, uint8_t byte) { return code << 8 | byte; }

  // The oldest leaf becomes `previous`' string and `byte`.
  void MakeString(int previous, uint8_t byte) {
    int leaf = leaves_.front();
    leaves_.pop_front();
    Entry& old = entries_[leaf];
    if (old.used) {
      children_.erase(Key(old.parent, old.byte));
      if (--entries_[old.parent].uses == 0 && old.parent > 256) {
        where_[old.parent] = leaves_.insert(leaves_.end(), old.parent);
      }
    }
    if (entries_[previous].uses++ == 0 && previous > 256) leaves_.erase(where_[previous]);
    old = {previous, byte, entries_[previous].first, 0, true};
    children_[Key(previous, byte)] = leaf;
    where_[leaf] = leaves_.insert(leaves_.end(), leaf);
    ++made;
  }

  Options options_;
  std::vector<Entry> entries_;
  std::list<int> leaves_;  // oldest first
  std::unordered_map<int, std::list<int>::iterator> where_;
  std::unordered_map<int, int> children_;
};

enum class Sum { kWords, kFileBytes, kWrong };

struct Layout {
  uint8_t variant = 0x59;
  int stored = -1;  // sectors; -1: up to the last that is not all zeros
  uint32_t cylinders = 0, heads = 0, per_track = 0;  // 0: from the parameter block
  Sum sum = Sum::kWords;
  Compressor::Options compression = {};
};

void Put16(Bytes& f, size_t at, uint32_t v) {
  f[at] = static_cast<uint8_t>(v), f[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& f, size_t at, uint32_t v) {
  Put16(f, at, v & 0xFFFF), Put16(f, at + 2, v >> 16);
}

uint32_t WordSum(const Bytes& data) {
  uint32_t sum = 0;
  for (size_t i = 0; i < data.size(); i += 2) {
    sum += data[i] + (i + 1 < data.size() ? data[i + 1] * 256u : 0);
  }
  return sum;
}

// A SaveDskF file of a raw FAT image, its header's fields filled from the
// image's parameter block.
Bytes SaveDskF(const Bytes& raw, const Layout& l = {}, Compressor* compressor = nullptr) {
  const uint8_t* bpb = raw.data();
  uint32_t per_track = l.per_track ? l.per_track : bpb[0x18];
  uint32_t heads = l.heads ? l.heads : bpb[0x1A];
  uint32_t total = l.cylinders ? l.cylinders * heads * per_track : bpb[0x13] | bpb[0x14] << 8;
  uint32_t per_cluster = bpb[0x0D], reserved = bpb[0x0E], fats = bpb[0x10];
  uint32_t root = bpb[0x11] | bpb[0x12] << 8, fat = bpb[0x16];
  uint32_t first_data = reserved + fats * fat + root * 32 / 512;
  if (per_cluster == 0) per_cluster = 1;  // no parameter block
  size_t stored = raw.size() / 512;
  while (l.stored < 0 && stored > 0 &&
         std::all_of(raw.begin() + static_cast<long>((stored - 1) * 512),
                     raw.begin() + static_cast<long>(stored * 512),
                     [](uint8_t b) { return b == 0; })) {
    --stored;
  }
  if (l.stored >= 0) stored = static_cast<size_t>(l.stored);
  const std::string comment = "saved for a test";
  Bytes f(40, 0);
  f[0] = 0xAA, f[1] = l.variant;
  Put16(f, 2, bpb[0x15]);
  Put16(f, 4, 512);
  f[6] = static_cast<uint8_t>(per_cluster - 1);
  f[7] = static_cast<uint8_t>(std::countr_zero(per_cluster));
  Put16(f, 8, reserved);
  f[10] = static_cast<uint8_t>(fats);
  Put16(f, 11, root);
  Put16(f, 13, first_data);
  Put16(f, 15, (total - first_data) / per_cluster);
  f[17] = static_cast<uint8_t>(fat);
  Put16(f, 18, reserved + fats * fat);
  Put16(f, 24, total / per_track / heads);
  Put16(f, 26, heads);
  Put16(f, 28, per_track);
  Put16(f, 34, static_cast<uint32_t>(stored));
  Put16(f, 36, 40);
  f.insert(f.end(), comment.begin(), comment.end());
  f.push_back(0);
  if (l.variant == 0x58) f.resize(0x200, 0);
  Put16(f, 38, static_cast<uint32_t>(f.size()));
  const Bytes data(raw.begin(), raw.begin() + static_cast<long>(stored * 512));
  Compressor own(l.compression);
  Bytes body = l.variant == 0x5A ? (compressor ? *compressor : own).Compress(data) : data;
  f.insert(f.end(), body.begin(), body.end());
  uint32_t bytes = 0;
  for (uint8_t b : f) bytes += b;
  Put32(f, 20, l.sum == Sum::kWords ? WordSum(data) : l.sum == Sum::kFileBytes ? bytes : 12345);
  return f;
}

// `n` bytes that look random, the same at every run.
void WriteNoise(const std::string& path, size_t n) {
  std::minstd_rand random(20261223);
  std::string bytes(n, '\0');
  for (char& b : bytes) b = static_cast<char>(random() >> 8);
  support::WriteFile(path, bytes);
}

// A FAT image whose files fill it with text, random bytes and runs.
std::string FilledDisk(const std::string& path, const std::string& mkfs) {
  std::string files = path + ".d";
  support::Shell("mkdir -p '" + files + "' && cd '" + files +
                 "' && seq 1 3000 >TEXT.TXT && head -c 9000 /dev/zero >ZERO.BIN");
  WriteNoise(files + "/RANDOM.BIN", 6000);
  return support::MakeImage(path, "-i 2A3B4C5D " + mkfs,
                            {"mmd IMG ::SUB", "mcopy IMG '" + files + "'/* ::/",
                             "mcopy IMG '" + files + "/TEXT.TXT' ::SUB/INNER.TXT"});
}

struct Decoded {
  int error = -1;
  std::string why;
  platform::SectorArray sectors;
};
Decoded Decode(const Bytes& file) {
  Decoded d;
  d.error = platform::DecodeSaveDskF(file, d.sectors, d.why);
  return d;
}

// The sentence of a read of sector `s`: "" when it reads.
std::string ReadOf(platform::SectorArray sectors, uint64_t s) {
  auto bytes = platform::MemoryBytes(std::move(sectors));
  uint8_t sector[512];
  std::string why;
  return bytes->ReadAt(s * 512, sector, 512, &why) == 0 ? "" : why;
}

const char* kForms[] = {"AA58", "AA59", "AA5A"};
uint8_t Variant(int form) {
  return static_cast<uint8_t>(0x58 + form);
}

TEST(SaveDskF, AllThreeFormsReadAsTheirRawImage) {
  support::TempDir dir;
  const char* geometries[] = {"-g 1/8 160",   "-g 2/9 360", "-g 2/9 720",
                              "-g 2/15 1200", "1440",       "2880"};
  int n = 0;
  for (const char* mkfs : geometries) {
    std::string raw = FilledDisk(dir / ("g" + std::to_string(++n) + ".img"), mkfs);
    const Bytes want = Read(raw);
    for (int form = 0; form < 3; ++form) {
      SCOPED_TRACE(std::string(mkfs) + " as " + kForms[form]);
      Bytes file = SaveDskF(want, {.variant = Variant(form)});
      ASSERT_LT(file.size(), want.size());  // the image stops at its last sector in use
      const platform::Format* format = platform::Identify(file.data(), file.size(), file.size());
      ASSERT_NE(format, nullptr);
      EXPECT_EQ(format->name, "IBM SaveDskF");
      Decoded d = Decode(file);
      ASSERT_EQ(d.error, 0) << d.why;
      EXPECT_EQ(d.why, "");
      EXPECT_TRUE(d.sectors.bytes == want);
      EXPECT_TRUE(d.sectors.damaged.empty());
      std::string image = raw + "." + kForms[form];
      Save(image, file);
      for (const char* in : {"::", "::SUB"}) {
        support::MdirListing ours = support::DriveListing(image, in),
                             theirs = support::Mdir(raw, in);
        EXPECT_EQ(ours.entries, theirs.entries) << in;
        EXPECT_EQ(ours.free_bytes, theirs.free_bytes) << in;
      }
    }
  }
}

// A raw image is never taken for SaveDskF, even one whose boot sector
// starts with its signature.
TEST(SaveDskF, ARawImageStaysARawImage) {
  support::TempDir dir;
  Bytes raw = Read(FilledDisk(dir / "r.img", "-g 2/9 720"));
  raw[0] = 0xAA, raw[1] = 0x59;
  ASSERT_TRUE(platform::IsSaveDskFHeader(raw.data(), raw.size()));
  const platform::Format* format = platform::Identify(raw.data(), 1024, raw.size());
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(format->name, "FAT image");
}

// Sectors past those stored are zeros and read; stored sectors that the
// file's end cuts are damaged, each with its place.
TEST(SaveDskF, WhatIsNotStoredAndWhatIsCutOff) {
  support::TempDir dir;
  const Bytes raw = Read(FilledDisk(dir / "c.img", "-g 2/9 360"));  // 2 heads, 9 sectors
  {
    Decoded none = Decode(SaveDskF(raw, {.stored = 0}));
    ASSERT_EQ(none.error, 0);
    EXPECT_TRUE(none.sectors.bytes == Bytes(raw.size(), 0));
    EXPECT_TRUE(none.sectors.damaged.empty());
  }
  for (int form = 0; form < 2; ++form) {
    const Bytes whole = SaveDskF(raw, {.variant = Variant(form), .stored = 40});
    const size_t data = form == 0 ? 0x200 : whole.size() - 40 * 512;
    struct Case {
      long end;  // the file's end, from the data's start
      uint64_t first_damaged;
    } cases[] = {{19 * 512 - 1, 18}, {19 * 512, 19}, {19 * 512 + 1, 19},
                 {40 * 512 - 1, 39}, {0, 0},         {-1, 0}};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kForms[form]) + " ending at data + " + std::to_string(c.end));
      Bytes file(whole.begin(), whole.begin() + static_cast<long>(data) + c.end);
      Decoded d = Decode(file);
      ASSERT_EQ(d.error, 0) << d.why;
      EXPECT_EQ(d.sectors.bytes.size(), raw.size());
      ASSERT_FALSE(d.sectors.damaged.empty());
      EXPECT_EQ(d.sectors.damaged.begin()->first, c.first_damaged);
      EXPECT_EQ(d.sectors.damaged.rbegin()->first, 39u);
      EXPECT_EQ(
          ReadOf(d.sectors, 19),
          c.first_damaged > 19
              ? ""
              : "sector 19 (cylinder 1, head 0, sector 2) is not in the file, which ends at byte " +
                    platform::Thousands(file.size()));
      if (c.first_damaged > 0) {
        uint64_t before = c.first_damaged - 1;
        EXPECT_EQ(ReadOf(d.sectors, before), "");
        EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + static_cast<long>(c.first_damaged * 512),
                               d.sectors.bytes.begin()));
      }
      EXPECT_EQ(ReadOf(d.sectors, 40), "");
    }
  }
}

// Each field the reader takes, on both sides of its bounds.
TEST(SaveDskF, TheHeadersBounds) {
  support::TempDir dir;
  const Bytes raw = Read(FilledDisk(dir / "h.img", "-g 1/8 160"));  // 40 x 1 x 8
  const Bytes base = SaveDskF(raw, {.stored = 1});
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, uint32_t>> fields;  // 16-bit fields set
    const char* why;                                  // "" when it decodes
  } cases[] = {
      {"sectors of 256 bytes",
       {{4, 256}},
       "its header gives sectors of 256 bytes, not the 512 of a PC disk"},
      {"sectors of 1,024 bytes",
       {{4, 1024}},
       "its header gives sectors of 1,024 bytes, not the 512 of a PC disk"},
      {"no cylinder",
       {{24, 0}},
       "its header gives a disk of 0 x 1 x 8 (cylinders, heads, sectors a track)"},
      {"one cylinder", {{24, 1}}, ""},
      {"255 cylinders", {{24, 255}}, ""},
      {"256 cylinders",
       {{24, 256}},
       "its header gives a disk of 256 x 1 x 8 (cylinders, heads, sectors a track)"},
      {"no head",
       {{26, 0}},
       "its header gives a disk of 40 x 0 x 8 (cylinders, heads, sectors a track)"},
      {"two heads", {{26, 2}}, ""},
      {"three heads",
       {{26, 3}},
       "its header gives a disk of 40 x 3 x 8 (cylinders, heads, sectors a track)"},
      {"no sector a track",
       {{28, 0}},
       "its header gives a disk of 40 x 1 x 0 (cylinders, heads, sectors a track)"},
      {"255 sectors a track", {{24, 1}, {28, 255}}, ""},
      {"256 sectors a track",
       {{24, 1}, {28, 256}},
       "its header gives a disk of 1 x 1 x 256 (cylinders, heads, sectors a track)"},
      {"8 MiB", {{24, 128}, {26, 2}, {28, 64}}, ""},
      {"8 MiB and a cylinder",
       {{24, 129}, {26, 2}, {28, 64}},
       "its header gives a disk larger than any floppy"},
      {"every sector stored", {{34, 320}}, ""},
      {"a sector more stored than the disk has",
       {{34, 321}},
       "its header gives 321 sectors stored, more than the 320 of its disk"},
      {"the data at the header's end", {{38, 40}}, ""},
      {"the data inside the header",
       {{38, 39}},
       "its header places the sector data at byte 39, inside the header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = base;
    for (auto [at, value] : c.fields) Put16(file, at, value);
    Decoded d = Decode(file);
    EXPECT_EQ(d.error, *c.why ? 72 : 0);
    if (d.error != 0) {
      EXPECT_EQ(d.why, c.why);
    }
  }
  // The data's offset: 0 means byte 512; the old form's data are always
  // there.
  Bytes moved = base;
  const uint32_t data = 40 + 17;  // the comment ends there
  ASSERT_EQ(moved[38], data);
  moved.insert(moved.begin() + data, 512 - data, 0xEE);
  for (uint8_t variant : {uint8_t{0x58}, uint8_t{0x59}}) {
    SCOPED_TRACE(variant);
    moved[1] = variant;
    Put16(moved, 38, variant == 0x58 ? data : 0u);
    Decoded d = Decode(moved);
    ASSERT_EQ(d.error, 0);
    EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + 512, d.sectors.bytes.begin()));
  }
  // A file too short for the header's fields, and one just long enough.
  Bytes header(base.begin(), base.begin() + 40);
  Put16(header, 34, 0);
  EXPECT_EQ(Decode(header).error, 0);
  header.pop_back();
  Decoded cut = Decode(header);
  EXPECT_EQ(cut.error, 72);
  EXPECT_EQ(cut.why, "its header is cut short: the file ends at byte 39");
}

// Either checksum rule is taken; a file that matches neither is read and
// the mismatch named.
TEST(SaveDskF, BothChecksumRules) {
  support::TempDir dir;
  // Random bytes enough for each sum to fill all four of its bytes.
  std::string image = FilledDisk(dir / "s.img", "-g 2/9 720");
  WriteNoise(dir / "r", 300000);
  support::Shell("mcopy -i '" + image + "' '" + dir / "r" + "' ::MORE.BIN");
  const Bytes raw = Read(image);
  const std::string mismatch =
      "its checksum does not match: some sector holds other bytes than were saved, which one is "
      "not known";
  for (int form = 0; form < 3; ++form) {
    for (Sum sum : {Sum::kWords, Sum::kFileBytes, Sum::kWrong}) {
      SCOPED_TRACE(std::string(kForms[form]) + " sum " + std::to_string(static_cast<int>(sum)));
      Decoded d = Decode(SaveDskF(raw, {.variant = Variant(form), .sum = sum}));
      ASSERT_EQ(d.error, 0);
      EXPECT_EQ(d.why, sum == Sum::kWrong ? mismatch : "");
      EXPECT_TRUE(d.sectors.bytes == raw);
    }
  }
  // The words are summed over the sectors stored only, an odd last byte as
  // a low byte.
  Bytes file = SaveDskF(raw, {.stored = 3});
  file.insert(file.end(), 512, 0x77);
  EXPECT_EQ(Decode(file).why, "");
  Bytes odd = SaveDskF(raw, {.stored = 3});
  odd.resize(odd.size() - 511);
  Put32(odd, 20, WordSum(Bytes(odd.end() - (2 * 512 + 1), odd.end())));
  EXPECT_EQ(Decode(odd).why, "");
  odd[odd.size() - 1] ^= 1;
  EXPECT_EQ(Decode(odd).why, mismatch);
}

// The compressed form of whole disks: text that recycles the table many
// times, zeros that make one long chain of strings, random bytes.
TEST(SaveDskF, CompressedDisksRoundTrip) {
  support::TempDir dir;
  std::string text = dir / "text.img";
  support::Shell("mkdir -p '" + dir / "t" + "' && cd '" + dir / "t" +
                 "' && for i in $(seq 1 30); do seq $i 7 $((i * 2000)) >F$i.TXT; done");
  support::MakeImage(text, "1440", {"mcopy IMG '" + dir / "t" + "'/F* ::/"});
  std::string random = dir / "random.img";
  WriteNoise(dir / "r", 500000);
  support::MakeImage(random, "-g 2/9 720", {"mcopy IMG '" + dir / "r" + "' ::R.BIN"});
  // 8 MiB of zeros: one chain of strings, each a zero longer, until it fills
  // the table; then its last string is the only leaf, made anew at each code.
  const std::string zeros = dir / "zeros.img";
  support::WriteFile(zeros, std::string(8 << 20, '\0'));
  struct Case {
    std::string image;
    Layout layout;
    size_t least_made;  // strings made, 3,839 filling the table once
    size_t least_backed_off;
  } cases[] = {
      {text, {}, 100000, 1},
      {random, {}, 100000, 0},
      {zeros, {.cylinders = 128, .heads = 2, .per_track = 64}, 3839 + 100, 100},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.image);
    const Bytes raw = Read(c.image);
    Compressor compressor({});
    c.layout.variant = 0x5A;
    c.layout.stored = static_cast<int>(raw.size() / 512);
    Bytes file = SaveDskF(raw, c.layout, &compressor);
    EXPECT_GE(compressor.made, c.least_made);
    EXPECT_GE(compressor.backed_off, c.least_backed_off);
    EXPECT_EQ(compressor.broken, Compressor::kNever);
    Decoded d = Decode(file);
    ASSERT_EQ(d.error, 0);
    EXPECT_EQ(d.why, "");
    EXPECT_TRUE(d.sectors.bytes == raw);
    EXPECT_TRUE(d.sectors.damaged.empty());
  }
}

// The compressed stream ends at code 0 or at the file's end; a code that
// names no string breaks it. The sectors after are damaged and say why.
TEST(SaveDskF, CompressedStreamsEndsAndBreaks) {
  support::TempDir dir;
  const Bytes raw = Read(FilledDisk(dir / "z.img", "-g 2/9 720"));
  const Bytes stored(raw.begin(), raw.begin() + 100 * 512);
  const Layout layout{.variant = 0x5A, .stored = 100};
  Compressor compressor({});
  const Bytes file = SaveDskF(raw, layout, &compressor);
  const size_t data = file[38] | file[39] << 8;
  const size_t codes = compressor.starts.size();
  // Code k lies in the 3 bytes from data + k / 2 * 3.
  auto set_code = [&](Bytes& f, size_t k, int code) {
    size_t p = data + k / 2 * 3;
    if (k % 2 == 0) {
      f[p] = static_cast<uint8_t>(code >> 4),
      f[p + 1] = static_cast<uint8_t>((f[p + 1] & 0x0F) | (code & 0x0F) << 4);
    } else {
      f[p + 1] = static_cast<uint8_t>((f[p + 1] & 0xF0) | code >> 8),
            f[p + 2] = static_cast<uint8_t>(code);
    }
  };
  // Codes k and k + 1 that begin in different sectors, so that the cases
  // below tell them apart; between 2,000 and 3,800 strings made, code 4095
  // (the last to be made) has none yet.
  ASSERT_GT(codes, 3800u);
  size_t k = 2000;
  while (k < 3800 && compressor.starts[k] / 512 == compressor.starts[k + 1] / 512) k += 2;
  ASSERT_LT(k, 3800u);
  const size_t p = data + k / 2 * 3;  // codes k and k + 1
  auto cut = [&](size_t size) {
    return Bytes(file.begin(), file.begin() + static_cast<long>(size));
  };
  auto with = [&](size_t at, int code) {
    Bytes f = file;
    set_code(f, at, code);
    return f;
  };
  const std::string file_ends = "is not in the file, which ends at byte ";
  const std::string code_zero =
      "is not in the file: its compressed data end at byte " + platform::Thousands(p);
  const std::string breaks = "cannot be unpacked: the compressed data break at byte " +
                             platform::Thousands(p) + ", where code 4095 names no string";
  struct Case {
    const char* what;
    Bytes file;
    size_t kept;  // the codes unpacked
    std::string why;
  } cases[] = {
      {"cut before a pair of codes", cut(p), k, file_ends + platform::Thousands(p)},
      {"cut a byte into it", cut(p + 1), k, file_ends + platform::Thousands(p + 1)},
      {"cut two bytes into it", cut(p + 2), k + 1, file_ends + platform::Thousands(p + 2)},
      {"code 0 first in a pair", with(k, 0), k, code_zero},
      {"code 0 second in a pair", with(k + 1, 0), k + 1, code_zero},
      {"a code that names no string first in a pair", with(k, 4095), k, breaks},
      {"a code that names no string second in a pair", with(k + 1, 4095), k + 1, breaks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t at = compressor.starts[c.kept] / 512;
    const std::string place = "sector " + std::to_string(at) + " (cylinder " +
                              std::to_string(at / 18) + ", head " + std::to_string(at / 9 % 2) +
                              ", sector " + std::to_string(at % 9 + 1) + ") ";
    Decoded d = Decode(c.file);
    ASSERT_EQ(d.error, 0) << d.why;
    EXPECT_EQ(ReadOf(d.sectors, at), place + c.why);
    EXPECT_EQ(ReadOf(d.sectors, at - 1), "");
    EXPECT_TRUE(std::equal(stored.begin(), stored.begin() + static_cast<long>(at * 512),
                           d.sectors.bytes.begin()));
    EXPECT_EQ(d.sectors.damaged.rbegin()->first, 99u);
  }
  // The first code must be a byte's.
  Bytes first = file;
  set_code(first, 0, 257);
  EXPECT_EQ(
      ReadOf(Decode(first).sectors, 0),
      "sector 0 (cylinder 0, head 0, sector 1) cannot be unpacked: the compressed data break at "
      "byte " +
          platform::Thousands(data) + ", where code 257 names no string");
  // The stream ends with the file, or at code 0 (after an odd count of
  // codes, in the last three bytes); whatever follows code 0 is not read.
  std::set<std::pair<size_t, bool>> seen;  // parity of the codes, and a code 0 at the end
  for (int sectors = 100; seen.size() < 4; ++sectors) {
    ASSERT_LT(sectors, 200);
    for (bool end_code : {false, true}) {
      Compressor counted({.end_code = end_code});
      Layout ends{.variant = 0x5A, .stored = sectors, .compression = {.end_code = end_code}};
      Bytes ended = SaveDskF(raw, ends, &counted);
      if (!seen.insert({counted.starts.size() % 2, end_code}).second) continue;
      SCOPED_TRACE(std::to_string(counted.starts.size()) + " codes");
      bool zero = end_code || counted.starts.size() % 2 == 1;
      if (zero) ended.insert(ended.end(), {0x12, 0x34, 0x56});
      Decoded d = Decode(ended);
      const auto end = raw.begin() + sectors * 512;
      EXPECT_TRUE(std::equal(raw.begin(), end, d.sectors.bytes.begin()));
      EXPECT_TRUE(std::all_of(d.sectors.bytes.begin() + sectors * 512, d.sectors.bytes.end(),
                              [](uint8_t b) { return b == 0; }));
      EXPECT_TRUE(d.sectors.damaged.empty());
    }
  }
}

// An encoder that writes the oldest leaf where another code follows gives a
// stream this reader refuses at that code: the string it means was made anew
// before the code is read.
TEST(SaveDskF, TheOldestLeafBeforeAnotherCodeBreaksTheStream) {
  support::TempDir dir;
  support::Shell("mkdir -p '" + dir / "t" + "' && cd '" + dir / "t" +
                 "' && for i in $(seq 1 30); do seq $i 7 $((i * 2000)) >F$i.TXT; done");
  std::string image =
      support::MakeImage(dir / "o.img", "1440", {"mcopy IMG '" + dir / "t" + "'/F* ::/"});
  const Bytes raw = Read(image);
  Compressor careless({.back_off = false});
  Bytes file = SaveDskF(raw, {.variant = 0x5A, .stored = 2880}, &careless);
  ASSERT_NE(careless.broken, Compressor::kNever);
  const size_t data = file[38] | file[39] << 8;
  const uint64_t at = careless.starts[careless.broken] / 512;
  Decoded d = Decode(file);
  ASSERT_EQ(d.error, 0);
  ASSERT_FALSE(d.sectors.damaged.empty());
  EXPECT_EQ(d.sectors.damaged.begin()->first, at);
  const size_t k = careless.broken;
  const int code = raw[careless.starts[k]] + 1;
  EXPECT_NE(d.sectors.damaged.begin()->second.reason.find(
                "cannot be unpacked: the compressed data break at byte " +
                platform::Thousands(data + k / 2 * 3) + ", where code " + std::to_string(code) +
                " follows the string it makes anew"),
            std::string::npos)
      << d.sectors.damaged.begin()->second.Sentence();
  EXPECT_TRUE(
      std::equal(raw.begin(), raw.begin() + static_cast<long>(at * 512), d.sectors.bytes.begin()));
}

}  // namespace
