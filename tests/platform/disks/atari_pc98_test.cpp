// The disks of Atari ST, PC-98 and MSX collections: MSA files written by
// Hatari's hmsa (and by MAME's floptool, which adds a sector to each
// track), D88 and PC-98 FDI files written here and read back by floptool as
// the witness that they are right, and raw PC-98 images of 1,024-byte
// sectors, all made from FAT images of mkfs.fat and mtools: each reads as
// its raw image and lists as mdir lists it. Damaged files lose the sectors
// the damage reaches, each with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "disks/formats.h"
#include "disks/sector_images/sector_images.h"
#include "platform/disks.h"
#include "platform/drives.h"
#include "platform/errors.h"
#include "sector_cases.h"
#include "support/images.h"
#include "support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using cases::Place;
using cases::Want;

Bytes Read(const std::string& path) {
  std::string s = support::ReadFile(path);
  return Bytes(s.begin(), s.end());
}
void Save(const std::string& path, const Bytes& bytes) {
  support::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}
void Le(Bytes& b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutBe16(Bytes& b, int v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

// A FAT image with files in its root and in SUB.
std::string FatDisk(const std::string& path, const std::string& mkfs) {
  return support::MakeImage(path, mkfs,
                            {"mmd IMG ::SUB", "seq 1 3000 >t; mcopy IMG t ::TEXT.TXT",
                             "head -c 5000 /dev/urandom >r; mcopy IMG r ::SUB/RANDOM.BIN",
                             "head -c 9000 /dev/zero >z; mcopy IMG z ::SUB/ZERO.BIN"});
}
// A PC-98 2HD disk: 77 cylinders, 2 heads, 8 sectors of 1,024 bytes.
constexpr const char* k2hd = "-S 1024 -g 2/8 -F 12 -r 192 -s 1 -M 0xFE 1232";

// A D88 disk of a raw image in cylinder, head, sector order, one track an
// entry of the table.
struct D88Options {
  uint8_t media = 0x20;
  size_t entries = 164;   // of the track table: 164, or 160 as some writers leave it
  bool shuffled = false;  // the sectors of each track in another order than their numbers
  std::map<size_t, uint8_t> status = {};  // of the sectors by their index in the raw image
  std::set<size_t> without_data = {};
};
Bytes WriteD88(const Bytes& raw, int heads, int per_track, int size_code,
               const D88Options& o = {}) {
  const size_t sector = size_t{128} << size_code, track = sector * per_track;
  const size_t tracks = raw.size() / track;
  const size_t header = 0x20 + 4 * o.entries;
  Bytes d(header, 0);
  std::copy_n("COLLECTION", 10, d.begin());
  d[0x1B] = o.media;
  for (size_t t = 0; t < tracks; ++t) {
    Le(d, 0x20 + 4 * t, d.size(), 4);
    for (int k = 0; k < per_track; ++k) {
      int s = o.shuffled ? (k * 3 + 1) % per_track : k;  // 3 is prime to 8 and 9
      size_t index = t * per_track + s;
      bool data = o.without_data.count(index) == 0;
      Bytes h(16, 0);
      h[0] = static_cast<uint8_t>(t / heads), h[1] = static_cast<uint8_t>(t % heads);
      h[2] = static_cast<uint8_t>(s + 1), h[3] = static_cast<uint8_t>(size_code);
      Le(h, 4, per_track, 2);
      h[8] = o.status.count(index) ? o.status.at(index) : 0;
      Le(h, 14, data ? sector : 0, 2);
      d.insert(d.end(), h.begin(), h.end());
      if (data) {
        d.insert(d.end(), raw.begin() + static_cast<long>(index * sector),
                 raw.begin() + static_cast<long>((index + 1) * sector));
      }
    }
  }
  Le(d, 0x1C, d.size(), 4);
  return d;
}

// A PC-98 FDI file of a raw image: its header of 4,096 bytes, then the
// sectors.
Bytes WriteFdi(const Bytes& raw, int heads, int per_track, int sector) {
  Bytes f(4096, 0);
  Le(f, 4, 0x90, 4);
  Le(f, 8, 4096, 4);
  Le(f, 12, raw.size(), 4);
  Le(f, 16, sector, 4);
  Le(f, 20, per_track, 4);
  Le(f, 24, heads, 4);
  Le(f, 28, raw.size() / (size_t(sector) * per_track * heads), 4);
  f.insert(f.end(), raw.begin(), raw.end());
  return f;
}

cases::Decoded Decode(cases::Decoder decode, const Bytes& file) {
  return cases::DecodeWith(decode, file);
}

// What drive B: lists of each directory of a disk given as the start check
// expanded it, against mdir on its raw twin.
void ExpectDiskListsAs(const platform::DiskRef& disk, const std::string& raw) {
  for (const char* dir : {"::", "::SUB"}) {
    SCOPED_TRACE(dir);
    platform::Drives drives;
    drives.SetExpandedDisks({disk});
    std::string path = std::string("B:\\") + (dir[2] ? "SUB\\" : "") + "*.*";
    std::vector<platform::DirEntry> found;
    ASSERT_EQ(drives.Search(path, platform::attribute::kDirectory, found), 0) << path;
    support::MdirListing ours, theirs = support::Mdir(raw, dir);
    for (const auto& f : found) {
      bool directory = (f.attributes & platform::attribute::kDirectory) != 0;
      ours.entries.push_back(platform::FullName(f) + (directory ? "/" : ""));
    }
    EXPECT_EQ(drives.FreeSpace("B:", ours.free_bytes), 0);
    EXPECT_EQ(ours.entries, theirs.entries);
    EXPECT_EQ(ours.free_bytes, theirs.free_bytes);
  }
}

// Atari disks of 9 and 10 sectors a track, one and two sides, through
// hmsa: each MSA reads as its raw image, and lists as mdir lists it.
TEST(AtariMsa, HatarisFilesReadAsTheirRawImage) {
  support::TempDir dir;
  const char* geometries[] = {"-g 2/9 720", "-g 1/9 360", "-g 2/10 800", "-g 2/9 -s 2 -r 112 720"};
  int n = 0;
  for (const char* mkfs : geometries) {
    SCOPED_TRACE(mkfs);
    std::string name = dir / ("a" + std::to_string(n++));
    std::string raw = FatDisk(name + ".st", mkfs);
    // hmsa ends with status 1 also when it has written the file.
    support::Shell("cd '" + dir.path() + "' && { hmsa '" + raw + "' >/dev/null; test -s '" + name +
                   ".msa'; }");
    Bytes msa = Read(name + ".msa");
    cases::Decoded d = Decode(platform::DecodeMsa, msa);
    EXPECT_EQ(d.why, "");
    cases::ExpectReadsAsRawTwin(d, msa, Read(raw), name + ".msa", raw);
  }
}

// MAME's floptool writes one sector too many on each track, all zeros:
// left out against the boot sector's count, with a doubt that says so.
TEST(AtariMsa, AWritersSurplusZeroSectorsAreLeftOut) {
  support::TempDir dir;
  std::string raw = FatDisk(dir / "a.img", "-g 2/9 720");
  support::Shell("floptool flopconvert pc msa '" + raw + "' '" + dir / "a.msa" + "' >/dev/null");
  Bytes msa = Read(dir / "a.msa");
  ASSERT_EQ(msa[3], 10) << "floptool wrote the sectors a track it gave";
  cases::Decoded d = Decode(platform::DecodeMsa, msa);
  EXPECT_EQ(d.why,
            "its header gives 10 sectors a track and its boot sector 9: the sectors past those "
            "on each track, all zeros, were left out");
  EXPECT_TRUE(d.sectors.bytes == Read(raw));
  EXPECT_TRUE(d.sectors.damaged.empty());
}

// A small MSA of 3 cylinders of one side, 9 sectors a track, sector i
// holding Pattern(i): its tracks packed here, with the damage of each case.
struct MsaCase {
  const char* what;
  int first = 0;                      // the first cylinder stored
  std::map<int, Bytes> records = {};  // a track's record in place of its packed bytes
  size_t cut = 0;                     // the file cut to this many bytes
  std::vector<std::pair<int, std::string>> damaged = {};  // sector index, reason
  std::string refused = {}, doubt = {};
};

Bytes Pack(const Bytes& in) {
  Bytes out;
  for (size_t i = 0; i < in.size();) {
    size_t run = 1;
    while (i + run < in.size() && in[i + run] == in[i] && run < 0xFFFF) ++run;
    if (run >= 4 || in[i] == 0xE5) {
      out.insert(out.end(),
                 {0xE5, in[i], static_cast<uint8_t>(run >> 8), static_cast<uint8_t>(run)});
      i += run;
    } else {
      out.push_back(in[i++]);
    }
  }
  return out;
}

TEST(AtariMsa, DamagedFilesLoseWhatTheDamageReaches) {
  constexpr int kSpt = 9, kCylinders = 3;
  Bytes disk;
  for (int i = 0; i < kSpt * kCylinders; ++i) {
    Bytes p = i % 4 == 1 ? cases::Fill(static_cast<uint8_t>(i)) : cases::Pattern(i);
    disk.insert(disk.end(), p.begin(), p.end());
  }
  auto sectors_of = [&](int track, int from, int to) {
    return Bytes(disk.begin() + (track * kSpt + from) * 512,
                 disk.begin() + (track * kSpt + to) * 512);
  };
  auto with = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  auto packing = [](int at, const std::string& what) {
    return "cannot be read: its track's packing is damaged (the record at byte " +
           platform::Thousands(size_t(at)) + " holds " + what + ")";
  };
  // The records' places: the header's 10 bytes, then each record.
  MsaCase table[] = {
      {.what = "whole"},
      {.what = "a run of no bytes in sector 2 of track 1",
       .records = {{1, with(Pack(sectors_of(1, 0, 2)), {0xE5, 0x00, 0x00, 0x00})}}},
      {.what = "a run past the track's end in sector 3 of track 1",
       .records = {{1, with(Pack(sectors_of(1, 0, 3)), {0xE5, 0x41, 0x20, 0x00})}}},
      {.what = "a record that ends in sector 5", .records = {{1, Pack(sectors_of(1, 0, 5))}}},
      {.what = "a record with bytes past its track",
       .records = {{1, with(Pack(sectors_of(1, 0, 9)), {1, 2})}}},
      {.what = "a record of no bytes", .records = {{1, {}}}},
      {.what = "a record longer than its track", .records = {{1, Bytes(4609, 0)}}},
      {.what = "tracks from cylinder 1", .first = 1},
      {.what = "cut in the second track's sector 4"},
      {.what = "cut in a track's length"},
      {.what = "bytes past the last track"},
  };
  // The damage and the refusals each case expects, by its place above.
  Bytes packed[kCylinders];
  for (int t = 0; t < kCylinders; ++t) packed[t] = Pack(sectors_of(t, 0, kSpt));
  size_t second = 10 + 2 + packed[0].size();  // the second record's length
  table[1].damaged = {};
  for (int s = 2; s < kSpt; ++s) {
    table[1].damaged.push_back({kSpt + s, packing(int(second), "a run of no bytes")});
  }
  for (int s = 3; s < kSpt; ++s) {
    table[2].damaged.push_back(
        {kSpt + s, packing(int(second), "a run of 8,192 bytes, past the track's end")});
  }
  for (int s = 5; s < kSpt; ++s) {
    table[3].damaged.push_back(
        {kSpt + s, packing(int(second), "an end 2,048 bytes short of the track's")});
  }
  for (int s = 0; s < kSpt; ++s) {
    table[4].damaged.push_back({kSpt + s, packing(int(second), "2 bytes past the track's end")});
  }
  table[5].refused = "the track record of cylinder 1, head 0 at byte " +
                     platform::Thousands(second) +
                     " says it holds 0 bytes (1 to 4,608 are possible)";
  table[6].refused = "the track record of cylinder 1, head 0 at byte " +
                     platform::Thousands(second) +
                     " says it holds 4,609 bytes (1 to 4,608 are possible)";
  for (int s = 0; s < kSpt; ++s) {
    table[7].damaged.push_back({s, "is not in the image, whose tracks start at cylinder 1"});
  }
  // Cut inside the second track stored raw: its first 4 sectors whole.
  table[8].records = {{1, sectors_of(1, 0, kSpt)}};
  table[8].cut = second + 2 + 4 * 512 + 100;
  for (int s = kSpt + 4; s < kSpt * kCylinders; ++s) {
    table[8].damaged.push_back({s, cases::CutAt(table[8].cut)});
  }
  table[9].cut = second + 1;
  for (int s = kSpt; s < kSpt * kCylinders; ++s) {
    table[9].damaged.push_back({s, cases::CutAt(table[9].cut)});
  }
  table[10].doubt = "it holds 3 bytes past its last track";
  for (const MsaCase& c : table) {
    SCOPED_TRACE(c.what);
    Bytes file = {0x0E, 0x0F};
    PutBe16(file, kSpt);
    PutBe16(file, 0);
    PutBe16(file, c.first);
    PutBe16(file, kCylinders - 1);
    for (int t = c.first; t < kCylinders; ++t) {
      const Bytes& record = c.records.count(t) ? c.records.at(t) : packed[t];
      PutBe16(file, static_cast<int>(record.size()));
      file.insert(file.end(), record.begin(), record.end());
    }
    if (!c.doubt.empty()) file.insert(file.end(), {7, 7, 7});
    if (c.cut != 0) file.resize(c.cut);
    cases::Decoded d = Decode(platform::DecodeMsa, file);
    if (!c.refused.empty()) {
      cases::ExpectRefused(d, c.refused);
      continue;
    }
    EXPECT_EQ(d.why, c.doubt);
    std::vector<Want> want;
    for (int i = 0; i < kSpt * kCylinders; ++i) want.push_back({sectors_of(0, i, i + 1), ""});
    for (int i = 0; i < kSpt * c.first; ++i) want[i].data = Bytes(512, 0);
    for (const auto& [index, reason] : c.damaged) {
      want[index].why = Place(index / kSpt, 0, index % kSpt + 1) + reason;
      // A sector not unpacked holds zeros, or what was unpacked of it.
      want[index].data.clear();
    }
    cases::ExpectSectors(d, want, c.cut != 0 ? cases::CutAt(c.cut) : "");
  }
}

// PC-98 2HD disks (1,024-byte sectors) and an MSX 2DD disk in D88 files
// written here: floptool reads each as the raw image, and so do we; the
// table of 160 entries and sectors out of order too. The disk lists as mdir
// lists its raw twin.
TEST(D88, FilesReadAsTheirRawImageAsFloptoolReadsThem) {
  support::TempDir dir;
  std::string hd = FatDisk(dir / "hd.hdm", k2hd), dd = FatDisk(dir / "dd.img", "-g 2/9 720");
  struct Case {
    const char* what;
    std::string raw;
    int per_track, size_code;
    D88Options options;
    const char* floptool;
  } table[] = {
      {"2HD", hd, 8, 3, {}, "pc98"},
      {"2HD, 160 entries", hd, 8, 3, {.entries = 160}, "pc98"},
      {"2HD, shuffled", hd, 8, 3, {.shuffled = true}, "pc98"},
      {"2DD", dd, 9, 2, {.media = 0x10}, "pc"},
  };
  int n = 0;
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    std::string d88 = dir / ("d" + std::to_string(n++) + ".d88");
    Bytes raw = Read(c.raw), file = WriteD88(raw, 2, c.per_track, c.size_code, c.options);
    Save(d88, file);
    support::Shell("floptool flopconvert d88 " + std::string(c.floptool) + " '" + d88 + "' '" +
                   d88 + ".raw' >/dev/null");
    EXPECT_TRUE(Read(d88 + ".raw") == raw) << "floptool reads the file written here otherwise";
    cases::ExpectReadsAsRawTwin(Decode(platform::DecodeD88, file), file, raw, d88, c.raw);
  }
}

// A sector's status byte is damage with its reason, its data kept where the
// image holds it; a deleted data mark read whole is not. A small disk of 2
// cylinders of 9 sectors, sector i holding Pattern(i).
TEST(D88, StatusBytesAreDamageWithTheirReason) {
  constexpr int kSpt = 9;
  Bytes disk;
  for (int i = 0; i < 2 * kSpt; ++i) {
    Bytes p = cases::Pattern(i);
    disk.insert(disk.end(), p.begin(), p.end());
  }
  auto at = [](size_t index) { return 0x2B0 + index * (16 + 512) + 8; };  // a status byte
  auto status = [&](size_t index, const std::string& what, uint8_t code) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", code);
    return "was read with " + what + " (the image's status " + hex + " at byte " +
           platform::Thousands(at(index)) + ")";
  };
  struct Case {
    const char* what;
    std::map<size_t, uint8_t> codes;
    std::set<size_t> without_data;
    std::map<size_t, std::string> damaged;
    bool data_kept;
  } table[] = {
      {"a CRC error in the data",
       {{3, 0xB0}},
       {},
       {{3, status(3, "a CRC error in its data", 0xB0)}},
       true},
      {"a CRC error in the ID",
       {{10, 0xA0}},
       {},
       {{10, status(10, "a CRC error in its ID field", 0xA0)}},
       true},
      {"no data found", {{4, 0xC0}}, {4}, {{4, status(4, "no data found", 0xC0)}}, false},
      {"no data address mark",
       {{5, 0xF0}},
       {5},
       {{5, status(5, "no data address mark", 0xF0)}},
       false},
      {"another error", {{6, 0x30}}, {}, {{6, status(6, "an error", 0x30)}}, true},
      {"a deleted data mark", {{7, 0x10}}, {}, {}, true},
      {"no data and no status", {}, {8}, {{8, "has no data in the image"}}, false},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    D88Options o;
    o.media = 0x00;
    o.status = c.codes;
    o.without_data = c.without_data;
    cases::Decoded d = Decode(platform::DecodeD88, WriteD88(disk, 1, kSpt, 2, o));
    std::vector<Want> want;
    for (int i = 0; i < 2 * kSpt; ++i) want.push_back({cases::Pattern(i), ""});
    for (const auto& [index, reason] : c.damaged) {
      want[index].why = Place(int(index) / kSpt, 0, int(index) % kSpt + 1) + reason;
      if (!c.data_kept) want[index].data = Bytes(512, 0);
    }
    cases::ExpectSectors(d, want);
  }
}

