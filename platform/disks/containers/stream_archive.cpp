#include "disks/containers/stream_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "base/numbers.h"
#include "base/shared_library.h"
#include "disks/formats.h"
#include "platform/errors.h"

namespace platform {
namespace {

// libarchive is loaded at the first archive that is not a plain zip: most
// runs never meet one, and loading it, with the libraries it needs in turn,
// takes a few milliseconds at every start of a program. The functions taken
// from it, each named once (the name after "archive_"):
#define LIBARCHIVE_FUNCTIONS(X) \
  X(entry_filetype)             \
  X(entry_pathname)             \
  X(entry_size)                 \
  X(entry_size_is_set)          \
  X(error_string)               \
  X(read_data_block)            \
  X(read_free)                  \
  X(read_new)                   \
  X(read_next_header)           \
  X(read_open1)                 \
  X(read_set_callback_data)     \
  X(read_set_read_callback)     \
  X(read_set_seek_callback)     \
  X(read_set_skip_callback)     \
  X(read_support_filter_bzip2)  \
  X(read_support_filter_gzip)   \
  X(read_support_filter_xz)     \
  X(read_support_filter_zstd)   \
  X(read_support_format_7zip)   \
  X(read_support_format_raw)    \
  X(read_support_format_tar)    \
  X(read_support_format_zip)

struct Library {
#define DECLARE(name) decltype(&::archive_##name) name;
  LIBARCHIVE_FUNCTIONS(DECLARE)
#undef DECLARE
};

const Library* Loaded() {
  static const Library* loaded = []() -> const Library* {
    void* handle = ::dlopen("libarchive.so.13", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    static Library library;
    bool all = true;
    auto Bind = [&](auto& function, const char* name) {
      all = BindSymbol(handle, name, function) && all;
    };
#define BIND(name) Bind(library.name, "archive_" #name);
    LIBARCHIVE_FUNCTIONS(BIND)
#undef BIND
    return all ? &library : nullptr;
  }();
  return loaded;
}

// The library, once an archive has been opened through it.
const Library& Lib() {
  return *Loaded();
}

// The archive's bytes as libarchive reads them: a block at a time, straight
// into the buffer it unpacks from, and from anywhere (a 7z or a zip reads
// its directory at the end first).
constexpr size_t kReadBlock = 256 * 1024;
struct Source {
  explicit Source(DiskBytes& f) : file(f) {}
  DiskBytes& file;
  uint64_t at = 0;
  std::unique_ptr<uint8_t[]> block = std::make_unique_for_overwrite<uint8_t[]>(kReadBlock);
  std::string failure;                   // why a read of the file failed
  std::string damage;                    // what is wrong with its gzip data
  std::unique_ptr<class Gunzip> gunzip;  // a gzip stream, inflated here
  uint64_t Left() const { return file.Size() - std::min(at, file.Size()); }
};

// A gzip stream, inflated here rather than by libarchive, whose gzip reader
// does not compare a member's CRC-32 and size with its data: zlib does, and
// libarchive reads what comes out (a tar, or a lone image as raw data).
// Members one after another are one stream; bytes after the last that do
// not begin another are ignored, as gzip ignores them.
class Gunzip {
 public:
  Gunzip() { ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK; }
  ~Gunzip() {
    if (ok_) inflateEnd(&z_);
  }
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;
  // Fills `out` with up to `room` bytes inflated from `file`: how many, or
  // -1 with why in `damage` (or the file's failure in `failure`).
  la_ssize_t Read(DiskBytes& file, uint8_t* out, size_t room, std::string& damage,
                  std::string& failure) {
    if (!ok_) {
      damage = "its gzip data cannot be inflated";
      return -1;
    }
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(room);
    while (z_.avail_out > 0 && !ended_) {
      if (z_.avail_in == 0) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(kReadBlock, file.Size() - at_));
        if (n == 0) {
          if (between_) {
            ended_ = true;
            break;
          }
          if (z_.avail_out < room) break;  // what came out first, the failure next
          damage = "its gzip data ends early, after " + Thousands(z_.total_out) + " bytes";
          return -1;
        }
        if (file.ReadAt(at_, in_.get(), n, &failure) != kOk) return -1;
        at_ += n;
        z_.next_in = in_.get();
        z_.avail_in = static_cast<uInt>(n);
      }
      if (between_) {
        // Another member, or the end: what follows the last is ignored.
        if (z_.avail_in < 2 || z_.next_in[0] != 0x1F || z_.next_in[1] != 0x8B) {
          ended_ = true;
          break;
        }
        between_ = false;
        inflateReset(&z_);
      }
      int r = inflate(&z_, Z_NO_FLUSH);
      if (r == Z_STREAM_END) {
        between_ = true;
      } else if (r != Z_OK && !(r == Z_BUF_ERROR && z_.avail_in == 0)) {
        damage = std::string("its gzip data is damaged (") +
                 (z_.msg != nullptr ? z_.msg : "zlib error " + std::to_string(r)) + ")";
        return -1;
      }
    }
    return static_cast<la_ssize_t>(room - z_.avail_out);
  }

