#include "disks/sources/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "disks/formats.h"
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

}  // namespace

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

// Sorts out one entry of an archive by its first bytes: a disk image, or
// passed over (with the reason, for a refused image format).
bool IsImageEntry(const std::string& name, const uint8_t* head, size_t n, uint64_t size,
                  std::vector<std::string>& passed_over) {
  const Format* format = Identify(head, n, size);
  if (ReadsAsDisk(format)) return true;
  if (format != nullptr &&
      (format->kind == FormatKind::kTrackImage || format->kind == FormatKind::kFluxImage)) {
    passed_over.push_back(name + " (" + RefusalOf(*format) + ")");
  } else {
    passed_over.push_back(name);
  }
  return false;
}

// The images in natural order; why the archive cannot serve when it has none.
std::string InOrder(std::vector<ArchiveImage>& images) {
  if (images.empty()) return "is an archive without a disk image in it";
  std::stable_sort(images.begin(), images.end(), [](const ArchiveImage& a, const ArchiveImage& b) {
    return NaturalLess(a.name, b.name);
  });
  return "";
}

// The limits on an entry of `size` bytes unpacked, `total` the bytes of the
// archive so far with it; empty when it passes.
std::string OverLimits(const std::string& name, uint64_t size, uint64_t total) {
  if (size > kLargestEntry) return "holds " + name + ", larger than 64 MiB unpacked";
  if (total > kLargestArchive) return "would need more than 1 GiB unpacked";
  return "";
}

// A plain zip through its central directory, read once: only the first
// bytes of each entry are unpacked to tell it, and an image further only as
// far as it is read.
std::string OpenZipImages(const std::string& path, const std::vector<ZipEntry>& zip,
                          std::vector<ArchiveImage>& images,
                          std::vector<std::string>& passed_over) {
  uint64_t total = 0;
  for (const ZipEntry& entry : zip) {
    if (entry.directory) {
      passed_over.push_back(entry.name);
      continue;
    }
    std::string over = OverLimits(entry.name, entry.size, total += entry.size);
    if (!over.empty()) return over;
    std::unique_ptr<DiskBytes> bytes = OpenZipEntryBytes(path, entry);
    uint8_t head[kHeadToIdentify];
    size_t n = static_cast<size_t>(std::min<uint64_t>(entry.size, sizeof head));
    if (!bytes || bytes->ReadAt(0, head, n) != kOk) return "is a damaged archive: " + entry.name;
    if (IsImageEntry(entry.name, head, n, entry.size, passed_over)) {
      images.push_back({entry.name, std::move(bytes)});
    }
  }
  return InOrder(images);
}

// Any other archive in one pass: each entry is told by its first bytes, and
// only an image is unpacked further, into memory.
std::string OpenStreamImages(const std::string& path, std::vector<ArchiveImage>& images,
                             std::vector<std::string>& passed_over) {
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
    bool sized = Lib().entry_size_is_set(entry);
    uint64_t size = sized ? static_cast<uint64_t>(Lib().entry_size(entry)) : 0;
    if (sized) {
      std::string over = OverLimits(name, size, total + size);
      if (!over.empty()) return over;
    }
    std::vector<uint8_t> data(kHeadToIdentify);
    la_ssize_t n = ReadSome(a.get(), data.data(), data.size());
    if (n < 0) return "is a damaged archive: " + ErrorOf(a.get());
    data.resize(static_cast<size_t>(n));
    if (!sized) size = data.size();
    if (!IsImageEntry(name, data.data(), data.size(), size, passed_over)) continue;
    total += data.size();
    uint8_t buffer[64 * 1024];
    for (;;) {
      std::string over = OverLimits(name, data.size(), total);
      if (!over.empty()) return over;
      la_ssize_t got = Lib().read_data(a.get(), buffer, sizeof buffer);
      if (got < 0) return "is a damaged archive: " + ErrorOf(a.get());
      if (got == 0) break;
      data.insert(data.end(), buffer, buffer + got);
      total += static_cast<uint64_t>(got);
    }
    images.push_back({name, MemoryBytes(SectorArray{std::move(data), {}, "is not in the image"})});
  }
  return InOrder(images);
}

}  // namespace

std::string OpenArchive(const std::string& path, std::vector<ArchiveImage>& images,
                        std::vector<std::string>& passed_over) {
  std::vector<ZipEntry> zip;
  if (ReadZipDirectory(path, zip)) return OpenZipImages(path, zip, images, passed_over);
  return OpenStreamImages(path, images, passed_over);
}

}  // namespace platform
