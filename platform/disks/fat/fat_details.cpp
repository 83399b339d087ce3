#include "disks/fat/fat_details.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "base/little_endian.h"
#include "base/numbers.h"
#include "drives/cp437.h"

namespace platform {
namespace {

constexpr uint64_t kSector = 512;
// The sectors read at once by the pass over the whole disk.
constexpr size_t kSectorsAtOnce = 128;
// A file's data read at once.
constexpr size_t kDataAtOnce = 256 * 1024;
constexpr size_t kMostSlots = 65536;

void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Code page 437 bytes in UTF-8, the blanks at their end left out.
std::string Cp437Text(const uint8_t* bytes, size_t n) {
  while (n > 0 && bytes[n - 1] == ' ') --n;
  std::string out;
  for (size_t i = 0; i < n; ++i) AppendGlyphUtf8(bytes[i], out);
  return out;
}

// The short name of the 11 name bytes as stored: "NAME.EXT" ("NAME"
// without an extension; a volume label whole).
std::string ShortNameText(const uint8_t* raw, bool label, bool deleted) {
  uint8_t name[11];
  std::memcpy(name, raw, 11);
  if (name[0] == 0x05) name[0] = 0xE5;
  if (deleted) name[0] = '_';
  if (label) return Cp437Text(name, 11);
  std::string text = Cp437Text(name, 8);
  std::string extension = Cp437Text(name + 8, 3);
  if (!extension.empty()) text += "." + extension;
  return text;
}

// A short name ("README.TXT") as Windows NT shows it: its name, its
// extension or both in lower case where byte 12 of its entry says so (0x08
// the name, 0x10 the extension), the letters of code page 437 with them.
std::string CaseShown(const std::string& short_name, uint8_t case_bits) {
  if ((case_bits & 0x18) == 0) return short_name;
  std::string shown = short_name;
  size_t dot = shown.find('.');
  if (dot == std::string::npos) dot = shown.size();
  for (size_t i = 0; i < shown.size(); ++i) {
    if ((case_bits & (i < dot ? 0x08 : 0x10)) == 0) continue;
    uint8_t c = static_cast<uint8_t>(shown[i]);
    if (c >= 'A' && c <= 'Z') {
      shown[i] = static_cast<char>(c + 32);
    } else if (i + 1 < shown.size() && (c == 0xC3 || c == 0xCE)) {
      // UTF-8 of the capitals past ASCII: C, U, E, A, O, N with their marks
      // and AE (U+00C0-U+00DE), the Greek capitals (U+0391-U+03A9).
      uint8_t next = static_cast<uint8_t>(shown[i + 1]);
      if (c == 0xC3 && next >= 0x80 && next <= 0x9E && next != 0x97) {
        shown[i + 1] = static_cast<char>(next + 0x20);
      } else if (c == 0xCE && next >= 0x91 && next <= 0x9F) {
        shown[i + 1] = static_cast<char>(next + 0x20);
      } else if (c == 0xCE && next >= 0xA0 && next <= 0xA9 && next != 0xA2) {
        shown[i] = static_cast<char>(0xCF);
        shown[i + 1] = static_cast<char>(next - 0x20);
      }
      ++i;
    }
  }
  return shown;
}

// The whole piece of the disk's sectors from `first` that `sectors` holds.
bool Overlaps(const std::vector<uint64_t>& sorted, uint64_t first, uint64_t count,
              std::vector<uint64_t>& inside) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), first);
  bool any = false;
  for (; it != sorted.end() && *it < first + count; ++it) {
    inside.push_back(*it);
    any = true;
  }
  return any;
}

class Walk {
 public:
  Walk(const FatLayout& l, const DetailsRequest& request, DetailsVisitor& visitor,
       VolumeFacts& facts, std::vector<UnreadSector>& unreadable)
      : l_(l), request_(request), visitor_(visitor), facts_(facts), unreadable_(unreadable) {}

  void Run() {
    unreadable_.clear();
    ReadBootFacts();
    if (request_.sectors) ReadEverySector();
    std::string why;
    std::vector<uint8_t> root;
    std::vector<uint64_t> root_sectors;
    uint32_t first = l_.fat_bits == 32 ? l_.root_cluster : 0;
    ReadDirectory(first, root, why, root_sectors);
    facts_.root_unreadable = why;
    Entries(root, "", "", 1, true);
  }

