// A FAT12, FAT16 or FAT32 file system in a disk image or on a block device,
// read only: a bare volume, the first FAT partition of an MBR disk, or an
// early floppy whose boot sector holds no BIOS parameter block. Every read is
// checked against the image, so a damaged image is error 72, never a read
// outside it, a crash or a loop.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/little_endian.h"
#include "base/numbers.h"
#include "disks/bytes/disk_bytes.h"
#include "disks/fat/boot_sector.h"
#include "disks/fat/fat_details.h"
#include "disks/fat/partitions.h"
#include "drives/short_names.h"
#include "platform/disks.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace platform {
namespace {

// A volume's geometry is its boot sector's parameter block as it stands.
using Geometry = BootParameters;

// The layouts of the standard PC floppies, for disks without a parameter block.
struct Floppy {
  uint64_t bytes;
  uint8_t media;
  uint32_t sectors_per_cluster, fat_sectors, root_entries;
};
constexpr Floppy kFloppies[] = {
    {163840, 0xFE, 1, 1, 64},   {184320, 0xFC, 1, 2, 64},   {327680, 0xFF, 2, 1, 112},
    {368640, 0xFD, 2, 2, 112},  {737280, 0xF9, 2, 3, 112},  {1228800, 0xF9, 1, 7, 224},
    {1474560, 0xF0, 1, 9, 224}, {2949120, 0xF0, 2, 9, 240},
};

// The bytes DOS does not allow in a file name: the codes below 32 and
// " * + , / : ; < = > ? [ \\ ] | (a dot is looked at by its place).
constexpr std::array<bool, 256> kNotInName = [] {
  std::array<bool, 256> no{};
  for (int c = 0; c < 32; ++c) no[static_cast<size_t>(c)] = true;
  for (char c : std::string_view("\"*+,/:;<=>?[\\]|")) no[static_cast<uint8_t>(c)] = true;
  return no;
}();

// Room for bytes read from the disk, kept from read to read and not zeroed
// first: the read fills what is used of it.
class ReadRoom {
 public:
  uint8_t* Take(size_t n) {
    if (n > capacity_) {
      bytes_ = std::make_unique_for_overwrite<uint8_t[]>(n);
      capacity_ = n;
    }
    size_ = n;
    return bytes_.get();
  }
  size_t size() const { return size_; }
  const uint8_t& operator[](size_t i) const { return bytes_[i]; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t capacity_ = 0, size_ = 0;
};

class FatVolume;

class ImageInputFile final : public InputFile {
 public:
  ImageInputFile(FatVolume& volume, uint32_t first_cluster, uint32_t size, uint64_t id)
      : volume_(volume), cluster_(first_cluster), size_(size), id_(id) {}
  long Read(uint8_t* buffer, size_t n) override;
  FileIdentity Identity() const override { return {~uint64_t{0}, id_}; }

 private:
  FatVolume& volume_;
  uint32_t cluster_;
  uint32_t size_;
  uint64_t id_;
  uint64_t position_ = 0;
  uint64_t steps_ = 0;
};

class FatVolume final : public Volume {
 public:
  FatVolume(std::unique_ptr<DiskBytes> bytes, uint64_t base, uint64_t size, const Geometry& g)
      : bytes_(std::move(bytes)), base_(base), size_(size), g_(g) {}

