#include "disks/containers/zip_directory.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "base/little_endian.h"
#include "base/numbers.h"
#include "disks/codecs/deflate64.h"
#include "disks/containers/archive.h"
#include "disks/formats.h"
#include "disks/spill/spill.h"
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
  // `spilled`: what is unpacked is kept in the run's spill rather than in
  // memory (a hard disk's image, too large for memory).
  ZipEntryBytes(std::shared_ptr<DiskBytes> file, uint64_t data, const ZipEntry& entry, bool spilled)
      : file_(std::move(file)), data_(data), entry_(entry) {
    if (entry_.method == 8) {
      std::memset(&stream_, 0, sizeof stream_);
      inflating_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
    } else if (entry_.method == 9) {
      deflate64_ = std::make_unique<Deflate64Inflater>(
          [this](uint8_t* buffer, size_t n) { return ReadCompressed(buffer, n); }, entry_.size);
    }
    if (spilled && entry_.method != 0) {
      spilled_ = std::make_unique<SpilledBytes>();
      chunk_ = std::make_unique_for_overwrite<uint8_t[]>(kChunk);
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
    while (Unpacked() < offset + n) {
      if (!(spilled_ ? InflateToSpill(offset + n) : Inflate(offset + n))) {
        uint64_t sector = Unpacked() / SectorArray::kSectorSize;
        if (!spill_failed_.empty()) {
          return FailAt({sector, -1, -1, -1,
                         "cannot be kept: the disk needs room in " + RunSpill()->FolderWords() +
                             ", " + spill_failed_},
                        why);
        }
        return FailAt({sector, -1, -1, -1,
                       "cannot be unpacked from the archive: its compressed data is damaged or "
                       "ends early"},
                      why);
      }
    }
    if (spilled_) return spilled_->ReadAt(offset, buffer, n, why);
    std::copy_n(out_.data() + offset, n, static_cast<uint8_t*>(buffer));
    return kOk;
  }

  // Unpacks the whole entry once, front to back, giving each piece to
  // `take` and keeping none of it (see UnpackZipEntry).
  bool Unpack(const std::function<bool(const uint8_t*, size_t)>& take) {
    constexpr size_t kPiece = 64 * 1024;
    std::vector<uint8_t> out(kPiece);
    for (uint64_t given = 0; given < entry_.size;) {
      size_t room = static_cast<size_t>(std::min<uint64_t>(kPiece, entry_.size - given));
      size_t n = entry_.method == 0 ? (ReadAll(*file_, data_ + given, out.data(), room) ? room : 0)
                                    : InflateInto(out.data(), room);
      if (n == 0 || !take(out.data(), n)) return false;
      given += n;
    }
    if (entry_.method == 0) return true;
    // Nothing past its size, and the compressed data ends there.
    uint8_t past;
    if (InflateInto(&past, 1) != 0) return false;
    return deflate64_ ? !deflate64_->failed() : ended_;
  }

 private:
  static constexpr size_t kChunk = 256 * 1024;
  uint64_t Unpacked() const { return spilled_ ? spilled_->Size() : out_.size(); }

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
    out_.resize(static_cast<size_t>(target));
    size_t got = InflateInto(out_.data() + before, static_cast<size_t>(target - before));
    out_.resize(before + got);
    return out_.size() >= wanted;
  }

  // The same into the spill, a chunk at a time.
  bool InflateToSpill(uint64_t wanted) {
    while (spill_failed_.empty() && spilled_->Size() < wanted) {
      size_t room = static_cast<size_t>(std::min<uint64_t>(kChunk, entry_.size - spilled_->Size()));
      size_t got = InflateInto(chunk_.get(), room);
      if (got == 0) break;
      spill_failed_ = spilled_->Append(chunk_.get(), got);
    }
    return spill_failed_.empty() && spilled_->Size() >= wanted;
  }

  // Fills `out` with the next `room` bytes unpacked, as far as the data
  // goes: how many it got (0 once it ends or fails).
  size_t InflateInto(uint8_t* out, size_t room) {
    if (deflate64_) return deflate64_->failed() ? 0 : deflate64_->Read(out, room);
    if (!inflating_ || ended_) return 0;
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(room);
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
    return room - stream_.avail_out;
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
  std::unique_ptr<SpilledBytes> spilled_;  // in place of out_, when spilled
  std::unique_ptr<uint8_t[]> chunk_;
  std::string spill_failed_;  // why the spill could not take what was unpacked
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

namespace {

std::unique_ptr<ZipEntryBytes> OpenEntry(std::shared_ptr<DiskBytes> file, const ZipEntry& entry,
                                         bool spilled) {
  if (entry.size > kLargestHardDisk) return nullptr;
  uint8_t local[kLocalHeader];
  if (!ReadAll(*file, entry.local_header, local, kLocalHeader) || Le32(local) != 0x04034b50) {
    return nullptr;
  }
  // Each term is below 2^32 + 2^17: the sum cannot overflow.
  uint64_t data = entry.local_header + kLocalHeader + Le16(local + 26) + Le16(local + 28);
  if (data + entry.compressed > file->Size()) return nullptr;
  if (!entry.readable() || (entry.method == 0 && entry.compressed != entry.size)) return nullptr;
  return std::make_unique<ZipEntryBytes>(std::move(file), data, entry, spilled);
}

}  // namespace

std::unique_ptr<DiskBytes> OpenZipEntryBytes(std::shared_ptr<DiskBytes> file, const ZipEntry& entry,
                                             bool spilled) {
  return OpenEntry(std::move(file), entry, spilled);
}

bool UnpackZipEntry(const std::shared_ptr<DiskBytes>& file, const ZipEntry& entry,
                    const std::function<bool(const uint8_t*, size_t)>& take) {
  std::unique_ptr<ZipEntryBytes> bytes = OpenEntry(file, entry, false);
  return bytes && bytes->Unpack(take);
}

}  // namespace platform