 private:
  // Where a read fails with 72: the sector, placed by the parameter
  // block's layout where the disk did not place it, kept once.
  UnreadSector TakeFault() {
    UnreadSector sector;
    if (!l_.bytes->TakeFailedSector(sector)) return sector;
    uint64_t spt = l_.g->sectors_per_track, heads = l_.g->heads;
    if (!sector.placed() && l_.g->bytes_per_sector == 512 && spt > 0 && spt <= 255 && heads > 0 &&
        heads <= 255 && sector.index / spt / heads <= 0xFFFF) {
      sector.cylinder = static_cast<int>(sector.index / spt / heads);
      sector.head = static_cast<int>(sector.index / spt % heads);
      sector.number = static_cast<int>(sector.index % spt) + 1;
    }
    if (seen_.insert(sector.index).second) {
      unreadable_.push_back(sector);
      auto at = std::lower_bound(faults_.begin(), faults_.end(), sector.index);
      faults_.insert(at, sector.index);
    }
    return sector;
  }

  // Reads `n` bytes at `offset` of the volume; with 72, `why` says which
  // sector and why.
  int Read(uint64_t offset, void* buffer, size_t n, std::string& why) {
    int e = l_.bytes->ReadAt(l_.base + offset, buffer, n, &why);
    if (e == 72) {
      UnreadSector sector = TakeFault();
      if (sector.placed()) why = sector.Sentence();
    }
    return e;
  }

  void ReadBootFacts() {
    const BootParameters& g = *l_.g;
    facts_.fat_type = "FAT" + std::to_string(l_.fat_bits);
    facts_.bytes_per_sector = g.bytes_per_sector;
    facts_.sectors_per_track = g.sectors_per_track;
    facts_.heads = g.heads;
    facts_.bytes_per_cluster = l_.cluster_bytes;
    facts_.sectors = g.total_sectors;
    facts_.free_bytes = l_.free_bytes;
    uint8_t boot[512];
    std::string why;
    if (l_.bytes->ReadAt(l_.base, boot, sizeof boot, &why) != 0) {
      UnreadSector dropped;
      l_.bytes->TakeFailedSector(dropped);
      return;
    }
    BootParameters p;
    if (!ReadBootParameters(boot, p)) return;  // an early floppy: no parameter block
    facts_.oem_name = Cp437Text(boot + 3, 8);
    // The extended parameter block: after the 16-bit one, or after FAT32's
    // (whose 16-bit FAT size is 0).
    size_t at = Le16(boot + 22) == 0 ? 64 : 36;
    uint8_t signature = boot[at + 2];
    if (signature == 0x28 || signature == 0x29) facts_.serial = Le32(boot + at + 3);
    if (signature == 0x29) facts_.boot_label = Cp437Text(boot + at + 7, 11);
  }