  // Checks the layout and loads the first FAT; `why` says what does not fit.
  // A FAT that cannot be read fails only where it is needed.
  int Load(std::string& why) {
    auto fail = [&](const char* what) {
      why = what;
      return kDiskMedia;
    };
    UnreadSector before;  // a read failed while the volume was looked for
    bytes_->TakeFailedSector(before);
    uint64_t bps = g_.bytes_per_sector;
    uint64_t root_sectors = (uint64_t{g_.root_entries} * 32 + bps - 1) / bps;
    uint64_t fat_start = g_.reserved;
    uint64_t root_start = fat_start + uint64_t{g_.fats} * g_.fat_sectors;
    uint64_t data_start = root_start + root_sectors;
    if (data_start >= g_.total_sectors) return fail("its FATs and root fill the whole volume");
    uint64_t clusters = (g_.total_sectors - data_start) / g_.sectors_per_cluster;
    if (clusters == 0) return fail("its volume has no room for a cluster");
    fat_bits_ = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    if (fat_bits_ == 32 && (g_.root_entries != 0 || g_.root_cluster < 2)) {
      return fail("it is a FAT32 volume without a root cluster");
    }
    if (fat_bits_ != 32 && g_.root_entries == 0) return fail("its root has no entries");
    // A FAT that covers fewer clusters than the area holds limits them.
    uint64_t covered = uint64_t{g_.fat_sectors} * bps * 8 / fat_bits_;
    if (covered < 3) return fail("its FAT covers no cluster");
    clusters_ = static_cast<uint32_t>(std::min<uint64_t>(clusters, covered - 2));
    if (clusters_ > 0x0FFFFFF5) clusters_ = 0x0FFFFFF5;
    cluster_bytes_ = g_.sectors_per_cluster * g_.bytes_per_sector;
    root_offset_ = root_start * bps;
    root_bytes_ = root_sectors * bps;
    data_offset_ = data_start * bps;
    // No chain is longer than the clusters that really lie inside the image:
    // a longer one runs in a loop, whatever the parameter block claims.
    uint64_t in_image = size_ > data_offset_ ? (size_ - data_offset_) / cluster_bytes_ : 0;
    chain_limit_ = static_cast<uint32_t>(std::min<uint64_t>(clusters_, in_image));
    size_t fat_bytes = ((static_cast<size_t>(clusters_) + 2) * fat_bits_ + 7) / 8;
    // A FAT that does not lie inside the volume is never loaded.
    if (fat_start * bps > size_ || fat_bytes > size_ - fat_start * bps) {
      return fail("its FAT does not lie inside the volume");
    }
    fat_error_ = ReadAt(fat_start * bps, fat_.Take(fat_bytes), fat_bytes);
    if (fat_error_ != kOk) {
      fat_why_ = "its FAT cannot be read: " + why_;
      if (fat_error_ != kDiskMedia) return fat_error_;  // the medium is gone
      return kOk;
    }
    if (!MediaAgrees(fat_[0], g_.media)) {
      why = "its FAT begins with " + Hex(fat_[0]) +
            (g_.media == 0 ? ", which is no media byte"
                           : ", not with its boot sector's media byte " + Hex(g_.media)) +
            " (probably not a DOS disk)";
      return kDiskMedia;
    }
    return kOk;
  }

  // Whether the FAT's first byte fits the parameter block's media byte: the
  // same, or 0xF9 or 0xF7 where the block says 0xF0 (as mdir allows); any
  // media byte where the block gives none (0).
  static bool MediaAgrees(uint8_t fat, uint8_t media) {
    if (media == 0) return fat >= 0xF0;
    return fat == media || (media == 0xF0 && (fat == 0xF9 || fat == 0xF7));
  }
  static std::string Hex(uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
  }

  std::string Why() const override { return why_; }
  std::vector<UnreadSector> UnreadSectors() const override { return unread_; }

  // The details walk reads the bytes on its own: the volume's failures and
  // the sectors it names stay as its own reading left them.
  bool WalkDetails(const DetailsRequest& request, DetailsVisitor& visitor, VolumeFacts& facts,
                   std::vector<UnreadSector>& unreadable) override {
    FatLayout layout;
    layout.bytes = bytes_.get();
    layout.base = base_;
    layout.g = &g_;
    layout.fat_bits = fat_bits_;
    layout.clusters = clusters_;
    layout.cluster_bytes = cluster_bytes_;
    layout.root_offset = root_offset_;
    layout.root_bytes = root_bytes_;
    layout.data_offset = data_offset_;
    layout.root_cluster = fat_bits_ == 32 ? g_.root_cluster : 0;
    layout.chain_limit = chain_limit_;
    if (fat_error_ == kOk) {
      layout.fat = &fat_[0];
      if (!free_counted_) {
        free_clusters_ = CountFreeClusters();
        free_counted_ = true;
      }
      layout.free_bytes = free_clusters_ * cluster_bytes_;
    } else {
      layout.fat_why = fat_why_;
    }
    WalkFatDetails(layout, request, visitor, facts, unreadable);
    return true;
  }

