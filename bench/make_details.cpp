// Writes a details database of N disks, as a run of N floppies would leave
// it, for the report's benchmark: 1.44 MB disks of 16 entries each (two
// folders, files of a few years with MD5 and SHA-1 digests), one disk in
// 100 with five unreadable sectors, one in 50 a copy of the disk before.
//   make_details N DATABASE
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "details/sqlite_writer.h"

namespace {

// Expands a seed into hex text that passes for a digest: each round scrambles the 64-bit state and
// appends 16 digits, so an MD5 length takes two rounds and a SHA-1 length three, cut from 48 to
// 40. The same seed yields the same text, which is how copied disks come to match.
std::string Hex(uint64_t seed, size_t digits) {
  std::string out;
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  while (out.size() < digits) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 29;
    char part[17];
    std::snprintf(part, sizeof part, "%016llx", static_cast<unsigned long long>(x));
    out += part;
  }
  return out.substr(0, digits);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_details N DATABASE\n");
    return 2;
  }
  // Text that is no number gives 0, and the run is then begun and ended with no disks.
  long n = std::strtol(argv[1], nullptr, 10);
  details::SqliteWriter writer(argv[2]);
  details::RunRecord run{"vellimore 1.2.0", "2027-01-04T10:00:00Z", {"vellimore"}, {"md5", "sha1"}};
  if (writer.Begin(run) != 0) {
    std::fprintf(stderr, "%s\n", writer.Why().c_str());
    return 1;
  }
  long content = 0;
  for (long d = 1; d <= n; ++d) {
    bool copy = d % 50 == 0;
    // A copy keeps the previous value, and digests, sizes and dates derive from it: disk 50 reuses
    // 49, the value of disk 49, while its number, image and label still differ.
    if (!copy) ++content;
    details::DiskRecord disk;
    disk.number = d;
    disk.image = "box" + std::to_string(d / 1000) + "/disk" + std::to_string(d) + ".img";
    disk.forms = {"FAT image"};
    disk.image_size = 1474560;
    disk.fat_type = "FAT12";
    disk.root_label = "DISK" + std::to_string(d);
    disk.oem_name = "MSDOS5.0";
    disk.bytes_per_sector = 512;
    disk.sectors_per_track = 18;
    disk.heads = 2;
    disk.bytes_per_cluster = 512;
    disk.sectors_count = 2880;
    disk.free_bytes = static_cast<uint64_t>(content % 700) * 1024;
    disk.sectors.md5 = Hex(static_cast<uint64_t>(content) * 7, 32);
    disk.sectors.sha1 = Hex(static_cast<uint64_t>(content) * 7 + 1, 40);
    bool damaged = d % 100 == 7;
    if (damaged) {
      // Drops the whole-disk digests set just above, since not every sector could be read.
      disk.sectors = {};
      for (uint64_t s : {40u, 41u, 700u, 1500u, 2879u}) {
        details::SectorFault f;
        f.index = s;
        // With 18 sectors a track and 2 heads, a cylinder holds 36 sectors: index 700 is cylinder
        // 19, head 0, sector 17, as sectors count from 1.
        f.cylinder = static_cast<int>(s / 36);
        f.head = static_cast<int>(s / 18 % 2);
        f.sector = static_cast<int>(s % 18) + 1;
        f.reason = "fails its data CRC";
        disk.unreadable.push_back(f);
      }
    }
    std::vector<details::EntryRecord> entries;
    for (int e = 0; e < 16; ++e) {
      details::EntryRecord& r = entries.emplace_back();
      r.disk = d;
      bool folder = e == 0 || e == 8;
      std::string dir = e <= 8 ? "" : "WORK\\";
      r.short_name = folder ? (e == 0 ? "DOCS" : "WORK") : "FILE" + std::to_string(e) + ".TXT";
      // Entries 1 to 7 go in DOCS and 9 to 15 in WORK; the two folders stay in the root.
      r.path = (e > 0 && e < 8 ? "DOCS\\" : dir) + r.short_name;
      r.long_name = folder ? "" : "File number " + std::to_string(e) + ".txt";
      r.long_path = r.path;
      r.kind = folder ? details::EntryKind::kDirectory : details::EntryKind::kFile;
      r.size = folder ? 0 : static_cast<uint64_t>(1000 + (content * 37 + e * 101) % 60000);
      // Years run from 1985 to 2004; with e below 16, month, day and minute stay valid.
      int year = 1985 + static_cast<int>((content + e) % 20);
      char when[32];
      std::snprintf(when, sizeof when, "%04d-%02d-%02dT12:%02d:00", year, 1 + e % 12, 1 + e,
                    e * 3 % 60);
      r.modified = when;
      r.first_cluster = static_cast<uint32_t>(2 + e * 40);
      r.clusters = r.size / 512 + 1;
      if (!folder) {
        // Seeds step by 100 a disk, and the offsets used reach 65 at most, so no two files of
        // different content share a seed.
        r.digests.md5 = Hex(static_cast<uint64_t>(content) * 100 + static_cast<uint64_t>(e), 32);
        r.digests.sha1 =
            Hex(static_cast<uint64_t>(content) * 100 + static_cast<uint64_t>(e) + 50, 40);
      }
      // Sector 700 is among the five bad ones above, so this file loses its digests too.
      if (damaged && e == 3) {
        r.unreadable = "its data cannot be read: sector 700 fails its data CRC";
        r.unreadable_sectors = {700};
        r.digests = {};
      }
    }
    disk.all_entries = static_cast<long>(entries.size());
    disk.catalogue_entries = disk.all_entries;
    if (writer.Disk(disk, entries) != 0) {
      std::fprintf(stderr, "%s\n", writer.Why().c_str());
      return 1;
    }
  }
  return writer.End() == 0 ? 0 : 1;
}