  // Every sector of the disk in order, for their digest; each that cannot
  // be read is kept.
  void ReadEverySector() {
    uint64_t size = l_.bytes->Size();
    std::vector<uint8_t> piece(kSectorsAtOnce * kSector);
    bool broken = false;
    for (uint64_t at = 0; at < size;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), size - at));
      std::string why;
      if (l_.bytes->ReadAt(at, piece.data(), n, &why) == 0) {
        if (!broken) visitor_.Sectors(piece.data(), n);
        at += n;
        continue;
      }
      UnreadSector dropped;
      l_.bytes->TakeFailedSector(dropped);
      // A sector at a time through the piece that failed.
      for (size_t off = 0; off < n; off += kSector) {
        size_t one = std::min<size_t>(kSector, n - off);
        if (l_.bytes->ReadAt(at + off, piece.data(), one, &why) == 0) {
          if (!broken) visitor_.Sectors(piece.data(), one);
          continue;
        }
        if (!broken) visitor_.SectorsBroken();
        broken = true;
        TakeFault();
      }
      at += n;
    }
  }

  uint32_t FatEntry(uint32_t c) const {
    if (l_.fat_bits == 12) {
      size_t off = c + c / 2;
      uint16_t v = Le16(&l_.fat[off]);
      return (c & 1) ? v >> 4 : v & 0x0FFF;
    }
    if (l_.fat_bits == 16) return Le16(&l_.fat[size_t{c} * 2]);
    return Le32(&l_.fat[size_t{c} * 4]) & 0x0FFFFFFF;
  }
  bool Valid(uint32_t c) const { return c >= 2 && c < l_.clusters + 2; }
  uint32_t EndMark() const {
    return l_.fat_bits == 12 ? 0xFF8u : l_.fat_bits == 16 ? 0xFFF8u : 0x0FFFFFF8u;
  }
  uint32_t BadMark() const { return EndMark() - 1; }
  uint64_t ClusterOffset(uint32_t c) const {
    return l_.data_offset + uint64_t{c - 2} * l_.cluster_bytes;
  }

  // The clusters of the chain from `first`, and why it breaks off where it
  // does (empty where it ends as a chain should).
  std::string Chain(uint32_t first, std::vector<uint32_t>& chain) {
    chain.clear();
    if (!Valid(first)) return "its first cluster " + Thousands(first) + " is not on the disk";
    if (l_.fat == nullptr) return l_.fat_why;
    for (uint32_t c = first;;) {
      chain.push_back(c);
      if (chain.size() > l_.chain_limit) {
        return "its chain loops or is longer than the disk, past cluster " + Thousands(c);
      }
      uint32_t v = FatEntry(c);
      if (v >= EndMark()) return "";
      if (v == 0) {
        return "the FAT entry of cluster " + Thousands(c) + " is free, where its chain goes on";
      }
      if (v == BadMark()) return "its chain reaches cluster " + Thousands(c) + ", marked bad";
      if (!Valid(v)) {
        return "the FAT entry of cluster " + Thousands(c) + " leads to cluster " + Thousands(v) +
               ", which is not on the disk";
      }
      c = v;
    }
  }

  // The sectors of the disk that the clusters lie on, that cannot be read.
  void SectorsInside(const std::vector<uint32_t>& chain, std::vector<uint64_t>& inside) const {
    if (faults_.empty()) return;
    uint64_t per_cluster = l_.cluster_bytes / kSector;
    for (uint32_t c : chain) {
      Overlaps(faults_, (l_.base + ClusterOffset(c)) / kSector, per_cluster, inside);
    }
  }

  // A directory's bytes: the fixed root (`first` 0 on FAT12/16) or a
  // chain. Reads to the end of its clusters, or to the sector that cannot
  // be read (`why`), whose bytes are left out.
  void ReadDirectory(uint32_t first, std::vector<uint8_t>& bytes, std::string& why,
                     std::vector<uint64_t>& inside) {
    bytes.clear();
    if (first == 0 && l_.fat_bits != 32) {
      Overlaps(faults_, (l_.base + l_.root_offset) / kSector, l_.root_bytes / kSector, inside);
      ReadRun(l_.root_offset, l_.root_bytes, bytes, why);
      return;
    }
    std::vector<uint32_t> chain;
    std::string broken = Chain(first, chain);
    SectorsInside(chain, inside);
    for (uint32_t c : chain) {
      if (!directory_clusters_.insert(c).second) {
        why = "its chain loops or runs into another directory at cluster " + Thousands(c);
        return;
      }
      if (!ReadRun(ClusterOffset(c), l_.cluster_bytes, bytes, why)) return;
      if (bytes.size() / 32 > kMostSlots) {
        why = "it holds more than 65,536 entries";
        return;
      }
    }
    if (why.empty()) why = broken;
  }

  // Appends `n` bytes at `offset`, a sector at a time past one that fails.
  bool ReadRun(uint64_t offset, uint64_t n, std::vector<uint8_t>& out, std::string& why) {
    size_t start = out.size();
    out.resize(start + n);
    std::string ignored;
    if (l_.bytes->ReadAt(l_.base + offset, out.data() + start, n, &ignored) == 0) return true;
    UnreadSector dropped;
    l_.bytes->TakeFailedSector(dropped);
    for (uint64_t at = 0; at < n; at += kSector) {
      size_t one = static_cast<size_t>(std::min<uint64_t>(kSector, n - at));
      if (Read(offset + at, out.data() + start + at, one, why) != 0) {
        out.resize(start + at);
        return false;
      }
    }
    return true;
  }

  static std::string Times(const uint8_t* d, int which) {
    switch (which) {
      case 0:
        return FatDateTime(Le16(d + 24), Le16(d + 22));
      case 1:
        return FatDateTime(Le16(d + 16), Le16(d + 14), d[13] / 100);
      default:
        return FatDateTime(Le16(d + 18), -1);
    }
  }

  // The entries of a directory's bytes, each handed over, and the
  // directories among them walked in their turn.
  void Entries(const std::vector<uint8_t>& bytes, const std::string& path,
               const std::string& long_path, int depth, bool root) {
    std::vector<const uint8_t*> long_slots;
    for (size_t off = 0; off + 32 <= bytes.size(); off += 32) {
      const uint8_t* d = bytes.data() + off;
      if (d[0] == 0x00) return;  // the end mark
      bool deleted = d[0] == 0xE5;
      if ((d[11] & 0x3F) == 0x0F) {
        if (deleted) {
          long_slots.clear();
        } else {
          long_slots.push_back(d);
        }
        continue;
      }
      if (!root && off < 64 && d[0] == '.') {  // "." and ".."
        long_slots.clear();
        continue;
      }
      EntryFacts e;
      e.depth = depth;
      e.attributes = d[11];
      e.deleted = deleted;
      e.volume_label = (d[11] & 0x08) != 0;
      e.directory = !e.volume_label && (d[11] & 0x10) != 0;
      e.short_name = ShortNameText(d, e.volume_label, deleted);
      if (!deleted && !e.volume_label) e.long_name = VfatLongName(long_slots, d);
      long_slots.clear();
      if (e.volume_label && root && !deleted && facts_.root_label.empty()) {
        facts_.root_label = e.short_name;
      }
      e.path = path.empty() ? e.short_name : path + "\\" + e.short_name;
      // Where there is no long name, the short one as Windows shows it.
      const std::string shown = e.long_name.empty() ? CaseShown(e.short_name, d[12]) : e.long_name;
      e.long_path = long_path.empty() ? shown : long_path + "\\" + shown;
      e.size = Le32(d + 28);
      e.modified = Times(d, 0);
      e.created = Times(d, 1);
      e.accessed = Times(d, 2);
      e.first_cluster = Le16(d + 26) | (l_.fat_bits == 32 ? uint32_t{Le16(d + 20)} << 16 : 0);
      if (deleted || e.volume_label) {
        visitor_.Entry(e);
        continue;
      }
      if (e.directory) {
        Directory(e);
      } else {
        File(e);
      }
    }
  }

  void Directory(EntryFacts& e) {
    std::vector<uint8_t> bytes;
    uint32_t first = e.first_cluster;
    bool root_again = first == 0 || (l_.fat_bits == 32 && first == l_.root_cluster);
    if (root_again) {
      e.chain_matches = false;
      e.chain_problem = "it starts at the root's cluster " + Thousands(first);
      e.unreadable = "it is the root again, which is not read twice";
      visitor_.Entry(e);
      return;
    }
    std::vector<uint32_t> chain;
    std::string broken = Chain(first, chain);
    e.clusters = chain.size();
    e.chain_matches = broken.empty();
    e.chain_problem = broken;
    if (e.depth >= kDeepestDetails) {
      SectorsInside(chain, e.unreadable_sectors);
      e.unreadable =
          "it lies " + std::to_string(e.depth) + " levels deep, where entries are not read";
      visitor_.Entry(e);
      return;
    }
    if (directory_clusters_.count(first) != 0) {
      e.unreadable = "cross-linked directories: it starts at cluster " + Thousands(first) +
                     ", where another directory lies";
      visitor_.Entry(e);
      return;
    }
    std::string why;
    ReadDirectory(first, bytes, why, e.unreadable_sectors);
    e.unreadable = why;
    visitor_.Entry(e);
    Entries(bytes, e.path, e.long_path, e.depth + 1, false);
  }

  void File(EntryFacts& e) {
    std::vector<uint32_t> chain;
    uint64_t needed = (e.size + l_.cluster_bytes - 1) / l_.cluster_bytes;
    std::string broken;
    if (e.first_cluster == 0) {
      if (e.size > 0) broken = "it has a size but no first cluster";
    } else {
      broken = Chain(e.first_cluster, chain);
    }
    e.clusters = chain.size();
    auto clusters = [](uint64_t n) { return Thousands(n) + (n == 1 ? " cluster" : " clusters"); };
    if (broken.empty() && chain.size() < needed) {
      broken = "its chain ends after " + clusters(chain.size()) + ", where its size needs " +
               Thousands(needed);
    } else if (broken.empty() && chain.size() > needed) {
      broken = "its chain runs on for " + clusters(chain.size()) + ", where its size needs " +
               Thousands(needed);
    }
    e.chain_matches = broken.empty();
    e.chain_problem = broken;
    SectorsInside(chain, e.unreadable_sectors);
    if (request_.data) ReadData(e, chain);
    visitor_.Entry(e);
  }

  // The file's data along its chain, contiguous clusters read at once.
  void ReadData(EntryFacts& e, const std::vector<uint32_t>& chain) {
    visitor_.DataStart();
    if (!e.chain_matches && chain.size() * uint64_t{l_.cluster_bytes} < e.size) {
      e.unreadable = e.chain_problem;
      return;
    }
    if (data_.size() < kDataAtOnce) data_.resize(std::max<size_t>(kDataAtOnce, l_.cluster_bytes));
    uint64_t left = e.size;
    size_t per_read = std::max<size_t>(1, data_.size() / l_.cluster_bytes);
    for (size_t i = 0; i < chain.size() && left > 0;) {
      size_t run = 1;
      while (i + run < chain.size() && run < per_read && chain[i + run] == chain[i] + run) ++run;
      uint64_t n = std::min<uint64_t>(left, uint64_t{run} * l_.cluster_bytes);
      std::string why;
      if (Read(ClusterOffset(chain[i]), data_.data(), static_cast<size_t>(n), why) != 0) {
        e.unreadable = why.empty() ? "its data cannot be read" : why;
        return;
      }
      visitor_.Data(data_.data(), static_cast<size_t>(n));
      left -= n;
      i += run;
    }
  }

  const FatLayout& l_;
  const DetailsRequest& request_;
  DetailsVisitor& visitor_;
  VolumeFacts& facts_;
  std::vector<UnreadSector>& unreadable_;
  std::unordered_set<uint64_t> seen_;
  std::vector<uint64_t> faults_;  // the indexes of unreadable_, in order
  std::unordered_set<uint32_t> directory_clusters_;
  std::vector<uint8_t> data_;
};

}  // namespace