  int OpenInput(const DosPath& path, std::unique_ptr<InputFile>& file) override {
    Directory* dir;
    if (int e = FindDirectory(path, dir)) return e;
    if (path.last.empty() || path.last.find_first_of("*?") != std::string::npos) {
      return kFileNotFound;
    }
    const RawEntry* entry = FindEntry(*dir, ComponentName(path.last), false);
    if (entry == nullptr) return kFileNotFound;
    const RawEntry& found = *entry;
    file = std::make_unique<ImageInputFile>(*this, found.cluster, found.size, ++opened_);
    return kOk;
  }

  int OpenOutput(const DosPath&, bool, const std::vector<FileIdentity>&,
                 std::unique_ptr<OutputFile>&) override {
    return kWriteProtected;
  }

  int Visit(const DosPath& path, uint8_t attributes, const EntryVisitor& visit) override {
    Directory* dir;
    if (int e = FindDirectory(path, dir)) return e;
    SearchFilter filter(path, attributes);
    for (const RawEntry& r : dir->entries) {
      DirEntryView entry{std::string_view(r.name, r.name_length),
                         std::string_view(r.extension, r.extension_length), r.attributes};
      std::string key = filter.needs_key() ? KeyOf(r) : std::string();
      if (filter.Finds(entry.name, entry.extension, entry.attributes, key)) visit(entry);
    }
    return kOk;
  }

  int Delete(const DosPath&, const DirEntry&, const std::vector<FileIdentity>&) override {
    return kWriteProtected;
  }
  int Identify(const DosPath&, FileIdentity&) override { return kFileNotFound; }

  // The volume is never written, so its free space is counted once, at the
  // first listing, for every listing after it.
  int FreeSpace(uint64_t& bytes) override {
    if (fat_error_ != kOk) return FatFailure();
    if (!free_counted_) {
      free_clusters_ = CountFreeClusters();
      free_counted_ = true;
    }
    bytes = free_clusters_ * cluster_bytes_;
    return kOk;
  }

  // Reads `n` bytes at `offset` of the volume; a failure says why.
  int ReadAt(uint64_t offset, void* buffer, size_t n) {
    // The volume ends where its bytes end: they say why a read past that
    // fails (a file cut short says where it ends).
    int e = bytes_->ReadAt(base_ + offset, buffer, n, &why_);
    if (e == kDiskMedia) NoteUnread();
    return e;
  }
  // The same, where a failure only tells that some sector of them cannot
  // be read: its sector is neither kept nor said.
  int QuietRead(uint64_t offset, void* buffer, size_t n) {
    int e = bytes_->ReadAt(base_ + offset, buffer, n, nullptr);
    UnreadSector dropped;
    if (e == kDiskMedia) bytes_->TakeFailedSector(dropped);
    return e;
  }
  // The bytes from `offset` of the volume to the end of its track by the
  // parameter block's layout, no more than `most` (all of them where the
  // block gives no layout).
  uint64_t ToTrackEnd(uint64_t offset, uint64_t most) const {
    uint64_t bps = g_.bytes_per_sector, spt = g_.sectors_per_track;
    if (spt == 0) return most;
    uint64_t left = spt - (base_ + offset) / bps % spt;
    return std::min(most, left * bps);
  }
  // Damage found in the file system's own structures, with why.
  int Damaged(std::string why) {
    why_ = std::move(why);
    return kDiskMedia;
  }
  int FatFailure() {
    why_ = fat_why_;
    return fat_error_;
  }

  uint32_t FatEntry(uint32_t c) const {
    if (fat_bits_ == 12) {
      size_t off = c + c / 2;
      uint16_t v = Le16(&fat_[off]);
      return (c & 1) ? v >> 4 : v & 0x0FFF;
    }
    if (fat_bits_ == 16) return Le16(&fat_[size_t{c} * 2]);
    return Le32(&fat_[size_t{c} * 4]) & 0x0FFFFFFF;
  }

