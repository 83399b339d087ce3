#include "disks/sources/zip_directory.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "base/little_endian.h"
#include "base/numbers.h"
#include "disks/formats.h"
#include "disks/sources/archive.h"
#include "disks/sources/deflate64.h"
#include "platform/errors.h"

namespace platform {
namespace {

constexpr size_t kEndRecord = 22;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr size_t kCentralHeader = 46;
constexpr size_t kLocalHeader = 30;

// Does the file hold `n` bytes at `offset`? Read into `buffer`.
bool ReadAll(DiskBytes& file, uint64_t offset, uint8_t* buffer, size_t n) {
  return file.ReadAt(offset, buffer, n) == kOk;
}

class ZipEntryBytes final : public DiskBytes {
 public:
  ZipEntryBytes(std::shared_ptr<DiskBytes> file, uint64_t data, const ZipEntry& entry)
      : file_(std::move(file)), data_(data), entry_(entry) {
    if (entry_.method == 8) {
      std::memset(&stream_, 0, sizeof stream_);
      inflating_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
    } else if (entry_.method == 9) {
      deflate64_ = std::make_unique<Deflate64Inflater>(
          [this](uint8_t* buffer, size_t n) { return ReadCompressed(buffer, n); }, entry_.size);
    }
  }
  ~ZipEntryBytes() override {
    if (inflating_) inflateEnd(&stream_);
  }
  uint64_t Size() const override { return entry_.size; }
  int ReadAt(uint64_t offset, void* buffer, size_t n, std::string* why) override {
    if (offset > entry_.size || n > entry_.size - offset) {
      return FailAt(PastTheEnd(offset, entry_.size, "the archive's entry"), why);
    }
    if (entry_.method == 0) {
      return file_->ReadAt(data_ + offset, buffer, n, why);
    }
    while (out_.size() < offset + n) {
      if (!Inflate(offset + n)) {
        return FailAt({out_.size() / SectorArray::kSectorSize, -1, -1, -1,
                       "cannot be unpacked from the archive: its compressed data is damaged or "
                       "ends early"},
                      why);
      }
    }
    std::copy_n(out_.data() + offset, n, static_cast<uint8_t*>(buffer));
    return kOk;
  }

 private:
  // The next compressed bytes, up to `n`: 0 at their end or when they
  // cannot be read.
  size_t ReadCompressed(uint8_t* buffer, size_t n) {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(entry_.compressed - read_, n));
    if (chunk == 0 || !ReadAll(*file_, data_ + read_, buffer, chunk)) return 0;
    read_ += chunk;
    return chunk;
  }

  // Unpacks at least up to `wanted` bytes (in steps of 16 KiB).
  bool Inflate(uint64_t wanted) {
    uint64_t target =
        std::min<uint64_t>(entry_.size, std::max<uint64_t>(wanted, out_.size() + 16384));
    size_t before = out_.size();
    if (deflate64_) {
      if (deflate64_->failed()) return false;
      out_.resize(static_cast<size_t>(target));
      out_.resize(before + deflate64_->Read(out_.data() + before, out_.size() - before));
      return out_.size() >= wanted;
    }
    if (!inflating_ || ended_) return false;
    out_.resize(static_cast<size_t>(target));
    stream_.next_out = out_.data() + before;
    stream_.avail_out = static_cast<uInt>(target - before);
    while (stream_.avail_out > 0) {
      if (stream_.avail_in == 0) {
        size_t chunk = ReadCompressed(in_, sizeof in_);
        if (chunk == 0) break;
        stream_.next_in = in_;
        stream_.avail_in = static_cast<uInt>(chunk);
      }
      int r = inflate(&stream_, Z_NO_FLUSH);
      if (r == Z_STREAM_END) {
        ended_ = true;
        break;
      }
      if (r != Z_OK) break;
    }
    out_.resize(out_.size() - stream_.avail_out);
    return out_.size() >= wanted;
  }