 private:
  z_stream z_{};
  bool ok_ = false;
  bool between_ = false;  // a member ended: another may begin
  bool ended_ = false;
  uint64_t at_ = 0;  // the file's bytes read
  std::unique_ptr<uint8_t[]> in_ = std::make_unique_for_overwrite<uint8_t[]>(kReadBlock);
};

la_ssize_t ReadBlock(archive*, void* data, const void** buffer) {
  Source& s = *static_cast<Source*>(data);
  *buffer = s.block.get();
  if (s.gunzip) {
    la_ssize_t n = s.gunzip->Read(s.file, s.block.get(), kReadBlock, s.damage, s.failure);
    return n < 0 ? ARCHIVE_FATAL : n;
  }
  size_t n = static_cast<size_t>(std::min<uint64_t>(kReadBlock, s.Left()));
  if (n > 0 && s.file.ReadAt(s.at, s.block.get(), n, &s.failure) != kOk) return ARCHIVE_FATAL;
  s.at += n;
  *buffer = s.block.get();
  return static_cast<la_ssize_t>(n);
}

la_int64_t Skip(archive*, void* data, la_int64_t request) {
  Source& s = *static_cast<Source*>(data);
  if (s.gunzip) return 0;  // read through instead
  uint64_t n = std::min<uint64_t>(request > 0 ? static_cast<uint64_t>(request) : 0, s.Left());
  s.at += n;
  return static_cast<la_int64_t>(n);
}

la_int64_t Seek(archive*, void* data, la_int64_t offset, int whence) {
  Source& s = *static_cast<Source*>(data);
  la_int64_t base = whence == SEEK_SET   ? 0
                    : whence == SEEK_CUR ? static_cast<la_int64_t>(s.at)
                                         : static_cast<la_int64_t>(s.file.Size());
  la_int64_t to;
  if (__builtin_add_overflow(base, offset, &to) || to < 0) return ARCHIVE_FATAL;
  s.at = static_cast<uint64_t>(to);  // past the end, a read gives nothing
  return to;
}

using Reader = std::unique_ptr<archive, int (*)(archive*)>;

Reader Open(Source& source) {
  Reader a(Lib().read_new(), Lib().read_free);
  Lib().read_support_filter_gzip(a.get());
  Lib().read_support_filter_xz(a.get());
  Lib().read_support_filter_bzip2(a.get());
  Lib().read_support_filter_zstd(a.get());
  Lib().read_support_format_zip(a.get());
  Lib().read_support_format_7zip(a.get());
  Lib().read_support_format_tar(a.get());
  Lib().read_support_format_raw(a.get());
  Lib().read_set_callback_data(a.get(), &source);
  Lib().read_set_read_callback(a.get(), ReadBlock);
  Lib().read_set_skip_callback(a.get(), Skip);
  if (!source.gunzip) Lib().read_set_seek_callback(a.get(), Seek);
  if (Lib().read_open1(a.get()) != ARCHIVE_OK) return Reader(nullptr, Lib().read_free);
  return a;
}

// The entry's name; a single compressed stream has none of its own.
std::string EntryName(archive_entry* entry, const std::string& path) {
  const char* name = Lib().entry_pathname(entry);
  std::string n = name != nullptr ? name : "";
  if (n.empty() || n == "data") {
    std::string base = path.substr(path.find_last_of('/') + 1);
    size_t dot = base.rfind('.');
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
  }
  return n;
}

// Why the archive cannot be read on: its file failed, or what libarchive
// says went wrong (which may be nothing).
DiskFailure DamagedArchive(archive* a, const Source& source) {
  if (!source.failure.empty()) return DiskFailure(DiskFailure::Reason::kCannotRead, source.failure);
  if (!source.damage.empty()) {
    return DiskFailure(DiskFailure::Reason::kDamagedArchive, source.damage);
  }
  const char* e = Lib().error_string(a);
  return DiskFailure(DiskFailure::Reason::kDamagedArchive, e != nullptr ? e : "unreadable data");
}

// The data of the current entry piece by piece, as libarchive unpacks it
// (no copy on the way), the holes of a sparse entry as zeros.
class EntryData {
 public:
  explicit EntryData(archive* a) : a_(a) {}
  // The next piece in `piece`, `n`: 1, 0 at the entry's end, -1 damaged.
  int Next(const uint8_t*& piece, size_t& n) {
    if (hole_ == 0) {
      const void* block;
      la_int64_t offset;
      int r = Lib().read_data_block(a_, &block, &block_size_, &offset);
      if (r == ARCHIVE_EOF) return 0;
      // A warning here is a check that failed: a 7z or zip entry's CRC.
      if (r != ARCHIVE_OK || offset < 0 || static_cast<uint64_t>(offset) < at_) return -1;
      block_ = static_cast<const uint8_t*>(block);
      hole_ = static_cast<uint64_t>(offset) - at_;
    }
    static const uint8_t kZeros[64 * 1024] = {};
    if (hole_ > 0) {
      n = static_cast<size_t>(std::min<uint64_t>(hole_, sizeof kZeros));
      piece = kZeros;
      hole_ -= n;
    } else {
      piece = block_;
      n = block_size_;
    }
    at_ += n;
    return 1;
  }