  // The clusters whose FAT entry is 0, counted straight from the table's
  // bytes (a FAT12 pair of entries fills three of them).
  uint64_t CountFreeClusters() const {
    uint64_t free = 0;
    uint32_t c = 2, end = clusters_ + 2;
    // Whether `n` bytes from `p` are all zero, eight at a time.
    auto zero = [](const uint8_t* p, size_t n) {
      uint64_t any = 0;
      for (size_t i = 0; i < n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        any |= word;
      }
      return any == 0;
    };
    if (fat_bits_ == 12) {
      auto pair = [&](uint32_t at) {  // the two entries from `at` (even)
        const uint8_t* p = &fat_[at + at / 2];
        return (p[0] == 0 && (p[1] & 0x0F) == 0) + ((p[1] & 0xF0) == 0 && p[2] == 0);
      };
      for (; c % 2 != 0 && c < end; ++c) free += FatEntry(c) == 0;
      // Most of a floppy's table is free: 16 entries (24 bytes) at a time.
      for (; c + 16 <= end; c += 16) {
        if (zero(&fat_[c + c / 2], 24)) {
          free += 16;
        } else {
          for (uint32_t k = 0; k < 16; k += 2) free += pair(c + k);
        }
      }
      for (; c + 1 < end; c += 2) free += pair(c);
      for (; c < end; ++c) free += FatEntry(c) == 0;
    } else if (fat_bits_ == 16) {
      auto entry_free = [&](uint32_t at) { return Le16(&fat_[size_t{at} * 2]) == 0; };
      for (; c % 8 != 0 && c < end; ++c) free += entry_free(c);
      for (; c + 8 <= end; c += 8) {
        if (zero(&fat_[size_t{c} * 2], 16)) {
          free += 8;
        } else {
          for (uint32_t k = 0; k < 8; ++k) free += entry_free(c + k);
        }
      }
      for (; c < end; ++c) free += entry_free(c);
    } else {
      for (; c < end; ++c) free += FatEntry(c) == 0;
    }
    return free;
  }

  // Keeps the sector a read failed at, once. Where the disk did not name
  // its place, the parameter block's layout does, and why_ says it too.
  void NoteUnread() {
    UnreadSector sector;
    if (!bytes_->TakeFailedSector(sector)) return;
    uint64_t spt = g_.sectors_per_track, heads = g_.heads;
    if (!sector.placed() && g_.bytes_per_sector == 512 && spt > 0 && spt <= 255 && heads > 0 &&
        heads <= 255 && sector.index / spt / heads <= 0xFFFF) {
      sector.cylinder = static_cast<int>(sector.index / spt / heads);
      sector.head = static_cast<int>(sector.index / spt % heads);
      sector.number = static_cast<int>(sector.index % spt) + 1;
      why_ = sector.Sentence();
    }
    if (unread_seen_.insert(sector.index).second) unread_.push_back(std::move(sector));
  }

  bool ValidCluster(uint32_t c) const { return c >= 2 && c < clusters_ + 2; }
  bool EndOfChain(uint32_t v) const {
    return v >= (fat_bits_ == 12 ? 0xFF8u : fat_bits_ == 16 ? 0xFFF8u : 0x0FFFFFF8u);
  }
  // The cluster after `c`: 0 at the end of the chain, or an error.
  int Next(uint32_t c, uint32_t& next) {
    if (fat_error_ != kOk) return FatFailure();
    uint32_t v = FatEntry(c);
    if (EndOfChain(v)) {
      next = 0;
      return kOk;
    }
    if (!ValidCluster(v)) {
      return Damaged("the FAT entry of cluster " + Thousands(c) + " leads to cluster " +
                     Thousands(v) + ", which is not on the disk");
    }
    next = v;
    return kOk;
  }
  uint64_t ClusterOffset(uint32_t c) const {
    return data_offset_ + uint64_t{c - 2} * cluster_bytes_;
  }
  uint32_t cluster_bytes() const { return cluster_bytes_; }
  uint32_t chain_limit() const { return chain_limit_; }

 private:
  // An entry as its 11 name bytes give it (blanks at the end of the name
  // and of the extension not counted), kept small: a directory may hold
  // 65,536 of them.
  struct RawEntry {
    char name[8];
    char extension[3];
    uint8_t name_length = 0, extension_length = 0;
    uint8_t attributes = 0;
    uint32_t cluster = 0;
    uint32_t size = 0;
    std::string Name() const { return std::string(name, name_length); }
    std::string Extension() const { return std::string(extension, extension_length); }
  };
  // A directory, read once (the volume never changes): its entries in their
  // order on the disk up to the end mark, free and long-name entries passed
  // over, and the first directory and the first file of each name.
  struct Directory {
    int error = kOk;
    std::vector<RawEntry> entries;
    // For lookups by name in a large directory looked in often (see
    // FindEntry): a hash table of the first directory and the first file of
    // each name; a listing of every name needs none.
    unsigned looks = 0;
    bool indexed = false;
    // Open addressing: a slot holds the hash of an entry's key (with its
    // kind folded in) and the entry's place plus one; 0 is an empty slot.
    std::vector<std::pair<uint64_t, uint32_t>> slots;
  };