// A D88 file cut short loses the sectors from the cut on; a sector of a
// 1,024-byte disk that is damaged is named by its number on the disk.
TEST(D88, CutFilesAndDamageOfLargeSectors) {
  support::TempDir dir;
  std::string hd = FatDisk(dir / "hd.hdm", k2hd);
  Bytes raw = Read(hd);
  // Sector 100 (cylinder 6, head 0, sector 5) fails its data CRC.
  D88Options o;
  o.status = {{100, 0xB0}};
  Bytes file = WriteD88(raw, 2, 8, 3, o);
  cases::Decoded d = Decode(platform::DecodeD88, file);
  ASSERT_EQ(d.rc, 0) << d.why;
  ASSERT_EQ(d.sectors.damaged.size(), 2u);  // its two halves of 512 bytes
  size_t byte = 0x2B0 + 100 * (16 + 1024) + 8;
  EXPECT_EQ(d.sectors.damaged.at(200).Sentence(),
            "sector 100 (cylinder 6, head 0, sector 5) was read with a CRC error in its data "
            "(the image's status 0xB0 at byte " +
                platform::Thousands(byte) + ")");
  EXPECT_EQ(d.sectors.damaged.at(201).Sentence(), d.sectors.damaged.at(200).Sentence());
  // Cut in the data of sector 1,000 (cylinder 62, head 1, sector 1).
  size_t cut = 0x2B0 + 1000 * (16 + 1024) + 16 + 300;
  Bytes short_file(file.begin(), file.begin() + static_cast<long>(cut));
  cases::Decoded c = Decode(platform::DecodeD88, short_file);
  ASSERT_EQ(c.rc, 0) << c.why;
  EXPECT_EQ(c.sectors.bytes.size(), raw.size());
  EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + 1000 * 1024, c.sectors.bytes.begin()));
  EXPECT_EQ(c.sectors.damaged.size(), 2u * (1 + 1232 - 1000));  // sector 100 and the cut
  EXPECT_EQ(c.sectors.damaged.begin()->first, 200u);
  EXPECT_EQ(c.sectors.damaged.at(2000).Sentence(),
            "sector 1,000 (cylinder 62, head 1, sector 1) " + cases::CutAt(cut));
  EXPECT_EQ(c.sectors.damaged.rbegin()->second.Sentence(),
            "sector 1,231 (cylinder 76, head 1, sector 8) " + cases::CutAt(cut));
  // Through the chain: the check of every sector names sector 100 once.
  Save(dir / "bad.d88", file);
  std::vector<platform::DiskRef> disks;
  std::vector<std::string> notes;
  ASSERT_EQ(support::ExpandDisk(dir / "bad.d88", disks, notes), "");
  std::vector<std::string> unreadable;
  platform::DiskFailure failure;
  ASSERT_TRUE(platform::UnreadableSectors(disks.at(0), unreadable, failure));
  EXPECT_EQ(unreadable, std::vector<std::string>{d.sectors.damaged.at(200).Sentence()});
}

