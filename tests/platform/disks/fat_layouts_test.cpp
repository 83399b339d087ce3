// FAT volumes written here byte by byte, where mkfs.fat cannot make the
// case (an exact number of clusters, chosen FAT values): the parameter
// block's checks, the FAT12/FAT16/FAT32 boundaries, the ends of chains, the
// free count on any length, a FAT shorter than the area, FAT32 clusters
// above 65,535, an unreadable FAT, file chains, MBR partitions and early
// floppies.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "base/numbers.h"
#include "disks/bytes/disk_bytes.h"
#include "platform/disks.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "support/images.h"
#include "support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kDir = platform::attribute::kDirectory;

// A volume as its parameter block describes it, and the image that holds
// it: the boot sector, the FATs, the fixed root (FAT12/16) and the clusters
// written.
struct Fat {
  int bits = 12;  // how the entries are written; 32: the FAT32 layout
  uint32_t clusters = 100;
  uint32_t bps = 512, spc = 1, reserved = 1, fats = 2, root_entries = 16;
  uint32_t fat_sectors = 0;  // 0: as many as the clusters need
  uint32_t root_cluster = 2;
  uint8_t media = 0xF8;
  Bytes image = {};

  uint64_t FatStart() const { return uint64_t{reserved} * bps; }
  uint64_t RootStart() const { return FatStart() + uint64_t{fats} * fat_sectors * bps; }
  uint64_t DataStart() const {
    return RootStart() + (uint64_t{root_entries} * 32 + bps - 1) / bps * bps;
  }
  uint64_t Cluster(uint32_t c) const { return DataStart() + uint64_t{c - 2} * spc * bps; }
  uint64_t ClusterBytes() const { return uint64_t{spc} * bps; }

  // The image up to the data area and `data` clusters of it.
  Fat& Make(uint32_t data = 0) {
    if (bits == 32) root_entries = 0, data = std::max(data, root_cluster - 1);
    if (fat_sectors == 0) {
      fat_sectors = uint32_t(((uint64_t{clusters} + 2) * uint64_t(bits) / 8 + 1 + bps - 1) / bps);
    }
    image.assign(DataStart() + uint64_t{data} * ClusterBytes(), 0);
    uint64_t total = DataStart() / bps + uint64_t{clusters} * spc;
    Bytes b(512, 0);
    b[0] = 0xEB, b[1] = 0x3C, b[2] = 0x90;
    Le(b, 11, bps, 2), b[13] = uint8_t(spc), Le(b, 14, reserved, 2), b[16] = uint8_t(fats);
    Le(b, 17, root_entries, 2), b[21] = media;
    if (total < 65536 && bits != 32) {
      Le(b, 19, total, 2);
    } else {
      Le(b, 32, total, 4);
    }
    if (bits == 32) {
      Le(b, 36, fat_sectors, 4), Le(b, 44, root_cluster, 4);
    } else {
      Le(b, 22, fat_sectors, 2);
    }
    Put(0, b);
    Set(0, 0x0FFFFF00u | media);
    Set(1, 0x0FFFFFFF);
    if (bits == 32) Set(root_cluster, 0x0FFFFFFF);
    return *this;
  }
  static void Le(Bytes& b, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
  }
  void Put(uint64_t at, const Bytes& bytes) {
    if (image.size() < at + bytes.size()) image.resize(at + bytes.size(), 0);
    std::copy(bytes.begin(), bytes.end(), image.begin() + long(at));
  }
  // The entry of cluster `c` in every FAT.
  void Set(uint32_t c, uint32_t v) {
    for (uint32_t f = 0; f < fats; ++f) {
      uint64_t fat = FatStart() + uint64_t{f} * fat_sectors * bps;
      if (bits == 12) {
        uint64_t at = fat + c + c / 2;
        uint16_t old = uint16_t(image[at] | (image[at + 1] << 8));
        uint16_t now = (c & 1) ? uint16_t((old & 0x000F) | ((v & 0xFFF) << 4))
                               : uint16_t((old & 0xF000) | (v & 0xFFF));
        image[at] = uint8_t(now), image[at + 1] = uint8_t(now >> 8);
      } else if (bits == 16) {
        image[fat + 2 * c] = uint8_t(v), image[fat + 2 * c + 1] = uint8_t(v >> 8);
      } else {
        for (int i = 0; i < 4; ++i) image[fat + 4 * c + uint64_t(i)] = uint8_t(v >> (8 * i));
      }
    }
  }
  void Entry(uint64_t at, const std::string& name11, uint8_t attributes, uint32_t cluster,
             uint32_t size = 0) {
    Bytes e(32, 0);
    std::copy(name11.begin(), name11.end(), e.begin());
    e[11] = attributes;
    Le(e, 20, cluster >> 16, 2), Le(e, 26, cluster & 0xFFFF, 2), Le(e, 28, size, 4);
    Put(at, e);
  }
  void RootEntry(int i, const std::string& name11, uint8_t attributes, uint32_t cluster,
                 uint32_t size = 0) {
    Entry((bits == 32 ? Cluster(root_cluster) : RootStart()) + 32 * uint64_t(i), name11, attributes,
          cluster, size);
  }
  // A file of `clusters` clusters from `first` on, chained one after
  // another and ended; its bytes are the clusters' numbers.
  Bytes File(int i, const std::string& name11, uint32_t first, uint32_t count) {
    Bytes content;
    for (uint32_t c = first; c < first + count; ++c) {
      Bytes data(ClusterBytes(), uint8_t(c));
      Put(Cluster(c), data);
      content.insert(content.end(), data.begin(), data.end());
      Set(c, c + 1 < first + count ? c + 1 : 0x0FFFFFFF);
    }
    RootEntry(i, name11, 0, first, uint32_t(content.size()));
    return content;
  }
  // A directory of one cluster full of deleted entries: no end mark, so
  // that its listing takes the cluster's FAT entry.
  void FullDirectory(int i, const std::string& name11, uint32_t cluster) {
    RootEntry(i, name11, kDir, cluster);
    Put(Cluster(cluster), Bytes(ClusterBytes(), 0xE5));
  }
};

struct Opened {
  int rc = -1;
  std::string why;
  std::unique_ptr<platform::Volume> volume;
};