std::string FatDateTime(uint16_t date, int time, int extra_seconds) {
  if (date == 0) return "";
  // Digits written in place: a disk's entries each have three of these.
  auto put = [](char* at, int value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
  };
  char text[19];
  put(text, 1980 + (date >> 9), 4);
  text[4] = '-';
  put(text + 5, (date >> 5) & 15, 2);
  text[7] = '-';
  put(text + 8, date & 31, 2);
  if (time < 0) return std::string(text, 10);
  text[10] = 'T';
  put(text + 11, time >> 11, 2);
  text[13] = ':';
  put(text + 14, (time >> 5) & 63, 2);
  text[16] = ':';
  put(text + 17, (time & 31) * 2 + extra_seconds, 2);
  return std::string(text, 19);
}

std::string VfatLongName(const std::vector<const uint8_t*>& slots, const uint8_t* short_name) {
  if (slots.empty() || slots.size() > 20) return "";
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i)
    sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + short_name[i]);
  // The slots stand last piece first: the first holds 0x40 with the count,
  // each after it one less, down to 1.
  size_t count = slots.size();
  for (size_t i = 0; i < count; ++i) {
    uint8_t order = slots[i][0];
    uint8_t want = static_cast<uint8_t>(count - i) | (i == 0 ? 0x40 : 0);
    if (order != want || slots[i][13] != sum) return "";
  }
  std::u16string units;
  static constexpr int kPlaces[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  bool ended = false;
  for (size_t i = count; i-- > 0;) {
    for (int place : kPlaces) {
      char16_t u = static_cast<char16_t>(Le16(slots[i] + place));
      if (ended) continue;
      if (u == 0) {
        ended = true;
        continue;
      }
      units += u;
    }
  }
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;  // half a pair
    }
    AppendUtf8(c, out);
  }
  return out;
}

void WalkFatDetails(const FatLayout& layout, const DetailsRequest& request, DetailsVisitor& visitor,
                    VolumeFacts& facts, std::vector<UnreadSector>& unreadable) {
  Walk(layout, request, visitor, facts, unreadable).Run();
}

}  // namespace platform