// Disks one after another in one file are disks of their own, in the order
// they lie in, each named by its place; one that cannot be read refuses the
// file, naming it.
TEST(D88, EachDiskOfAFileIsADiskOfItsOwn) {
  support::TempDir dir;
  std::string hd = FatDisk(dir / "hd.hdm", k2hd), dd = FatDisk(dir / "dd.img", "-g 2/9 720");
  Bytes first = WriteD88(Read(hd), 2, 8, 3), second = WriteD88(Read(dd), 2, 9, 2, {.media = 0x10});
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  std::string path = dir / "two.d88";
  Save(path, both);
  std::vector<platform::DiskRef> disks;
  std::vector<std::string> notes;
  ASSERT_EQ(support::ExpandDisk(path, disks, notes), "");
  ASSERT_EQ(disks.size(), 2u);
  EXPECT_EQ(disks[0].Shown(), path + ": disk 1");
  EXPECT_EQ(disks[1].Shown(), path + ": disk 2");
  EXPECT_TRUE(notes.empty());
  ExpectDiskListsAs(disks[0], hd);
  ExpectDiskListsAs(disks[1], dd);
  // Cut in the second disk's last track: still two disks, the second one
  // missing the sectors from the cut on.
  Save(path, Bytes(both.begin(), both.end() - 3000));
  disks.clear();
  ASSERT_EQ(support::ExpandDisk(path, disks, notes), "");
  ASSERT_EQ(disks.size(), 2u);
  std::vector<std::string> unreadable;
  platform::DiskFailure failure;
  ASSERT_TRUE(platform::UnreadableSectors(disks[1], unreadable, failure));
  ASSERT_FALSE(unreadable.empty());
  EXPECT_EQ(unreadable[0],
            "sector 1,434 (cylinder 79, head 1, sector 4) " + cases::CutAt(second.size() - 3000));
  // The second disk's boot sector fails its data CRC.
  Bytes broken = first;
  D88Options o;
  o.media = 0x10;
  o.status = {{0, 0xB0}};
  Bytes bad = WriteD88(Read(dd), 2, 9, 2, o);
  broken.insert(broken.end(), bad.begin(), bad.end());
  Save(path, broken);
  disks.clear();
  EXPECT_EQ(support::ExpandDisk(path, disks, notes),
            "holds disk 2, which is not a disk image that can be read: its boot sector cannot "
            "be read: sector 0 (cylinder 0, head 0, sector 1) was read with a CRC error in its "
            "data (the image's status 0xB0 at byte " +
                platform::Thousands(0x2B0 + 8) + ")");
  EXPECT_TRUE(disks.empty());
  // Where each disk of a collection is taken on its own, the second keeps its
  // place, refused with its reason.
  ASSERT_FALSE(platform::ExpandDisk(path, disks, notes, true));
  ASSERT_EQ(disks.size(), 2u);
  EXPECT_EQ(disks[0].refused, nullptr);
  ASSERT_NE(disks[1].refused, nullptr);
  EXPECT_EQ(disks[1].Shown(), path + ": disk 2");
  EXPECT_EQ(disks[1].refused->reason, platform::DiskFailure::Reason::kNoFileSystem);
}