Opened Open(Bytes image, std::map<uint64_t, std::string> damaged = {}) {
  platform::SectorArray sectors;
  sectors.bytes = std::move(image);
  for (auto& [index, reason] : damaged) sectors.damaged[index] = {index, -1, -1, -1, reason};
  Opened o;
  o.rc =
      platform::OpenFatVolumeOnBytes(platform::MemoryBytes(std::move(sectors)), o.volume, &o.why);
  return o;
}

struct Listing {
  int rc = -1;
  std::vector<std::string> names;
  std::string why;
};
Listing List(platform::Volume& v, const std::string& dir) {
  std::vector<platform::DirEntry> found;
  Listing l;
  l.rc = v.Search(platform::ParseDosPath(dir + "*.*"), kDir, found);
  for (const auto& e : found) l.names.push_back(platform::FullName(e));
  if (l.rc != 0) l.why = v.Why();
  return l;
}

struct Read {
  long rc = -1;  // the bytes read, or minus the error
  Bytes bytes;
  std::string why;
};
Read ReadFile(platform::Volume& v, const std::string& path) {
  Read r;
  std::unique_ptr<platform::InputFile> in;
  if (int e = v.OpenInput(platform::ParseDosPath(path), in)) {
    r.rc = -e;
    return r;
  }
  uint8_t buffer[1000];
  long n;
  while ((n = in->Read(buffer, sizeof buffer)) > 0)
    r.bytes.insert(r.bytes.end(), buffer, buffer + n);
  r.rc = n < 0 ? n : long(r.bytes.size());
  if (n < 0) r.why = v.Why();
  return r;
}

uint64_t FreeBytes(platform::Volume& v) {
  uint64_t bytes = 0;
  EXPECT_EQ(v.FreeSpace(bytes), 0) << v.Why();
  return bytes;
}

// A volume of the layout asked for, with one file of one cluster (3).
Fat WithAFile(Fat f) {
  f.Make(2);
  f.File(0, "A       TXT", 3, 1);
  return f;
}

void ExpectTheFile(const Fat& f, uint32_t cluster = 3) {
  Opened o = Open(f.image);
  ASSERT_EQ(o.rc, 0) << o.why;
  EXPECT_EQ(List(*o.volume, "\\").names, std::vector<std::string>{"A.TXT"});
  uint64_t used = f.bits == 32 ? 2 : 1;  // the file, and a FAT32 root
  EXPECT_EQ(FreeBytes(*o.volume), (f.clusters - used) * f.ClusterBytes());
  EXPECT_EQ(ReadFile(*o.volume, "\\A.TXT").bytes, Bytes(f.ClusterBytes(), uint8_t(cluster)));
}

const char kNoFat[] = "no FAT file system in it";