  // The name of an entry as a path component finds it: "NAME.EXT" in upper
  // case, as ComponentName gives it, handed to `use`. The usual name, one
  // without a dot, is laid out in place without ComponentName's steps.
  template <class Use>
  static auto WithKey(const RawEntry& r, Use use) {
    char key[12];
    if (std::memchr(r.name, '.', r.name_length) == nullptr) {
      return use(
          std::string_view(key, LayOutKey(std::string_view(r.name, r.name_length),
                                          std::string_view(r.extension, r.extension_length), key)));
    }
    return use(std::string_view(ComponentName(FullName(r.Name(), r.Extension()))));
  }
  static std::string KeyOf(const RawEntry& r) {
    return WithKey(r, [](std::string_view key) { return std::string(key); });
  }

  // The first directory (or file) of the name `wanted`.
  static const RawEntry* FindEntry(Directory& dir, const std::string& wanted, bool directory) {
    // A directory is looked through while it is small or has been looked in
    // only a few times (a cataloguer's few subdirectories); indexed after.
    constexpr size_t kLookedThrough = 64;
    constexpr unsigned kLooksBeforeIndex = 16;
    if (dir.entries.size() <= kLookedThrough || dir.looks++ < kLooksBeforeIndex) {
      for (const RawEntry& r : dir.entries) {
        if (r.attributes & attribute::kVolume) continue;
        if (IsDirectory(r) == directory && HasKey(r, wanted)) return &r;
      }
      return nullptr;
    }
    Index(dir);
    uint64_t hash = KindHash(HashOf(wanted), directory);
    size_t mask = dir.slots.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      auto [h, place] = dir.slots[at];
      if (place == 0) return nullptr;
      const RawEntry& r = dir.entries[place - 1];
      if (h == hash && IsDirectory(r) == directory && HasKey(r, wanted)) return &r;
    }
  }

  static bool IsDirectory(const RawEntry& r) { return (r.attributes & attribute::kDirectory) != 0; }
  // A key's hash with the kind of entry folded in: a directory and a file
  // of one name are found apart.
  static uint64_t KindHash(uint64_t hash, bool directory) {
    return directory ? hash ^ 0x9E3779B97F4A7C15ull : hash;
  }

  // FNV-1a over the bytes of a key.
  static uint64_t HashOf(std::string_view key) {
    uint64_t h = 14695981039346656037ull;
    for (char c : key) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    return h;
  }
  static uint64_t KeyHashOf(const RawEntry& r) { return WithKey(r, HashOf); }
  // Whether the entry's key is `wanted`.
  static bool HasKey(const RawEntry& r, std::string_view wanted) {
    return WithKey(r, [wanted](std::string_view key) { return key == wanted; });
  }

  // Makes the hash table of a large directory's names: each name's first
  // directory and first file, in the order of their places.
  static void Index(Directory& dir) {
    if (dir.indexed) return;
    dir.indexed = true;
    size_t size = 16;
    while (size < 2 * dir.entries.size()) size *= 2;
    dir.slots.assign(size, {0, 0});
    size_t mask = size - 1;
    for (size_t i = 0; i < dir.entries.size(); ++i) {
      const RawEntry& r = dir.entries[i];
      if (r.attributes & attribute::kVolume) continue;
      uint64_t hash = KindHash(KeyHashOf(r), IsDirectory(r));
      for (size_t at = hash & mask;; at = (at + 1) & mask) {
        auto& [h, place] = dir.slots[at];
        if (place == 0) {
          h = hash;
          place = static_cast<uint32_t>(i + 1);
          break;
        }
        const RawEntry& other = dir.entries[place - 1];
        if (h == hash && IsDirectory(other) == IsDirectory(r) && SameKey(other, r)) break;
      }
    }
  }
  // Whether two entries have one key.
  static bool SameKey(const RawEntry& a, const RawEntry& b) {
    return WithKey(b, [&a](std::string_view key) { return HasKey(a, key); });
  }

