#include "disks/sources/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "disks/decoders/sector_images.h"
#include "disks/sources/zip_directory.h"
#include "platform/errors.h"
#include "platform/files.h"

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
  X(format)                     \
  X(read_data)                  \
  X(read_free)                  \
  X(read_new)                   \
  X(read_next_header)           \
  X(read_open_filename)         \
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
      void* symbol = ::dlsym(handle, name);
      static_assert(sizeof function == sizeof symbol);
      std::memcpy(&function, &symbol, sizeof function);
      all = all && symbol != nullptr;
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

using Reader = std::unique_ptr<archive, int (*)(archive*)>;

Reader Open(const std::string& path) {
  if (Loaded() == nullptr) return Reader(nullptr, nullptr);
  Reader a(Lib().read_new(), Lib().read_free);
  Lib().read_support_filter_gzip(a.get());
  Lib().read_support_filter_xz(a.get());
  Lib().read_support_filter_bzip2(a.get());
  Lib().read_support_filter_zstd(a.get());
  Lib().read_support_format_zip(a.get());
  Lib().read_support_format_7zip(a.get());
  Lib().read_support_format_tar(a.get());
  Lib().read_support_format_raw(a.get());
  if (Lib().read_open_filename(a.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return Reader(nullptr, Lib().read_free);
  }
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

// What libarchive says went wrong; it may say nothing.
std::string ErrorOf(archive* a) {
  const char* e = Lib().error_string(a);
  return e != nullptr ? e : "unreadable data";
}

// Reads up to `n` bytes of the current entry.
la_ssize_t ReadSome(archive* a, uint8_t* buffer, size_t n) {
  size_t done = 0;
  while (done < n) {
    la_ssize_t r = Lib().read_data(a, buffer + done, n - done);
    if (r < 0) return r;
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<la_ssize_t>(done);
}

class LibarchiveEntryBytes final : public DiskBytes {
 public:
  LibarchiveEntryBytes(Reader reader, uint64_t size) : reader_(std::move(reader)), size_(size) {}
  uint64_t Size() const override { return size_; }
  int ReadAt(uint64_t offset, void* buffer, size_t n) override {
    if (offset > size_ || n > size_ - offset) return kDiskMedia;
    while (data_.size() < offset + n) {
      size_t before = data_.size();
      size_t chunk = static_cast<size_t>(std::min<uint64_t>(64 * 1024, size_ - before));
      data_.resize(before + chunk);
      la_ssize_t r = ReadSome(reader_.get(), data_.data() + before, chunk);
      if (r <= 0) {
        data_.resize(before);
        return kDiskMedia;  // the entry ends before its size, or is damaged
      }
      data_.resize(before + static_cast<size_t>(r));
    }
    std::copy_n(data_.data() + offset, n, static_cast<uint8_t*>(buffer));
    return kOk;
  }

 private:
  Reader reader_;
  uint64_t size_;
  std::vector<uint8_t> data_;  // unpacked so far
};

}  // namespace

std::unique_ptr<DiskBytes> OpenZipEntry(const std::string& path, const std::string& name) {
  std::vector<ZipEntry> zip;
  if (ReadZipDirectory(path, zip)) {
    for (const ZipEntry& entry : zip) {
      if (!entry.directory && entry.name == name) return OpenZipEntryBytes(path, entry);
    }
    return nullptr;
  }
  Reader a = Open(path);
  if (!a) return nullptr;
  archive_entry* entry;
  while (Lib().read_next_header(a.get(), &entry) >= ARCHIVE_WARN) {
    if (Lib().format(a.get()) != ARCHIVE_FORMAT_ZIP &&
        (Lib().format(a.get()) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_ZIP) {
      return nullptr;
    }
    if (Lib().entry_filetype(entry) != AE_IFREG || EntryName(entry, path) != name) continue;
    if (!Lib().entry_size_is_set(entry)) return nullptr;
    auto size = static_cast<uint64_t>(Lib().entry_size(entry));
    if (size > kLargestEntry) return nullptr;
    return std::make_unique<LibarchiveEntryBytes>(std::move(a), size);
  }
  return nullptr;
}

bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    if (std::isdigit(ca) && std::isdigit(cb)) {
      size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
      na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
      nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
      continue;
    }
    int la = std::tolower(ca), lb = std::tolower(cb);
    if (la != lb) return la < lb;
    ++i;
    ++j;
  }
  if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
  return a < b;  // equal but for case: a fixed order all the same
}

namespace {

// A sector image, or a raw one whose start is a FAT volume's. Only the start
// is here: the volume may claim more than it, so a parameter block that
// passes its checks is enough.
bool IsDiskImage(const IdentifiedImage& id, const uint8_t* head, size_t n, uint64_t size) {
  if (id.format == ImageFormat::kImageDisk || id.format == ImageFormat::kTeledisk ||
      id.format == ImageFormat::kCopyQm) {
    return true;
  }
  return id.format == ImageFormat::kRaw && LooksLikeFatStart(head, n, size);
}

}  // namespace

bool LooksLikeDiskImage(const uint8_t* head, size_t n, uint64_t size) {
  return IsDiskImage(IdentifyImage(head, n, size), head, n, size);
}

namespace {

// Sorts out one entry of an archive by its first bytes: a disk image, or
// passed over (with the reason, for a refused image format).
void SortEntry(const std::string& name, const uint8_t* head, size_t n, uint64_t size,
               std::vector<std::string>& images, std::vector<std::string>& passed_over) {
  IdentifiedImage id = IdentifyImage(head, n, size);
  if (id.format == ImageFormat::kRefused) {
    passed_over.push_back(name + " (" + RefusalOf(id) + ")");
  } else if (IsDiskImage(id, head, n, size)) {
    images.push_back(name);
  } else {
    passed_over.push_back(name);
  }
}

// The images in natural order; why the archive cannot serve when it has none.
std::string InOrder(std::vector<std::string>& images) {
  if (images.empty()) return "is an archive without a disk image in it";
  std::stable_sort(images.begin(), images.end(), NaturalLess);
  return "";
}

// The limits on an entry of `size` bytes unpacked, `total` the bytes of the
// archive so far with it; empty when it passes.
std::string OverLimits(const std::string& name, uint64_t size, uint64_t total) {
  if (size > kLargestEntry) return "holds " + name + ", larger than 64 MiB unpacked";
  if (total > kLargestArchive) return "would need more than 1 GiB unpacked";
  return "";
}

// Sorts out the entries of a plain zip through its central directory: only
// the first bytes of each entry are unpacked.
std::string ListZipImages(const std::string& path, const std::vector<ZipEntry>& zip,
                          std::vector<std::string>& images, std::vector<std::string>& passed_over) {
  uint64_t total = 0;
  for (const ZipEntry& entry : zip) {
    if (entry.directory) {
      passed_over.push_back(entry.name);
      continue;
    }
    std::string over = OverLimits(entry.name, entry.size, total += entry.size);
    if (!over.empty()) return over;
    std::unique_ptr<DiskBytes> bytes = OpenZipEntryBytes(path, entry);
    uint8_t head[1024];
    size_t n = static_cast<size_t>(std::min<uint64_t>(entry.size, sizeof head));
    if (!bytes || bytes->ReadAt(0, head, n) != kOk) return "is a damaged archive: " + entry.name;
    SortEntry(entry.name, head, n, entry.size, images, passed_over);
  }
  return InOrder(images);
}

}  // namespace

std::string ListArchiveImages(const std::string& path, std::vector<std::string>& images,
                              std::vector<std::string>& passed_over) {
  std::vector<ZipEntry> zip;
  if (ReadZipDirectory(path, zip)) return ListZipImages(path, zip, images, passed_over);
  if (Loaded() == nullptr) {
    return "cannot be read: the archive library (libarchive.so.13) is not installed";
  }
  Reader a = Open(path);
  if (!a) return "is not an archive that can be read";
  archive_entry* entry;
  uint64_t total = 0;
  for (;;) {
    int r = Lib().read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return "is a damaged archive: " + ErrorOf(a.get());
    std::string name = EntryName(entry, path);
    if (Lib().entry_filetype(entry) != AE_IFREG) {
      passed_over.push_back(name);
      continue;
    }
    if (Lib().entry_size_is_set(entry)) {
      auto size = static_cast<uint64_t>(Lib().entry_size(entry));
      std::string over = OverLimits(name, size, total += size);
      if (!over.empty()) return over;
    }
    uint8_t head[1024];
    la_ssize_t n = ReadSome(a.get(), head, sizeof head);
    if (n < 0) return "is a damaged archive: " + ErrorOf(a.get());
    uint64_t size = Lib().entry_size_is_set(entry) ? static_cast<uint64_t>(Lib().entry_size(entry))
                                                   : static_cast<uint64_t>(n);
    SortEntry(name, head, static_cast<size_t>(n), size, images, passed_over);
  }
  return InOrder(images);
}

int UnpackArchiveImages(const std::string& path,
                        std::map<std::string, std::vector<uint8_t>>& entries) {
  // One pass: each entry is told by its first bytes, and only an image is
  // unpacked further.
  Reader a = Open(path);
  if (!a) return kDiskMedia;
  archive_entry* entry;
  uint64_t total = 0;
  for (;;) {
    int r = Lib().read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return kDiskMedia;
    std::string name = EntryName(entry, path);
    if (Lib().entry_filetype(entry) != AE_IFREG || entries.count(name)) continue;
    std::vector<uint8_t> data(1024);
    la_ssize_t n = ReadSome(a.get(), data.data(), data.size());
    if (n < 0) return kDiskMedia;
    data.resize(static_cast<size_t>(n));
    uint64_t size = Lib().entry_size_is_set(entry) ? static_cast<uint64_t>(Lib().entry_size(entry))
                                                   : data.size();
    if (!LooksLikeDiskImage(data.data(), data.size(), size)) continue;
    total += data.size();
    uint8_t buffer[64 * 1024];
    for (;;) {
      if (!OverLimits(name, data.size(), total).empty()) return kDiskMedia;
      la_ssize_t got = Lib().read_data(a.get(), buffer, sizeof buffer);
      if (got < 0) return kDiskMedia;
      if (got == 0) break;
      data.insert(data.end(), buffer, buffer + got);
      total += static_cast<uint64_t>(got);
    }
    entries[name] = std::move(data);
  }
  return entries.empty() ? kDiskMedia : kOk;
}

}  // namespace platform