 private:
  archive* a_;
  uint64_t at_ = 0;    // the entry's bytes given so far
  uint64_t hole_ = 0;  // zeros still to give before the block
  const uint8_t* block_ = nullptr;
  size_t block_size_ = 0;
};

// The first bytes of an entry, which tell what it is, and the rest of the
// piece that held their end.
struct Head {
  uint8_t bytes[kHeadToIdentify];
  size_t n = 0;
  const uint8_t* rest = nullptr;
  size_t rest_size = 0;
};

int ReadHead(EntryData& data, Head& head) {
  const uint8_t* piece;
  size_t n;
  while (head.n < sizeof head.bytes) {
    int r = data.Next(piece, n);
    if (r <= 0) return r;
    size_t k = std::min(n, sizeof head.bytes - head.n);
    // An empty piece may point nowhere (an empty entry of a zip read
    // without its central directory).
    if (k > 0) std::memcpy(head.bytes + head.n, piece, k);
    head.n += k;
    head.rest = piece + k;
    head.rest_size = n - k;
  }
  return 1;
}

// One pass over an archive: libarchive's reader of its bytes, where its
// images go, and what it has found of them so far.
struct Pass {
  archive* a;
  const Source& source;
  const std::shared_ptr<Spill>& spill;
  std::vector<ArchiveImage>& images;
  std::vector<std::string>& passed_over;
  uint64_t& total;       // the bytes of its images, with those of the archives around it,
                         // hard disks left out
  uint64_t& hard_disks;  // the same of hard-disk images
  uint64_t packed;       // the archive's own bytes, which bound what it may unpack
  uint64_t zeros = 0;    // the bytes of its hard disks that came as pieces of zeros
  std::string full;      // why the spill cannot take them, once it cannot
  DiskFailure Damaged() const { return DamagedArchive(a, source); }
};

// Unpacks the rest of an image entry into `bytes` (nothing once the spill
// is full: then only its size is counted); "" or why the archive cannot
// serve. `large` is why it is refused once it passes a floppy's limit,
// where its first bytes say so.
DiskFailure UnpackRest(Pass& pass, EntryData& data, const std::string& name, SpilledBytes& bytes,
                       uint64_t& size, EntryKind kind, const DiskFailure& large) {
  const uint8_t* piece;
  size_t n;
  uint64_t& counted = kind == EntryKind::kHardDisk ? pass.hard_disks : pass.total;
  for (int r; (r = data.Next(piece, n)) != 0;) {
    if (r < 0) return pass.Damaged();
    size += n;
    counted += n;
    if (size > kLargestEntry && large) return large;
    DiskFailure over = OverLimits(name, size, pass.total, kind, pass.hard_disks, pass.packed);
    if (over) return over;
    if (pass.full.empty()) pass.full = bytes.Append(piece, n);
    if (kind == EntryKind::kHardDisk && IsAllZeros(piece, n)) pass.zeros += n;
  }
  return {};
}

// One file of the archive: an image or an archive inside goes into the
// spill, anything else is named as passed over. "" or why the archive
// cannot serve.
DiskFailure TakeEntry(Pass& pass, archive_entry* entry, const std::string& name) {
  bool sized = Lib().entry_size_is_set(entry);
  uint64_t size = sized ? static_cast<uint64_t>(Lib().entry_size(entry)) : 0;
  if (sized) {
    DiskFailure over = OverLimits(name, size, pass.total, EntryKind::kHardDisk,
                                  pass.hard_disks + size, pass.packed);
    if (over) return over;
  }
  EntryData data(pass.a);
  Head head;
  if (ReadHead(data, head) < 0) return pass.Damaged();
  // An archive inside has the larger limit: its own entries meet theirs.
  bool archive = HoldsArchive(head.bytes, head.n, sized ? size : head.n);
  EntryKind kind = archive ? EntryKind::kFlux : KindOf(head.bytes, head.n, sized ? size : head.n);
  bool hard_disk = kind == EntryKind::kHardDisk;
  // Told by its first bytes where its size is known, else once it grows.
  DiskFailure large = LargeWithoutFat(name, head.bytes, head.n, kLargestEntry + 1);
  if (sized) {
    if (size > kLargestEntry && large) return large;
    DiskFailure over = OverLimits(name, size, pass.total + (hard_disk ? 0 : size), kind,
                                  pass.hard_disks + (hard_disk ? size : 0), pass.packed);
    if (over) return over;
  }
  if (!archive &&
      !IsImageEntry(name, head.bytes, head.n, sized ? size : head.n, pass.passed_over)) {
    return {};
  }
  auto bytes = std::make_unique<SpilledBytes>(pass.spill);
  // A hard disk's zeros take no room: the writes tell when the rest finds none.
  if (pass.full.empty() && sized && !hard_disk) pass.full = bytes->Reserve(size);
  if (pass.full.empty()) pass.full = bytes->Append(head.bytes, head.n);
  if (pass.full.empty()) pass.full = bytes->Append(head.rest, head.rest_size);
  uint64_t got = head.n + head.rest_size;
  (hard_disk ? pass.hard_disks : pass.total) += got;
  if (DiskFailure why = UnpackRest(pass, data, name, *bytes, got, kind, large)) return why;
  if (pass.full.empty()) pass.images.push_back({name, std::move(bytes), archive});
  return {};
}

}  // namespace