  // The FAT limit of a directory: 65,536 entries.
  static constexpr size_t kMostSlots = 65536;

  // The directory whose chain starts at `first` (0: the fixed root of
  // FAT12/16), read at its first use.
  int ReadDirectory(uint32_t first, Directory*& dir) {
    auto [it, fresh] = directories_.try_emplace(first);
    if (fresh) it->second.error = LoadDirectory(first, it->second);
    dir = &it->second;
    return dir->error;
  }

  int LoadDirectory(uint32_t first, Directory& dir) {
    bool fixed_root = first == 0;
    bool root = first == (fat_bits_ == 32 ? g_.root_cluster : 0);
    const uint32_t bps = g_.bytes_per_sector;
    uint32_t cluster = first;
    size_t slots = 0;
    for (uint32_t steps = 0;; ++steps) {
      uint64_t offset = root_offset_, bytes = root_bytes_;
      if (!fixed_root) {
        // A cluster of another directory's chain, a loop or an overlong
        // chain: the directory is damaged.
        if (!ValidCluster(cluster)) {
          return Damaged("a directory starts at cluster " + Thousands(cluster) +
                         ", which is not on the disk");
        }
        // (The first cluster is read whatever the limit: past the image's
        // end, its read says so.)
        if (steps > 0 && steps >= chain_limit_) {
          return Damaged("the chain of the directory at cluster " + Thousands(first) +
                         " is longer than the disk");
        }
        if (!owners_.try_emplace(cluster, first).second) {
          return Damaged("cross-linked directories: the chain of the directory at cluster " +
                         Thousands(first) + " loops or runs into another directory at cluster " +
                         Thousands(cluster));
        }
        offset = ClusterOffset(cluster);
        bytes = cluster_bytes_;
      }
      if (steps == 0) dir.entries.reserve(bytes / 32);  // later clusters: the vector grows
      // The block a track at a time (by the parameter block's layout), and
      // a track of it that cannot be read whole a sector at a time, up to
      // the end mark: no track past the mark is read, and no sector past it
      // that cannot be read matters, as DOS reads none.
      uint8_t* block = block_.Take(bytes);
      bool whole = false;
      for (uint64_t at = 0, piece_end = 0; at < bytes; at += bps) {
        if (at == piece_end) {
          piece_end = at + ToTrackEnd(offset + at, bytes - at);
          whole = QuietRead(offset + at, block + at, piece_end - at) == kOk;
        }
        const uint8_t* sector = block + at;
        if (!whole) {
          if (int e = ReadAt(offset + at, block + at, bps)) return e;
        }
        for (size_t off = 0; off + 32 <= bps; off += 32) {
          if (++slots > kMostSlots) {
            return Damaged("the directory at cluster " + Thousands(first) +
                           " holds more than 65,536 entries");
          }
          const uint8_t* d = sector + off;
          if (d[0] == 0x00) return kOk;  // the end mark
          if (d[0] == 0xE5) continue;
          if ((d[11] & 0x3F) == 0x0F) continue;  // a piece of a long name
          AddEntry(d, root, dir);
        }
      }
      if (fixed_root) return kOk;
      if (int e = Next(cluster, cluster)) return e;
      if (cluster == 0) return kOk;
    }
  }

  void AddEntry(const uint8_t* d, bool root, Directory& dir) {
    char raw[11];
    std::memcpy(raw, d, 11);
    if (d[0] == 0x05) raw[0] = static_cast<char>(0xE5);
    // A byte DOS does not allow in a name (a damaged disk holds any) shows
    // as "_", and a lookup of that form finds the entry: a name holding "\\"
    // or "*" never leads to another directory or pattern.
    for (size_t i = 0; i < 11; ++i) {
      if (kNotInName[static_cast<uint8_t>(raw[i])]) raw[i] = '_';
    }
    // A name that would stand as a blank first cell, or "." and ".."
    // anywhere but as the first two entries of a subdirectory, would end a
    // scan of the listing early; DOS never writes them, nor a dot inside
    // the 8 characters of a name.
    bool dot = std::memcmp(raw, ".          ", 11) == 0;
    bool dots = std::memcmp(raw, "..         ", 11) == 0;
    bool dot_entry = (dot || dots) && !root && dir.entries.size() == (dot ? 0u : 1u);
    if (!dot_entry) std::replace(raw, raw + 8, '.', '_');
    if (raw[0] == ' ') raw[0] = '_';
    size_t name_length = WithoutTrailingBlanks(std::string_view(raw, 8)).size();
    size_t extension_length = WithoutTrailingBlanks(std::string_view(raw + 8, 3)).size();
    RawEntry& r = dir.entries.emplace_back();
    std::memcpy(r.name, raw, 8);
    std::memcpy(r.extension, raw + 8, 3);
    r.name_length = static_cast<uint8_t>(name_length);
    r.extension_length = static_cast<uint8_t>(extension_length);
    r.attributes = d[11];
    r.cluster = Le16(d + 26) | (fat_bits_ == 32 ? uint32_t{Le16(d + 20)} << 16 : 0);
    r.size = Le32(d + 28);
  }