// PC-98 FDI files written here, which floptool reads as their raw image:
// ours too, 2HD and 2DD; a cut file loses the sectors from the cut on, and
// bytes past the sectors are a doubt.
TEST(Pc98Fdi, FilesReadAsTheirRawImageAsFloptoolReadsThem) {
  support::TempDir dir;
  std::string hd = FatDisk(dir / "hd.hdm", k2hd), dd = FatDisk(dir / "dd.img", "-g 2/9 720");
  Bytes file = WriteFdi(Read(hd), 2, 8, 1024);
  Save(dir / "hd.fdi", file);
  support::Shell("floptool flopconvert pc98_fdi pc98 '" + dir / "hd.fdi" + "' '" + dir / "hd.raw" +
                 "' >/dev/null");
  EXPECT_TRUE(Read(dir / "hd.raw") == Read(hd)) << "floptool reads the file written here otherwise";
  cases::ExpectReadsAsRawTwin(Decode(platform::DecodePc98Fdi, file), file, Read(hd), dir / "hd.fdi",
                              hd);
  Bytes dd_file = WriteFdi(Read(dd), 2, 9, 512);
  cases::ExpectReadsAsRawTwin(Decode(platform::DecodePc98Fdi, dd_file), dd_file, Read(dd),
                              dir / "dd.fdi", dd);
  // Cut in sector 20 (cylinder 1, head 0, sector 5).
  Bytes cut(file.begin(), file.begin() + 4096 + 20 * 1024 + 10);
  cases::Decoded c = Decode(platform::DecodePc98Fdi, cut);
  ASSERT_EQ(c.rc, 0) << c.why;
  EXPECT_EQ(c.sectors.damaged.size(), 2u * (1232 - 20));
  EXPECT_EQ(c.sectors.damaged.at(40).Sentence(),
            "sector 20 (cylinder 1, head 0, sector 5) " + cases::CutAt(cut.size()));
  Bytes longer = file;
  longer.resize(file.size() + 512, 0);
  EXPECT_EQ(Decode(platform::DecodePc98Fdi, longer).why, "it holds 512 bytes past its last sector");
  // A header whose sizes do not agree with its geometry is not an FDI's.
  Bytes odd = file;
  Le(odd, 12, 1000, 4);
  EXPECT_FALSE(platform::IsPc98FdiHeader(odd.data(), odd.size()));
}