DiskFailure OpenStreamArchive(const std::string& path, DiskBytes& file,
                              const std::shared_ptr<Spill>& spill,
                              std::vector<ArchiveImage>& images,
                              std::vector<std::string>& passed_over, ArchiveCount* count) {
  ArchiveCount alone;
  ArchiveCount& counted = count != nullptr ? *count : alone;
  if (Loaded() == nullptr) {
    return DiskFailure(DiskFailure::Reason::kNoArchiveLibrary);
  }
  Source source(file);
  uint8_t magic[3];
  if (file.Size() >= sizeof magic && file.ReadAt(0, magic, sizeof magic) == kOk &&
      magic[0] == 0x1F && magic[1] == 0x8B && magic[2] == 8) {
    source.gunzip = std::make_unique<Gunzip>();
  }
  Reader a = Open(source);
  if (!a && !source.damage.empty()) {
    return DiskFailure(DiskFailure::Reason::kDamagedArchive, source.damage);
  }
  if (!a && !source.failure.empty()) {
    return DiskFailure(DiskFailure::Reason::kCannotRead, source.failure);
  }
  if (!a) return DiskFailure(DiskFailure::Reason::kNotAnArchive);
  uint64_t before = counted.bytes, hard_disks_before = counted.hard_disks;
  Pass pass{a.get(),     source, spill, images, passed_over, counted.bytes, counted.hard_disks,
            file.Size(), 0,      ""};
  uint64_t memory = spill->MemoryFree();  // what memory can take of them
  for (;;) {
    archive_entry* entry;
    int r = Lib().read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return pass.Damaged();
    if (DiskFailure over = OverEntries(++counted.entries)) return over;
    std::string name = EntryName(entry, path);
    auto type = Lib().entry_filetype(entry);
    if (type == AE_IFDIR) continue;  // a folder: its files come as entries of their own
    if (type != AE_IFREG) {
      passed_over.push_back(name);
      continue;
    }
    if (DiskFailure why = TakeEntry(pass, entry, name)) return why;
  }
  if (!pass.full.empty()) {
    // A hard disk's zeros take no room.
    uint64_t mine = pass.total - before + pass.hard_disks - hard_disks_before - pass.zeros;
    uint64_t need = mine - std::min(mine, memory);
    return DiskFailure(
        DiskFailure::Reason::kImagesNeedRoom,
        "need " + RoomWords(need, true) + " of room in " + spill->FolderWords() + ", " + pass.full);
  }
  return {};
}

}  // namespace platform