  int FindDirectory(const DosPath& path, Directory*& dir) {
    const uint32_t root = fat_bits_ == 32 ? g_.root_cluster : 0;
    uint32_t cluster = root;
    if (int e = ReadDirectory(cluster, dir)) return e;
    for (const std::string& part : path.directories) {
      bool dots = part == "." || part == "..";
      std::string wanted = dots ? part : ComponentName(part);
      const RawEntry* entry = FindEntry(*dir, wanted, true);
      if (entry == nullptr) return kPathNotFound;
      uint32_t next = entry->cluster;
      if (next == 0 && wanted == "..") {
        next = root;  // ".." of a first-level directory
      } else if (!ValidCluster(next) && !(next == root && !dots)) {
        return Damaged("the directory " + wanted + " starts at cluster " + Thousands(next) +
                       ", which is not on the disk");
      }
      // Each directory is the directory of one entry (its "." and ".."
      // aside): a second entry whose chain starts there is damage, so that
      // no directory is listed twice.
      if (!dots && !Claim(next, cluster, wanted)) {
        return Damaged("cross-linked directories: " + wanted + " starts at cluster " +
                       Thousands(next) + ", where another directory lies");
      }
      cluster = next;
      if (int e = ReadDirectory(next, dir)) return e;
    }
    return kOk;
  }

  // Whether the directory at `cluster` is the one of the entry `key` in the
  // directory at `parent` (the first to claim it); the root is no entry's.
  bool Claim(uint32_t cluster, uint32_t parent, const std::string& key) {
    if (cluster == (fat_bits_ == 32 ? g_.root_cluster : 0)) return false;
    auto [it, fresh] = claimed_.try_emplace(cluster, parent, key);
    return fresh || (it->second.first == parent && it->second.second == key);
  }