// Raw PC-98 images (.hdm) and other FAT volumes of 1,024-byte sectors read
// through the FAT volume as mdir reads them.
TEST(Pc98Raw, VolumesOfLargeSectorsListAsMdirListsThem) {
  support::TempDir dir;
  for (const char* mkfs : {k2hd, "-S 1024 -g 2/9 -s 2 -r 128 720", "-S 2048 -g 2/9 -r 128 1440"}) {
    SCOPED_TRACE(mkfs);
    std::string raw = FatDisk(dir / "d.hdm", mkfs);
    Bytes bytes = Read(raw);
    const platform::Format* told = platform::Identify(bytes.data(), 1024, bytes.size());
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(told->name, "FAT image");
    cases::ExpectListsAsMdir(raw, raw);
  }
  EXPECT_EQ(platform::FormatByExtension("disk.hdm")->name, "FAT image");
}

// The names of the formats, and the words of a damaged file through the
// start check.
TEST(CollectionFormats, NamesAndRefusalsReachTheUser) {
  for (auto [name, row] : {std::pair{"a.msa", "Atari MSA"},
                           {"a.d88", "D88"},
                           {"a.D77", "D88"},
                           {"a.1dd", "D88"},
                           {"a.fdi", "PC-98 FDI"}}) {
    const platform::Format* format = platform::FormatByExtension(name);
    ASSERT_NE(format, nullptr) << name;
    EXPECT_EQ(format->name, row) << name;
  }
  support::TempDir dir;
  Bytes msa = {0x0E, 0x0F, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0};
  Save(dir / "bad.msa", msa);
  EXPECT_EQ(support::CheckDisk(dir / "bad.msa"),
            "is an Atari MSA image that cannot be read: the track record of cylinder 0, head 0 "
            "at byte 10 says it holds 0 bytes (1 to 4,608 are possible)");
}