TEST(FatParameterBlock, WhatIsTaken) {
  struct Case {
    const char* what;
    Fat f;
  } table[] = {
      {"512-byte sectors", {}},
      {"1,024-byte sectors", {.bps = 1024}},
      {"2,048-byte sectors", {.bps = 2048}},
      {"4,096-byte sectors", {.bps = 4096}},
      {"2 sectors a cluster", {.spc = 2}},
      {"64 sectors a cluster", {.spc = 64}},
      {"128 sectors a cluster", {.clusters = 20, .spc = 128}},
      {"32 reserved sectors", {.reserved = 32}},
      {"one FAT", {.fats = 1}},
      {"four FATs", {.fats = 4}},
      {"a root of 16 entries in a 1,024-byte sector", {.bps = 1024, .root_entries = 16}},
      {"a root of 17 entries", {.root_entries = 17}},
      {"media 0xF0", {.media = 0xF0}},
      {"media 0xFF", {.media = 0xFF}},
      {"FAT16", {.bits = 16, .clusters = 4200}},
      {"FAT32", {.bits = 32, .clusters = 66000}},
      {"FAT32 with its root at cluster 5", {.bits = 32, .clusters = 66000, .root_cluster = 5}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    ExpectTheFile(WithAFile(c.f));
  }
}

// A good volume with one field of its parameter block changed.
TEST(FatParameterBlock, WhatIsRefused) {
  auto patched = [](Fat f, std::vector<std::pair<size_t, uint8_t>> bytes) {
    f = WithAFile(f);
    for (auto [at, v] : bytes) f.image[at] = v;
    return f.image;
  };
  struct Case {
    const char* what;
    Bytes image;
    std::string why;  // empty: read
  } table[] = {
      {"256-byte sectors", patched({}, {{11, 0}, {12, 1}}), kNoFat},
      {"768-byte sectors", patched({}, {{11, 0}, {12, 3}}), kNoFat},
      {"8,192-byte sectors", patched({}, {{11, 0}, {12, 0x20}}), kNoFat},
      {"no sectors a cluster", patched({}, {{13, 0}}), kNoFat},
      {"3 sectors a cluster", patched({}, {{13, 3}}), kNoFat},
      {"6 sectors a cluster", patched({}, {{13, 6}}), kNoFat},
      {"255 sectors a cluster", patched({}, {{13, 255}}), kNoFat},
      {"no reserved sector", patched({}, {{14, 0}}), kNoFat},
      {"no FAT", patched({}, {{16, 0}}), kNoFat},
      {"five FATs", patched({}, {{16, 5}}), kNoFat},
      {"no sectors a FAT", patched({}, {{22, 0}}), kNoFat},
      {"media 0xEF", patched({}, {{21, 0xEF}}), kNoFat},
      {"media 0x01", patched({}, {{21, 0x01}}), kNoFat},
      {"media 0 (as some formatters leave it)", patched({}, {{21, 0}}), ""},
      {"no sectors", patched({}, {{19, 0}, {20, 0}}), kNoFat},
      // The 32-bit fields count only where the 16-bit ones are 0.
      {"32-bit totals beside 16-bit ones",
       patched({}, {{32, 0xFF}, {35, 0x7F}, {36, 0xFF}, {39, 0x7F}, {44, 9}}), ""},
      {"FAT32 with its root at cluster 1", patched({.bits = 32, .clusters = 66000}, {{44, 1}}),
       std::string(kNoFat) + ": it is a FAT32 volume without a root cluster"},
      {"FAT32 with its root at cluster 0", patched({.bits = 32, .clusters = 66000}, {{44, 0}}),
       std::string(kNoFat) + ": it is a FAT32 volume without a root cluster"},
      {"FAT32 with a fixed root too", patched({.bits = 32, .clusters = 66000}, {{17, 16}}),
       std::string(kNoFat) + ": it is a FAT32 volume without a root cluster"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    Opened o = Open(c.image);
    if (c.why.empty()) {
      ASSERT_EQ(o.rc, 0) << o.why;
      EXPECT_EQ(List(*o.volume, "\\").names, std::vector<std::string>{"A.TXT"});
    } else {
      EXPECT_EQ(o.rc, 72);
      EXPECT_EQ(o.why, c.why);
    }
  }
}

// FAT12 below 4,085 clusters, FAT16 below 65,525, FAT32 from there: told
// here by the free count of a FAT with used entries (read as another type,
// they would count otherwise), by a file read through its chain to the
// last cluster, and by the fixed root a FAT32 volume has none of. mdir
// counts the same free space.
TEST(FatTypes, TheBoundaries) {
  support::TempDir dir;
  for (auto [bits, clusters] : {std::pair{12, 4084u}, {16, 4085u}, {16, 65524u}, {32, 65525u}}) {
    SCOPED_TRACE(std::to_string(bits) + " " + std::to_string(clusters));
    Fat f{.bits = bits, .clusters = clusters, .root_entries = 512};
    f.Make(clusters);
    Bytes chain = f.File(0, "CHAIN   BIN", clusters - 1, 3);  // to the last cluster
    f.Set(5, 0x0FFFFFF7), f.Set(8, 9), f.Set(9, 0x0FFFFFF8);  // a bad cluster, a chain
    Opened o = Open(f.image);
    ASSERT_EQ(o.rc, 0) << o.why;
    uint64_t free_bytes = FreeBytes(*o.volume);
    EXPECT_EQ(free_bytes, (clusters - 6 - (bits == 32 ? 1 : 0)) * 512ull);
    Read r = ReadFile(*o.volume, "\\CHAIN.BIN");
    EXPECT_EQ(r.bytes, chain) << r.why;
    support::WriteFile(dir / "b.img", std::string(f.image.begin(), f.image.end()));
    EXPECT_EQ(support::Mdir(dir / "b.img", "::").free_bytes, free_bytes);
  }
  struct Case {
    int bits;
    uint32_t clusters, root_entries;
    std::string why;
  } refused[] = {
      {16, 65525, 512, ": it is a FAT32 volume without a root cluster"},
      {32, 65524, 0, ": its root has no entries"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.clusters);
    Fat f{.bits = c.bits, .clusters = c.clusters, .root_entries = c.root_entries};
    f.Make();
    Opened o = Open(f.image);
    EXPECT_EQ(o.rc, 72);
    EXPECT_EQ(o.why, kNoFat + c.why);
  }
}

TEST(FatTypes, TheAreaAndWhatTheFatCovers) {
  // The FATs and root fill the volume, or leave less than a cluster.
  Fat full{.clusters = 0};
  full.Make();
  EXPECT_EQ(Open(full.image).why,
            std::string(kNoFat) + ": its FATs and root fill the whole volume");
  Fat one{.clusters = 1};
  one.Make(1);
  one.File(0, "A       TXT", 2, 1);
  ExpectTheFile(one, 2);
  Fat half{.clusters = 1, .spc = 2};
  half.Make(1);
  half.image[19] = uint8_t(half.image[19] - 1);  // a sector short of the one cluster
  EXPECT_EQ(Open(half.image).why, std::string(kNoFat) + ": its volume has no room for a cluster");

  // A FAT16 of one sector covers 256 entries: clusters 2 to 255 of the
  // 5,000 the area holds. The byte after the FAT (the empty root's) is 0.
  Fat short_fat{.bits = 16, .clusters = 5000, .fats = 1, .fat_sectors = 1};
  short_fat.Make(300);
  short_fat.Set(100, 0xFFFF), short_fat.Set(255, 0xFFFF);
  Opened o = Open(short_fat.image);
  ASSERT_EQ(o.rc, 0) << o.why;
  EXPECT_EQ(FreeBytes(*o.volume), 252u * 512);
  // Entry 256 would lie in the root: the files past the FAT have their
  // entries made by hand.
  Fat with_files = short_fat;
  with_files.File(0, "LAST    BIN", 255, 1);
  with_files.RootEntry(1, "PAST    BIN", 0, 256, 512);
  with_files.RootEntry(2, "TO_LAST BIN", 0, 200, 1024);
  with_files.Set(200, 255);
  with_files.RootEntry(3, "TO_PAST BIN", 0, 201, 1024);
  with_files.Set(201, 256);
  o = Open(with_files.image);
  ASSERT_EQ(o.rc, 0) << o.why;
  EXPECT_EQ(ReadFile(*o.volume, "\\LAST.BIN").bytes, Bytes(512, 255));
  EXPECT_EQ(ReadFile(*o.volume, "\\TO_LAST.BIN").rc, 1024);
  Read past = ReadFile(*o.volume, "\\PAST.BIN");
  EXPECT_EQ(past.rc, -72);
  EXPECT_EQ(past.why, "a file starts at cluster 256, which is not on the disk");
  Read to_past = ReadFile(*o.volume, "\\TO_PAST.BIN");
  EXPECT_EQ(to_past.rc, -72);
  EXPECT_EQ(to_past.why,
            "the FAT entry of cluster 201 leads to cluster 256, which is not on the disk");
}

// A directory of one full cluster takes the FAT entry of that cluster to
// end: the values that end a chain, and those next to them that do not.
TEST(FatTypes, TheEndsOfChains) {
  struct Case {
    int bits;
    uint32_t clusters, value;
    std::string why;  // empty: the chain ends there
  } table[] = {
      {12, 100, 0xFF8, ""},
      {12, 100, 0xFF9, ""},
      {12, 100, 0xFFA, ""},
      {12, 100, 0xFFB, ""},
      {12, 100, 0xFFC, ""},
      {12, 100, 0xFFD, ""},
      {12, 100, 0xFFE, ""},
      {12, 100, 0xFFF, ""},
      {12, 100, 0xFF7, "leads to cluster 4,087, which is not on the disk"},
      {12, 4084, 0xFF6, "leads to cluster 4,086, which is not on the disk"},
      {12, 100, 0, "leads to cluster 0, which is not on the disk"},
      {12, 100, 1, "leads to cluster 1, which is not on the disk"},
      {16, 4200, 0xFFF8, ""},
      {16, 4200, 0xFFFC, ""},
      {16, 4200, 0xFFFF, ""},
      {16, 4200, 0xFFF7, "leads to cluster 65,527, which is not on the disk"},
      {16, 65524, 0xFFF6, "leads to cluster 65,526, which is not on the disk"},
      {32, 66000, 0x0FFFFFF8, ""},
      {32, 66000, 0x0FFFFFFF, ""},
      {32, 66000, 0xFFFFFFF8, ""},  // the top 4 bits are not part of the entry
      {32, 66000, 0x0FFFFFF7, "leads to cluster 268,435,447, which is not on the disk"},
  };
  for (const Case& c : table) {
    for (uint32_t cluster : {3u, 4u}) {  // an odd and an even entry
      SCOPED_TRACE(std::to_string(c.bits) + " " + std::to_string(c.value) + " at " +
                   std::to_string(cluster));
      Fat f{.bits = c.bits, .clusters = c.clusters};
      f.Make(5);
      f.FullDirectory(0, "DIR        ", cluster);
      f.Set(cluster, c.value);
      f.Set(cluster ^ 1, 0x0FFFFFFF);  // its neighbour in the FAT used
      Opened o = Open(f.image);
      ASSERT_EQ(o.rc, 0) << o.why;
      Listing l = List(*o.volume, "\\DIR\\");
      if (c.why.empty()) {
        EXPECT_EQ(l.rc, 0) << l.why;
      } else {
        EXPECT_EQ(l.rc, 72);
        EXPECT_EQ(l.why, "the FAT entry of cluster " + std::to_string(cluster) + " " + c.why);
      }
    }
  }
  // The top 4 bits of a FAT32 entry left out, the chain goes on.
  Fat f{.bits = 32, .clusters = 66000};
  f.Make(6);
  f.FullDirectory(0, "DIR        ", 3);
  f.Set(3, 0xF0000004), f.Set(4, 0xFFFFFFFF);
  f.Entry(f.Cluster(4), "INNER   TXT", 0, 0);
  Opened o = Open(f.image);
  ASSERT_EQ(o.rc, 0) << o.why;
  EXPECT_EQ(List(*o.volume, "\\DIR\\").names, std::vector<std::string>{"INNER.TXT"});
}

// The free count of a FAT of any length, with used entries placed around
// the blocks the count takes at a time (16 entries of FAT12, 8 of FAT16)
// and values whose only bits lie in one nibble or byte of the entry.
TEST(FatTypes, TheFreeCountOnAnyLength) {
  struct Case {
    int bits;
    std::vector<uint32_t> lengths;
    std::vector<uint32_t> even, odd;  // values for used entries of even and odd clusters
  } table[] = {
      {12,
       {1, 2, 3, 4, 5, 15, 16, 17, 18, 19, 31, 32, 33, 34, 35, 47, 48, 49, 4084},
       {0x100, 0x0FF, 0x800, 0x001},
       {0x005, 0xFF0, 0x010, 0x800}},
      {16,
       {4085, 4086, 4087, 4088, 4089, 4090, 4091, 4092, 4093, 4100},
       {0x0100, 0x0001, 0x8000},
       {0x0080, 0x1000}},
      {32, {65525, 65526, 65531}, {0x00000100, 0x01000000}, {0x00000001, 0x00010000}},
  };
  for (const Case& c : table) {
    for (uint32_t n : c.lengths) {
      // Used: none; the first; the last; the last five of each block of 16;
      // every third.
      std::vector<std::vector<uint32_t>> patterns = {{}, {2}, {n + 1}, {}, {}};
      for (uint32_t k = 2; k < n + 2; ++k) {
        if ((k - 2) % 16 >= 11) patterns[3].push_back(k);
        if (k % 3 == 0) patterns[4].push_back(k);
      }
      for (const auto& used : patterns) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(n) + " clusters, " +
                     std::to_string(used.size()) + " used");
        Fat f{.bits = c.bits, .clusters = n};
        f.Make();
        size_t i = 0;
        for (uint32_t k : used) {
          const auto& values = k % 2 ? c.odd : c.even;
          f.Set(k, values[i++ % values.size()]);
        }
        Opened o = Open(f.image);
        ASSERT_EQ(o.rc, 0) << o.why;
        uint64_t free_clusters = n - used.size() - (c.bits == 32 && n >= 1);  // FAT32: its root
        if (c.bits == 32 && !used.empty() && used[0] == 2) ++free_clusters;
        EXPECT_EQ(FreeBytes(*o.volume), free_clusters * 512);
      }
    }
  }
  // A FAT32 entry whose only bits are the 4 at the top is free.
  Fat f{.bits = 32, .clusters = 65525};
  f.Make();
  f.Set(10, 0x10000000), f.Set(11, 0xF0000000);
  Opened o = Open(f.image);
  ASSERT_EQ(o.rc, 0) << o.why;
  EXPECT_EQ(FreeBytes(*o.volume), (65525 - 1) * 512ull);
}