  std::shared_ptr<DiskBytes> file_;
  uint64_t data_;  // where the entry's data begins in the file
  ZipEntry entry_;
  z_stream stream_{};
  bool inflating_ = false;
  bool ended_ = false;
  std::unique_ptr<Deflate64Inflater> deflate64_;
  uint64_t read_ = 0;
  uint8_t in_[16384];
  std::vector<uint8_t> out_;
};

// The end record: within the last 64 KiB + 22 bytes (its comment is at
// most 65,535 bytes), the last one found there. False when there is none.
bool FindEndRecord(DiskBytes& file, uint8_t (&record)[kEndRecord]) {
  uint64_t size = file.Size();
  size_t tail = static_cast<size_t>(std::min<uint64_t>(size, 65535 + kEndRecord));
  if (tail < kEndRecord) return false;
  std::vector<uint8_t> end(tail);
  if (!ReadAll(file, size - tail, end.data(), tail)) return false;
  for (size_t at = tail - kEndRecord;; --at) {
    if (Le32(&end[at]) == kEndSignature) {
      std::memcpy(record, &end[at], kEndRecord);
      return true;
    }
    if (at == 0) return false;
  }
}

// The entry whose central header begins at `p` of the directory `cd`;
// false when it does not fit or is not a plain entry. Moves `p` past it.
bool ReadCentralEntry(const std::vector<uint8_t>& cd, size_t& p, ZipEntry& entry) {
  if (cd.size() - p < kCentralHeader || Le32(&cd[p]) != 0x02014b50) return false;
  const uint8_t* h = &cd[p];
  uint16_t flags = Le16(h + 8);
  entry.method = Le16(h + 10);
  entry.compressed = Le32(h + 20);
  entry.size = Le32(h + 24);
  size_t name = Le16(h + 28), extra = Le16(h + 30), comment = Le16(h + 32);
  entry.local_header = Le32(h + 42);
  if (cd.size() - p - kCentralHeader < name + extra + comment) return false;
  entry.name.assign(reinterpret_cast<const char*>(h + kCentralHeader), name);
  entry.encrypted = (flags & 0x01) != 0;
  if (entry.compressed == 0xFFFFFFFF || entry.size == 0xFFFFFFFF) return false;  // ZIP64
  entry.directory = entry.name.ends_with('/');
  if (entry.directory) entry.name.pop_back();
  p += kCentralHeader + name + extra + comment;
  return true;
}

}  // namespace

bool ReadZipDirectory(DiskBytes& file, std::vector<ZipEntry>& entries) {
  uint8_t e[kEndRecord];
  if (!FindEndRecord(file, e)) return false;
  if (Le16(e + 4) != 0 || Le16(e + 6) != 0) return false;  // a multi-disk archive
  uint64_t count = Le16(e + 10), cd_size = Le32(e + 12), cd_offset = Le32(e + 16);
  // ZIP64: its counts and offsets are in a record of its own. The marker of
  // a directory's size or offset (0xFFFFFFFF) fails the bounds below.
  if (count == 0xFFFF) return false;
  if (cd_offset + cd_size > file.Size() || cd_size > (64u << 20)) return false;
  std::vector<uint8_t> cd(static_cast<size_t>(cd_size));
  if (!ReadAll(file, cd_offset, cd.data(), cd.size())) return false;
  size_t p = 0;
  for (uint64_t i = 0; i < count; ++i) {
    ZipEntry entry;
    if (!ReadCentralEntry(cd, p, entry)) return false;
    entries.push_back(std::move(entry));
  }
  return true;
}

std::unique_ptr<DiskBytes> OpenZipEntryBytes(std::shared_ptr<DiskBytes> file,
                                             const ZipEntry& entry) {
  if (entry.size > kLargestFluxFile) return nullptr;
  uint8_t local[kLocalHeader];
  if (!ReadAll(*file, entry.local_header, local, kLocalHeader) || Le32(local) != 0x04034b50) {
    return nullptr;
  }
  // Each term is below 2^32 + 2^17: the sum cannot overflow.
  uint64_t data = entry.local_header + kLocalHeader + Le16(local + 26) + Le16(local + 28);
  if (data + entry.compressed > file->Size()) return nullptr;
  if (!entry.readable() || (entry.method == 0 && entry.compressed != entry.size)) return nullptr;
  return std::make_unique<ZipEntryBytes>(std::move(file), data, entry);
}

bool UnpackZipEntry(const std::shared_ptr<DiskBytes>& file, const ZipEntry& entry,
                    const std::function<bool(const uint8_t*, size_t)>& take) {
  std::unique_ptr<DiskBytes> bytes = OpenZipEntryBytes(file, entry);
  if (!bytes) return false;
  constexpr size_t kPiece = 64 * 1024;
  std::vector<uint8_t> out(kPiece);
  if (entry.method != 8) {
    // Stored: the entry's bytes as they lie in the file.
    for (uint64_t at = 0; at < entry.size;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, entry.size - at));
      if (bytes->ReadAt(at, out.data(), n) != kOk || !take(out.data(), n)) return false;
      at += n;
    }
    return true;
  }
  // Deflated: inflated a piece at a time straight from the file, where the
  // entry's reader would keep all it has unpacked.
  uint8_t local[kLocalHeader];
  if (!ReadAll(*file, entry.local_header, local, kLocalHeader)) return false;
  uint64_t data = entry.local_header + kLocalHeader + Le16(local + 26) + Le16(local + 28);
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  std::vector<uint8_t> in(kPiece);
  uint64_t read = 0, given = 0;
  int r = Z_OK;
  while (r != Z_STREAM_END) {
    if (z.avail_in == 0) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, entry.compressed - read));
      if (n == 0 || !ReadAll(*file, data + read, in.data(), n)) break;
      read += n;
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(n);
    }
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    r = inflate(&z, Z_NO_FLUSH);
    if (r != Z_OK && r != Z_STREAM_END) break;
    size_t n = out.size() - z.avail_out;
    if (n > entry.size - given || !take(out.data(), n)) break;
    given += n;
  }
  inflateEnd(&z);
  return r == Z_STREAM_END && given == entry.size;
}

}  // namespace platform