// The catalogue of each form is that of its raw twin, byte for byte, and
// names every entry of the root that mdir lists: an MSA, a D88 file of two
// disks (a PC-98 2HD and an Atari 720 KB disk), an FDI and a raw 2HD image.
TEST(CollectionFormats, EachFormIsCataloguedAsItsRawTwin) {
  support::TempDir dir;
  std::string work = dir / "work";
  std::filesystem::create_directories(work);
  std::string st = FatDisk(dir / "a.st", "-g 2/9 720"), hd = FatDisk(dir / "hd.hdm", k2hd);
  support::Shell("cd '" + dir.path() + "' && { hmsa a.st >/dev/null; test -s a.msa; }");
  Bytes two = WriteD88(Read(hd), 2, 8, 3), second = WriteD88(Read(st), 2, 9, 2, {.media = 0x10});
  two.insert(two.end(), second.begin(), second.end());
  Save(dir / "two.d88", two);
  Save(dir / "hd.fdi", WriteFdi(Read(hd), 2, 8, 1024));
  // The disks given, and the disks they are (a file of two is two).
  auto catalogue = [&](const std::vector<std::string>& disks, size_t n) {
    std::filesystem::remove(work + "/CAT.CAT");
    std::vector<std::string> args;
    for (const std::string& d : disks) args.insert(args.end(), {"--disk", d});
    std::string keys = "\nY\n\n\n0\n" + std::string(n - 1, 'Y') + "N";
    support::RunResult r = support::Run(support::ProgramPath("VELLIMORE"), args, keys, work);
    EXPECT_EQ(r.status, 0) << r.err;
    return support::ReadFile(work + "/CAT.CAT");
  };
  struct Case {
    std::vector<std::string> forms, twins;
  } table[] = {
      {{dir / "a.msa"}, {st}},
      {{dir / "two.d88"}, {hd, st}},
      {{dir / "hd.fdi"}, {hd}},
      {{hd}, {hd}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.forms[0]);
    std::string want = catalogue(c.twins, c.twins.size());
    for (const std::string& twin : c.twins) {
      for (std::string e : support::Mdir(twin, "::").entries) {
        if (e.back() == '/') e.pop_back();
        std::string name = e.substr(0, e.find('.'));
        EXPECT_NE(want.find(name), std::string::npos) << e;
      }
    }
    EXPECT_EQ(catalogue(c.forms, c.twins.size()), want);
  }
}

}  // namespace