// A FAT32 entry's cluster has its high 16 bits at byte 20; FAT12 and FAT16
// keep other things there.
TEST(FatTypes, Fat32ClustersAbove65535) {
  Fat f{.bits = 32, .clusters = 70100};
  f.Make(70001 - 1);
  f.RootEntry(0, ".          ", kDir, 0);  // dot entries in the root are not ones
  f.RootEntry(1, "..         ", kDir, 0);
  f.RootEntry(2, "SUB        ", kDir, 70000);
  f.Set(70000, 0x0FFFFFFF);
  f.Entry(f.Cluster(70000), ".          ", kDir, 70000);
  f.Entry(f.Cluster(70000) + 32, "..         ", kDir, 0);
  f.Entry(f.Cluster(70000) + 64, "F       TXT", 0, 69999, 5);
  f.Put(f.Cluster(69999), {'h', 'e', 'l', 'l', 'o'});
  f.Set(69999, 0x0FFFFFFF);
  Opened o = Open(f.image);
  ASSERT_EQ(o.rc, 0) << o.why;
  const std::vector<std::string> root = {"_", "__",
                                         "SUB"};  // each dot of the name field shown as _
  EXPECT_EQ(List(*o.volume, "\\").names, root);
  EXPECT_EQ(List(*o.volume, "\\SUB\\").names, (std::vector<std::string>{".", "..", "F.TXT"}));
  EXPECT_EQ(List(*o.volume, "\\SUB\\..\\").names, root);
  EXPECT_EQ(ReadFile(*o.volume, "\\SUB\\F.TXT").bytes, (Bytes{'h', 'e', 'l', 'l', 'o'}));

  Fat g{.bits = 16, .clusters = 4200};
  g.Make(2);
  g.File(0, "A       TXT", 2, 1);
  g.image[g.RootStart() + 20] = 0x34, g.image[g.RootStart() + 21] = 0x12;
  ExpectTheFile(g, 2);
}