  std::unique_ptr<DiskBytes> bytes_;
  uint64_t base_;
  uint64_t size_;
  Geometry g_;
  int fat_bits_ = 12;
  uint32_t clusters_ = 0;
  uint32_t cluster_bytes_ = 0;
  uint64_t root_offset_ = 0, root_bytes_ = 0, data_offset_ = 0;
  ReadRoom fat_;
  uint32_t chain_limit_ = 0;
  uint64_t free_clusters_ = 0;
  bool free_counted_ = false;
  uint64_t opened_ = 0;
  std::string why_;                   // why the last read or step failed
  std::vector<UnreadSector> unread_;  // the sectors reads failed at, in the order met
  std::unordered_set<uint64_t> unread_seen_;
  // Directory cluster: the directory and the key of the entry that leads there.
  std::unordered_map<uint32_t, std::pair<uint32_t, std::string>> claimed_;
  int fat_error_ = kOk;  // the FAT could not be read: every step of a chain fails so
  std::string fat_why_;
  std::unordered_map<uint32_t, Directory> directories_;
  ReadRoom block_;                                 // a directory's cluster as it is read
  std::unordered_map<uint32_t, uint32_t> owners_;  // directory cluster: its first cluster
};

long ImageInputFile::Read(uint8_t* buffer, size_t n) {
  size_t done = 0;
  while (done < n && position_ < size_) {
    uint32_t cb = volume_.cluster_bytes();
    uint64_t in_cluster = position_ % cb;
    if (position_ > 0 && in_cluster == 0) {
      // A chain longer than the clusters the image holds runs in a loop.
      if (steps_ >= volume_.chain_limit()) {
        return -volume_.Damaged("the chain of a file is longer than the disk");
      }
      uint32_t next;
      if (int e = volume_.Next(cluster_, next)) return -e;
      if (next == 0) return -volume_.Damaged("the chain of a file ends before the file");
      cluster_ = next;
    }
    if (!volume_.ValidCluster(cluster_)) {
      return -volume_.Damaged("a file starts at cluster " + Thousands(cluster_) +
                              ", which is not on the disk");
    }
    if (in_cluster == 0) ++steps_;
    size_t take =
        static_cast<size_t>(std::min<uint64_t>({n - done, cb - in_cluster, size_ - position_}));
    if (int e = volume_.ReadAt(volume_.ClusterOffset(cluster_) + in_cluster, buffer + done, take)) {
      return -e;
    }
    done += take;
    position_ += take;
  }
  return static_cast<long>(done);
}

// The first FAT partition of an MBR partition table: its parameter block
// and its start.
bool FindFatPartition(DiskBytes& bytes, const uint8_t* boot, Geometry& g, uint64_t& base) {
  if (!HasBootSignature(boot)) return false;
  for (int i = 0; i < 4; ++i) {
    MbrEntry entry = ReadMbrEntry(boot, i);
    if (!IsFatPartitionType(entry.type)) continue;
    uint64_t start = uint64_t{entry.first} * 512;
    uint8_t sector[512];
    if (start == 0 || bytes.ReadAt(start, sector, 512) != kOk) continue;
    if (ReadBootParameters(sector, g)) {
      base = start;
      return true;
    }
  }
  return false;
}

// An early floppy without a parameter block: the geometry from the image
// size and the media byte at the start of the FAT.
bool EarlyFloppy(uint64_t size, const uint8_t* boot, Geometry& g) {
  for (const Floppy& f : kFloppies) {
    if (f.bytes == size && boot[512] == f.media && boot[513] == 0xFF && boot[514] == 0xFF) {
      g.bytes_per_sector = 512;
      g.sectors_per_cluster = f.sectors_per_cluster;
      g.reserved = 1;
      g.fats = 2;
      g.root_entries = f.root_entries;
      g.total_sectors = f.bytes / 512;
      g.fat_sectors = f.fat_sectors;
      return true;
    }
  }
  return false;
}

}  // namespace

bool LooksLikeFatStart(const uint8_t* head, size_t n, uint64_t size) {
  if (n < 512) return false;
  Geometry g;
  if (ReadBootParameters(head, g)) return true;
  if (HasBootSignature(head)) {
    for (int i = 0; i < 4; ++i) {
      if (IsFatPartitionType(ReadMbrEntry(head, i).type)) return true;
    }
  }
  return n >= 515 && EarlyFloppy(size, head, g);
}

int OpenFatVolumeOnBytes(std::unique_ptr<DiskBytes> bytes, std::unique_ptr<Volume>& volume,
                         std::string* why) {
  std::string ignored;
  std::string& reason = why ? *why : ignored;
  uint64_t size = bytes->Size();
  if (size == 0) return kDriveNotReady;
  if (size < 512) {
    reason = "no FAT file system in it: it is smaller than a boot sector";
    return kDiskMedia;
  }
  // The boot sector alone decides; the first sector of the FAT after it is
  // looked at only for an early floppy, whose FAT starts with its media byte.
  uint8_t boot[515] = {};
  std::string failure;
  if (int e = bytes->ReadAt(0, boot, 512, &failure)) {
    reason = "its boot sector cannot be read: " + failure;
    return e;
  }
  Geometry g;
  uint64_t base = 0;
  bool found = ReadBootParameters(boot, g) || FindFatPartition(*bytes, boot, g, base);
  if (!found && size >= 515 && bytes->ReadAt(512, boot + 512, 3) == kOk) {
    found = EarlyFloppy(size, boot, g);
  }
  if (!found) {
    reason = "no FAT file system in it";
    return kDiskMedia;
  }
  auto fat = std::make_unique<FatVolume>(std::move(bytes), base, size - base, g);
  std::string layout;
  if (int e = fat->Load(layout)) {
    reason = "no FAT file system in it: " + layout;
    return e;
  }
  volume = std::move(fat);
  return kOk;
}

}  // namespace platform