// A FAT that cannot be read fails only what needs it: the free space, and
// a chain past its first cluster.
TEST(FatVolumeReads, AnUnreadableFatFailsOnlyWhereItIsNeeded) {
  Fat f;
  f.Make(8);
  Bytes one = f.File(0, "ONE     TXT", 2, 1);
  f.File(1, "TWO     TXT", 3, 2);
  f.RootEntry(2, "SMALL      ", kDir, 5);
  f.Set(5, 0xFFF);
  f.Entry(f.Cluster(5), "IN      TXT", 0, 0);
  f.FullDirectory(3, "FULL       ", 6);
  f.Set(6, 0xFFF);
  Opened o = Open(f.image, {{1, "has no data in the image"}, {2, "has no data in the image"}});
  ASSERT_EQ(o.rc, 0) << o.why;
  EXPECT_EQ(List(*o.volume, "\\").names,
            (std::vector<std::string>{"ONE.TXT", "TWO.TXT", "SMALL", "FULL"}));
  EXPECT_EQ(List(*o.volume, "\\SMALL\\").names, std::vector<std::string>{"IN.TXT"});
  EXPECT_EQ(ReadFile(*o.volume, "\\ONE.TXT").bytes, one);
  const std::string why = "its FAT cannot be read: sector 1 has no data in the image";
  uint64_t bytes = 0;
  EXPECT_EQ(o.volume->FreeSpace(bytes), 72);
  EXPECT_EQ(o.volume->Why(), why);
  Read two = ReadFile(*o.volume, "\\TWO.TXT");
  EXPECT_EQ(two.rc, -72);
  EXPECT_EQ(two.why, why);
  Listing full = List(*o.volume, "\\FULL\\");
  EXPECT_EQ(full.rc, 72);
  EXPECT_EQ(full.why, why);
}

// A file's chain: where it starts, where it ends, and no longer than the
// clusters the image holds (the image here holds 2 of the 100 the volume
// claims).
TEST(FatVolumeReads, FileChains) {
  Fat f;
  f.Make(2);
  Bytes two = f.File(0, "TWO     BIN", 2, 2);
  f.RootEntry(1, "LOOP    BIN", 0, 2, 3 * 512);  // 2, 3, then 2 again
  f.RootEntry(2, "SHORT   BIN", 0, 3, 2 * 512);  // ends after one cluster
  f.RootEntry(3, "ONE     BIN", 0, 1, 10);
  f.RootEntry(4, "NONE    BIN", 0, 0, 10);
  f.RootEntry(5, "EMPTY   BIN", 0, 0, 0);
  Opened o = Open(f.image);
  ASSERT_EQ(o.rc, 0) << o.why;
  EXPECT_EQ(ReadFile(*o.volume, "\\TWO.BIN").bytes, two);
  struct Case {
    const char* path;
    std::string why;
  } table[] = {
      {"\\SHORT.BIN", "the chain of a file ends before the file"},
      {"\\ONE.BIN", "a file starts at cluster 1, which is not on the disk"},
      {"\\NONE.BIN", "a file starts at cluster 0, which is not on the disk"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.path);
    Read r = ReadFile(*o.volume, c.path);
    EXPECT_EQ(r.rc, -72);
    EXPECT_EQ(r.why, c.why);
  }
  EXPECT_EQ(ReadFile(*o.volume, "\\EMPTY.BIN").rc, 0);
  f.Set(3, 2);
  o = Open(f.image);
  ASSERT_EQ(o.rc, 0) << o.why;
  Read loop = ReadFile(*o.volume, "\\LOOP.BIN");
  EXPECT_EQ(loop.rc, -72);
  EXPECT_EQ(loop.why, "the chain of a file is longer than the disk");
}

// A directory's chain: no longer than the clusters the image holds (here
// 2 of the 100 the volume claims), and no more than 65,536 entries, the end
// mark counted (4,096 clusters of 16 entries, then one with the end mark).
TEST(FatVolumeReads, DirectoryChains) {
  Fat f;
  f.Make(2);
  f.FullDirectory(0, "LONG       ", 2);
  f.Put(f.Cluster(3), Bytes(512, 0xE5));
  f.Set(2, 3), f.Set(3, 4), f.Set(4, 0xFFF);
  Opened o = Open(f.image);
  ASSERT_EQ(o.rc, 0) << o.why;
  Listing l = List(*o.volume, "\\LONG\\");
  EXPECT_EQ(l.rc, 72);
  EXPECT_EQ(l.why, "the chain of the directory at cluster 2 is longer than the disk");
  // A directory whose first cluster lies past the image's end: its read
  // says where the image ends.
  Fat past;
  past.Make(0);
  past.RootEntry(0, "PAST       ", kDir, 2);
  past.Set(2, 0xFFF);
  o = Open(past.image);
  ASSERT_EQ(o.rc, 0) << o.why;
  l = List(*o.volume, "\\PAST\\");
  EXPECT_EQ(l.rc, 72);
  EXPECT_EQ(l.why, "sector 4 is not in the image, which ends at byte 2,048");

  for (uint32_t clusters : {4096u, 4097u}) {
    SCOPED_TRACE(clusters);
    Fat big{.bits = 16, .clusters = 4200};
    big.Make(4098);
    big.FullDirectory(0, "FULL       ", 2);
    for (uint32_t c = 2; c < 2 + clusters; ++c) {
      if (c < 2 + 4096) big.Put(big.Cluster(c), Bytes(512, 0xE5));
      big.Set(c, c + 1 < 2 + clusters ? c + 1 : 0xFFFF);
    }
    o = Open(big.image);
    ASSERT_EQ(o.rc, 0) << o.why;
    l = List(*o.volume, "\\FULL\\");
    if (clusters == 4096) {
      EXPECT_EQ(l.rc, 0) << l.why;
    } else {
      EXPECT_EQ(l.rc, 72);
      EXPECT_EQ(l.why, "the directory at cluster 2 holds more than 65,536 entries");
    }
  }
}

// An image that ends with its FAT's last entry holds the FAT: a FAT16
// whose entries fill its sector, a FAT12 of 100 clusters (153 bytes of
// entries); a byte less, and it does not.
TEST(FatVolumeReads, AFatThatEndsWithTheImage) {
  for (auto [bits, clusters] : {std::pair{16, 5000u}, {12, 100u}}) {
    SCOPED_TRACE(bits);
    Fat f{.bits = bits, .clusters = clusters, .fats = 1, .fat_sectors = 1};
    f.Make();
    f.Set(7, 0x0FFFFFFF);
    uint64_t entries = (std::min(clusters, 512u * 8 / uint32_t(bits) - 2) + 2) * uint64_t(bits) / 8;
    Bytes image(f.image.begin(), f.image.begin() + long(f.FatStart() + entries));
    Opened o = Open(image);
    ASSERT_EQ(o.rc, 0) << o.why;
    EXPECT_EQ(FreeBytes(*o.volume), (std::min(clusters, 254u) - 1) * 512ull);
    image.pop_back();
    EXPECT_EQ(Open(image).why, std::string(kNoFat) + ": its FAT does not lie inside the volume");
  }
}

// An image smaller than a boot sector, or whose FAT it does not hold.
TEST(FatVolumeReads, ImagesTooSmall) {
  EXPECT_EQ(Open({}).rc, platform::kDriveNotReady);
  Opened tiny = Open(Bytes(511, 0));
  EXPECT_EQ(tiny.rc, 72);
  EXPECT_EQ(tiny.why, std::string(kNoFat) + ": it is smaller than a boot sector");
  Fat f = WithAFile({});
  Bytes cut(f.image.begin(), f.image.begin() + 512 + 100);
  EXPECT_EQ(Open(cut).why, std::string(kNoFat) + ": its FAT does not lie inside the volume");
  Bytes fat_only(f.image.begin(), f.image.begin() + 1024);
  Opened o = Open(fat_only);
  ASSERT_EQ(o.rc, 0) << o.why;
  EXPECT_EQ(FreeBytes(*o.volume), 99u * 512);
  Listing l = List(*o.volume, "\\");
  EXPECT_EQ(l.rc, 72);
  EXPECT_EQ(l.why, "sector 3 is not in the image, which ends at byte 1,024");
}

// The first FAT partition of an MBR disk: a partition of each FAT type,
// in any of the four places, passed over where its type is not FAT, it
// starts at sector 0, lies past the image or holds no parameter block.
TEST(FatPartitions, EveryFatTypeAndPlace) {
  Fat fat12 = WithAFile({}), fat16 = WithAFile({.bits = 16, .clusters = 4200}),
      fat32 = WithAFile({.bits = 32, .clusters = 66000});
  struct Slot {
    uint8_t type;
    uint32_t start;
  };
  auto disk = [](const Fat& volume, std::vector<Slot> slots, uint8_t mark1 = 0x55,
                 uint8_t mark2 = 0xAA) {
    Bytes d(8 * 512, 0);
    for (size_t i = 0; i < slots.size(); ++i) {
      uint8_t* p = &d[446 + 16 * i];
      p[4] = slots[i].type;
      for (int b = 0; b < 4; ++b) p[8 + b] = uint8_t(slots[i].start >> (8 * b));
      uint32_t count = uint32_t(volume.image.size() / 512);
      for (int b = 0; b < 4; ++b) p[12 + b] = uint8_t(count >> (8 * b));
    }
    d[510] = mark1, d[511] = mark2;
    d.insert(d.end(), volume.image.begin(), volume.image.end());  // from sector 8
    return d;
  };
  auto expect_file = [](const Bytes& d) {
    EXPECT_TRUE(platform::LooksLikeFatStart(d.data(), 515, d.size()));
    Opened o = Open(d);
    ASSERT_EQ(o.rc, 0) << o.why;
    EXPECT_EQ(List(*o.volume, "\\").names, std::vector<std::string>{"A.TXT"});
    EXPECT_EQ(ReadFile(*o.volume, "\\A.TXT").bytes, Bytes(512, 3));
  };
  for (int type : {0x01, 0x04, 0x06, 0x0B, 0x0C, 0x0E, 0x11, 0x14, 0x16, 0x1B, 0x1C, 0x1E}) {
    SCOPED_TRACE(type);
    expect_file(disk(fat12, {{uint8_t(type), 8}}));
  }
  for (const Fat* v : {&fat16, &fat32}) {
    SCOPED_TRACE(v->bits);
    expect_file(disk(*v, {{uint8_t(v->bits == 16 ? 0x06 : 0x0C), 8}}));
  }
  expect_file(disk(fat12, {{0x83, 8}, {0x07, 8}, {0x05, 8}, {0x01, 8}}));
  expect_file(disk(fat12, {{0x01, 0}, {0x01, 8}}));
  expect_file(disk(fat12, {{0x01, 3}, {0x01, 8}}));
  expect_file(disk(fat12, {{0x01, 0x10000}, {0x01, 8}}));
  for (int type : {0x00, 0x05, 0x07, 0x0F, 0x83, 0xEE, 0x02, 0x0D}) {
    SCOPED_TRACE(type);
    Bytes d = disk(fat12, {{uint8_t(type), 8}});
    EXPECT_EQ(Open(d).why, kNoFat);
    EXPECT_FALSE(platform::LooksLikeFatStart(d.data(), 515, d.size()));
  }
  for (auto [mark1, mark2] : {std::pair<uint8_t, uint8_t>{0x55, 0x00}, {0x00, 0xAA}}) {
    Bytes d = disk(fat12, {{0x01, 8}}, mark1, mark2);
    EXPECT_EQ(Open(d).why, kNoFat);
    EXPECT_FALSE(platform::LooksLikeFatStart(d.data(), 515, d.size()));
  }
}

// A floppy without a parameter block is known by its size and the media
// byte that starts its FAT (then 0xFF 0xFF); each standard size has its
// layout. The layouts themselves are checked against mdir in
// sector_images_test.cpp; here what is not such a floppy.
TEST(EarlyFloppies, KnownBySizeAndMediaByte) {
  support::TempDir dir;
  std::string image = support::MakeImage(dir / "f.img", "-g 2/9 -f 2 -r 112 -s 2 -M 0xF9 720",
                                         {"echo x >x; mcopy IMG x ::ONE.TXT"});
  std::string s = support::ReadFile(image);
  Bytes wiped(s.begin(), s.end());
  std::fill(wiped.begin(), wiped.begin() + 512, 0);
  Opened o = Open(wiped);
  ASSERT_EQ(o.rc, 0) << o.why;
  EXPECT_EQ(List(*o.volume, "\\").names, std::vector<std::string>{"ONE.TXT"});
  EXPECT_TRUE(platform::LooksLikeFatStart(wiped.data(), 515, wiped.size()));
  EXPECT_FALSE(platform::LooksLikeFatStart(wiped.data(), 514, wiped.size()));
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
  } table[] = {
      {"another media byte", 512, 0xF8},
      {"another second byte", 513, 0xFE},
      {"another third byte", 514, 0x7F},
      {"a byte longer", wiped.size(), 0},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    Bytes other = wiped;
    if (c.at < other.size()) {
      other[c.at] = c.value;
    } else {
      other.push_back(c.value);
    }
    EXPECT_EQ(Open(other).why, kNoFat);
    EXPECT_FALSE(platform::LooksLikeFatStart(other.data(), 515, other.size()));
  }
  Bytes shorter(wiped.begin(), wiped.end() - 512);
  EXPECT_EQ(Open(shorter).why, kNoFat);
}

}  // namespace

namespace {

// What mdir says of an image, with its own checks: its status and the first
// line it writes to standard error.
std::pair<int, std::string> MdirVerdict(const std::string& image) {
  std::string command = "mdir -i '" + image + "' :: 2>&1 >/dev/null";
  FILE* p = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[512];
  while (p != nullptr && std::fgets(buffer, sizeof buffer, p) != nullptr) {
    if (out.empty()) out = buffer;
  }
  int status = p != nullptr ? ::pclose(p) : -1;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return {status, out};
}

// The FAT begins with the boot sector's media byte, as mdir checks it: a
// 1.2 MB test disk whose tracks hold a pattern and no FAT is refused at
// start, and so is every other pair of bytes mdir calls bad; 0xF9 and
// 0xF7 go with a block's 0xF0. A block without a media byte (0) takes any
// FAT that begins with one.
TEST(FatChecks, TheFatBeginsWithTheMediaByte) {
  support::TempDir dir;
  std::string good =
      support::MakeImage(dir / "good.img", "1200", {"echo x >x; mcopy IMG x ::ONE.TXT"});
  std::string test_disk = dir / "test.img";
  {
    std::string bytes = support::ReadFile(good);
    for (size_t i = 512; i < bytes.size(); ++i) bytes[i] = char(1 + (i - 512) % 255);
    support::WriteFile(test_disk, bytes);
  }
  const std::string refusal = "is not a disk image that can be read: no FAT file system in it: ";
  EXPECT_EQ(support::CheckDisk(test_disk),
            refusal +
                "its FAT begins with 0x01, not with its boot sector's media byte 0xF9 (probably "
                "not a DOS disk)");
  EXPECT_EQ(MdirVerdict(test_disk).second, "Bad media types 01/f9, probably non-MSDOS disk");
  struct Case {
    uint8_t fat, media;
    std::string why;  // empty: read
    int mdir_reads;   // -1: not compared (mdir takes a layout by the FAT's byte where the block has
                      // none)
  } table[] = {
      {0xF9, 0xF9, "", 1},
      {0xF0, 0xF9, "its FAT begins with 0xF0, not with its boot sector's media byte 0xF9", 0},
      {0xF8, 0xF9, "its FAT begins with 0xF8, not with its boot sector's media byte 0xF9", 0},
      {0xF9, 0xF0, "", 1},
      {0xF9, 0xF8, "its FAT begins with 0xF9, not with its boot sector's media byte 0xF8", 0},
      {0xF7, 0xF9, "its FAT begins with 0xF7, not with its boot sector's media byte 0xF9", 0},
      {0xF7, 0xF0, "", 1},
      {0xF8, 0xF0, "its FAT begins with 0xF8, not with its boot sector's media byte 0xF0", 0},
      {0xFF, 0xFE, "its FAT begins with 0xFF, not with its boot sector's media byte 0xFE", 0},
      {0xF9, 0x00, "", 1},
      {0xF0, 0x00, "", -1},
      {0xEF, 0x00, "its FAT begins with 0xEF, which is no media byte", 0},
      {0x01, 0x00, "its FAT begins with 0x01, which is no media byte", 0},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(std::to_string(c.fat) + " " + std::to_string(c.media));
    std::string image = dir / "patched.img";
    std::filesystem::copy_file(good, image, std::filesystem::copy_options::overwrite_existing);
    support::Patch(image, 21, {c.media});
    support::Patch(image, 512, {c.fat});
    EXPECT_EQ(support::CheckDisk(image),
              c.why.empty() ? "" : refusal + c.why + " (probably not a DOS disk)");
    if (c.mdir_reads >= 0) {
      EXPECT_EQ(MdirVerdict(image).first == 0, c.mdir_reads == 1) << MdirVerdict(image).second;
    }
    if (c.why.empty()) {
      support::MdirListing ours = support::DriveListing(image, "::");
      EXPECT_EQ(ours.entries, std::vector<std::string>{"ONE.TXT"});
    }
  }
}

// Every read of a directory stops at its end mark (an entry that begins
// with byte 0), as DOS and mdir stop: a sector or cluster past it that
// cannot be read does not matter, and no entry past it is listed, in the
// fixed root, a directory's cluster of two sectors, a directory's chain,
// FAT32's root and the directories a path goes through. Without an end
// mark before it, the sector is read and its failure is error 72.
TEST(FatChecks, EveryDirectoryReadStopsAtItsEndMark) {
  const std::string unreadable = "has no data in the image";
  auto sector = [](const Fat& f, uint64_t at) { return at / f.bps; };
  // A root of two sectors (32 entries): A.TXT, the end mark, a ghost entry
  // after it in the same sector.
  Fat root{.root_entries = 32};
  root.Make(4);
  root.RootEntry(0, "A       TXT", 0, 0);
  root.RootEntry(2, "GHOST   TXT", 0, 0);
  // The same root with its first sector full: no end mark before the second.
  Fat full_root{.root_entries = 32};
  full_root.Make(4);
  for (int i = 0; i < 16; ++i)
    full_root.RootEntry(i, "F" + std::to_string(10 + i) + "     TXT", 0, 0);
  // SUB: one cluster of two sectors, its end mark in the first; the second
  // unreadable. DEEP inside it, of one cluster.
  Fat two{.spc = 2};
  two.Make(4);
  two.RootEntry(0, "SUB        ", kDir, 2);
  two.Set(2, 0xFFF);
  two.Entry(two.Cluster(2), ".          ", kDir, 2);
  two.Entry(two.Cluster(2) + 32, "..         ", kDir, 0);
  two.Entry(two.Cluster(2) + 64, "DEEP       ", kDir, 3);
  two.Set(3, 0xFFF);
  two.Entry(two.Cluster(3), "IN      TXT", 0, 0);
  // SUB's chain goes on to cluster 3, unreadable, after its end mark.
  Fat chain;
  chain.Make(4);
  chain.RootEntry(0, "SUB        ", kDir, 2);
  chain.Set(2, 3), chain.Set(3, 0xFFF);
  chain.Entry(chain.Cluster(2), "IN      TXT", 0, 0);
  // FAT32's root, whose chain goes on to cluster 3 the same way.
  Fat fat32{.bits = 32, .clusters = 66000};
  fat32.Make(3);
  fat32.Set(2, 3), fat32.Set(3, 0x0FFFFFFF);
  fat32.RootEntry(0, "A       TXT", 0, 0);
  struct Case {
    const char* what;
    const Fat& f;
    uint64_t damaged;  // the sector that cannot be read
    const char* dir;
    std::vector<std::string> names;  // empty: error 72 at the damaged sector
  } table[] = {
      {"the fixed root", root, sector(root, root.RootStart()) + 1, "\\", {"A.TXT"}},
      {"the fixed root without an end mark before",
       full_root,
       sector(full_root, full_root.RootStart()) + 1,
       "\\",
       {}},
      {"a cluster of two sectors",
       two,
       sector(two, two.Cluster(2)) + 1,
       "\\SUB\\",
       {".", "..", "DEEP"}},
      {"a directory a path goes through",
       two,
       sector(two, two.Cluster(2)) + 1,
       "\\SUB\\DEEP\\",
       {"IN.TXT"}},
      {"a directory's chain", chain, sector(chain, chain.Cluster(3)), "\\SUB\\", {"IN.TXT"}},
      {"FAT32's root", fat32, sector(fat32, fat32.Cluster(3)), "\\", {"A.TXT"}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    Opened o = Open(c.f.image, {{c.damaged, unreadable}});
    ASSERT_EQ(o.rc, 0) << o.why;
    Listing l = List(*o.volume, c.dir);
    if (c.names.empty()) {
      EXPECT_EQ(l.rc, 72);
      EXPECT_EQ(l.why, "sector " + std::to_string(c.damaged) + " " + unreadable);
    } else {
      EXPECT_EQ(l.rc, 0) << l.why;
      EXPECT_EQ(l.names, c.names);
      EXPECT_TRUE(o.volume->UnreadSectors().empty());
    }
  }
  // A cluster of four sectors whose end mark lies in the second, the third
  // unreadable: listed after another directory of that size, whose bytes
  // must not show through.
  Fat four{.spc = 4};
  four.Make(2);
  four.RootEntry(0, "ONE        ", kDir, 2);
  four.RootEntry(1, "TWO        ", kDir, 3);
  four.Set(2, 0xFFF), four.Set(3, 0xFFF);
  std::vector<std::string> names[2];
  for (uint32_t d = 0; d < 2; ++d) {
    std::string letter(1, char('A' + d));
    for (int i = 0; i <= 16; ++i) {
      std::string name = letter + std::to_string(10 + i);
      four.Entry(four.Cluster(2 + d) + 32 * uint64_t(i), name + "     TXT", 0, 0);
      names[d].push_back(name + ".TXT");
    }
  }
  Opened o = Open(four.image, {{sector(four, four.Cluster(3)) + 2, unreadable}});
  ASSERT_EQ(o.rc, 0) << o.why;
  EXPECT_EQ(List(*o.volume, "\\ONE\\").names, names[0]);
  Listing second = List(*o.volume, "\\TWO\\");
  EXPECT_EQ(second.rc, 0) << second.why;
  EXPECT_EQ(second.names, names[1]);
  // mdir stops there too: a 1.44 MB disk cut after its root's first sector
  // lists as mdir lists it; cut inside that sector, it is error 72.
  support::TempDir dir;
  std::string image = support::MakeImage(
      dir / "cut.img", "1440", {"echo x >x; mcopy IMG x ::ONE.TXT", "mcopy IMG x ::TWO.TXT"});
  std::filesystem::resize_file(image, 20 * 512);
  support::MdirListing mdir = support::Mdir(image, "::");
  EXPECT_EQ(support::DriveListing(image, "::").entries, mdir.entries);
  EXPECT_EQ(mdir.entries, (std::vector<std::string>{"ONE.TXT", "TWO.TXT"}));
  std::string s = support::ReadFile(image);
  Opened cut = Open(Bytes(s.begin(), s.begin() + 19 * 512 + 32));
  ASSERT_EQ(cut.rc, 0) << cut.why;
  EXPECT_EQ(
      List(*cut.volume, "\\").why,
      "sector 19 (cylinder 0, head 1, sector 2) is not in the image, which ends at byte 9,760");
}

}  // namespace
