#include "disks/containers/zip_directory.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/little_endian.h"
#include "base/numbers.h"
#include "disks/codecs/deflate64.h"
#include "disks/codecs/whole_inflate.h"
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

// The CRC-32 of `n` more bytes after `crc`. A floppy is mostly zeros: a
// block of them is told at the speed of memory, and a run of such blocks
// goes into the CRC at once, by zlib's combination with the CRCs of zero
// runs of 2^i blocks, computed once.
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t n) {
  constexpr size_t kZeroBlock = 4096;
  constexpr int kRuns = 16;  // runs of up to 2^15 blocks (128 MiB) at once
  struct ZeroRuns {
    uLong crc[kRuns];
    uLong op[kRuns];
  };
  static const ZeroRuns runs = [] {
    static const uint8_t zeros[kZeroBlock] = {};
    ZeroRuns r;
    r.crc[0] = crc32_z(0, zeros, kZeroBlock);
    r.op[0] = crc32_combine_gen64(kZeroBlock);
    for (int i = 1; i < kRuns; ++i) {
      r.crc[i] = crc32_combine_op(r.crc[i - 1], r.crc[i - 1], r.op[i - 1]);
      r.op[i] = crc32_combine_gen64(static_cast<z_off64_t>(kZeroBlock) << i);
    }
    return r;
  }();
  // Every byte of a block ORed, with no early stop, so that it is done in
  // vector registers.
  auto zero_block = [](const uint8_t* p) {
    uint64_t any = 0;
    for (size_t i = 0; i < kZeroBlock; i += sizeof any) {
      uint64_t word;
      std::memcpy(&word, p + i, sizeof word);
      any |= word;
    }
    return any == 0;
  };
  uLong c = crc;
  uint64_t zero_blocks = 0;  // the run of zero blocks not yet in `c`, at most 2^(kRuns - 1)
  auto add_zeros = [&] {
    for (int i = 0; zero_blocks != 0; ++i, zero_blocks >>= 1) {
      if ((zero_blocks & 1) != 0) c = crc32_combine_op(c, runs.crc[i], runs.op[i]);
    }
  };
  while (n > 0) {
    if (n >= kZeroBlock && zero_block(data)) {
      if (++zero_blocks == uint64_t{1} << (kRuns - 1)) add_zeros();
      data += kZeroBlock;
      n -= kZeroBlock;
      continue;
    }
    add_zeros();
    size_t k = std::min(n, kZeroBlock);
    c = crc32_z(c, data, k);
    data += k;
    n -= k;
  }
  add_zeros();
  return static_cast<uint32_t>(c);
}

std::string Hex32(uint32_t value) {
  char words[9];
  std::snprintf(words, sizeof words, "%08x", value);
  return words;
}

class ZipEntryBytes final : public DiskBytes {
 public:
  // `spilled`: what is unpacked is kept in the run's spill rather than in
  // memory (a hard disk's image, too large for memory).
  ZipEntryBytes(std::shared_ptr<DiskBytes> file, uint64_t data, const ZipEntry& entry, bool spilled,
                bool checked)
      : file_(std::move(file)), data_(data), entry_(entry), checked_(checked) {
    StartInflater();
    if (spilled && entry_.method != 0) spilled_ = std::make_unique<SpilledBytes>();
  }
  ~ZipEntryBytes() override { EndInflater(); }
  uint64_t Size() const override { return entry_.size; }
  const std::string& damage() const { return damage_; }

  int ReadAt(uint64_t offset, void* buffer, size_t n, std::string* why) override {
    if (offset > entry_.size || n > entry_.size - offset) {
      return FailAt(PastTheEnd(offset, entry_.size, "the archive's entry"), why);
    }
    uint64_t sector = offset / SectorArray::kSectorSize;
    if (!checked_) Check(offset + n);
    if (!damage_.empty()) {
      return FailAt({sector, -1, -1, -1, "is in an archive's entry that is damaged: " + damage_},
                    why);
    }
    if (entry_.method == 0) return file_->ReadAt(data_ + offset, buffer, n, why);
    if (spilled_) {
      if (spilled_->Size() < offset + n && !InflateToSpill(offset + n)) {
        return FailAt(
            {sector, -1, -1, -1,
             unkept_.empty() ? "cannot be unpacked from the archive again: " + AgainWords()
                             : "cannot be kept: the disk needs room in " +
                                   RunSpill()->FolderWords() + ", " + unkept_},
            why);
      }
      return spilled_->ReadAt(offset, buffer, n, why);
    }
    if (out_.size() < offset + n && !UnpackAgain(offset + n)) {
      return FailAt(
          {sector, -1, -1, -1, "cannot be unpacked from the archive again: " + AgainWords()}, why);
    }
    std::copy_n(out_.data() + offset, n, static_cast<uint8_t*>(buffer));
    return kOk;
  }

  // Why what was checked does not unpack again: the file no longer reads,
  // or no longer holds what it held.
  std::string AgainWords() const {
    return read_failure_.empty() ? "its file changed" : read_failure_;
  }

  // The first `n` bytes, unchecked (see PeekZipEntry): "" or why not.
  std::string Peek(uint8_t* head, size_t n) {
    size_t got = 0;
    while (got < n) {
      size_t k = Next(head + got, n - got);
      if (k == 0) break;
      got += k;
    }
    if (got == n) return "";
    std::string damage = Verdict(got, 0);
    return damage.empty() ? "its bytes cannot be read" : damage;
  }

  // Unpacks the whole entry once, front to back, giving each piece to
  // `take` and keeping none of it (see UnpackZipEntry).
  std::string Unpack(const std::function<bool(const uint8_t*, size_t)>& take) {
    constexpr size_t kPiece = 64 * 1024;
    std::vector<uint8_t> out(kPiece);
    uint32_t crc = 0;
    uint64_t given = 0;
    while (given < entry_.size) {
      size_t room = static_cast<size_t>(std::min<uint64_t>(kPiece, entry_.size - given));
      size_t n = Next(out.data(), room);
      if (n == 0) break;
      crc = Crc32(crc, out.data(), n);
      if (!take(out.data(), n)) return "stopped";
      given += n;
    }
    return Verdict(given, crc);
  }

 private:
  static constexpr size_t kChunk = 256 * 1024;
  // What a packed entry kept in memory holds at least once it is checked:
  // the start of a disk, which its cataloguing reads.
  static constexpr uint64_t kKept = 64 * 1024;
  // The largest deflated entry checked whole in memory at once: a floppy's
  // image, with room.
  static constexpr uint64_t kWhole = 4 << 20;
  static constexpr uint64_t kStep = 4096;

  void StartInflater() {
    if (entry_.method == 8) {
      std::memset(&stream_, 0, sizeof stream_);
      inflating_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
    } else if (entry_.method == 9) {
      deflate64_ = std::make_unique<Deflate64Inflater>(
          [this](uint8_t* buffer, size_t n) { return ReadCompressed(buffer, n); }, entry_.size);
    }
    read_ = 0;
    ended_ = false;
    zlib_failure_.clear();
  }
  void EndInflater() {
    if (inflating_) inflateEnd(&stream_);
    inflating_ = false;
  }

  // The next unpacked (or, stored, read) bytes, up to `room`: 0 once they
  // end or fail.
  size_t Next(uint8_t* out, size_t room) {
    if (entry_.method != 0) {
      aligned_ = false;
      return InflateInto(out, room);
    }
    size_t n = static_cast<size_t>(std::min<uint64_t>(room, entry_.size - read_));
    if (n == 0 || file_->ReadAt(data_ + read_, out, n, &read_failure_) != kOk) return 0;
    read_ += n;
    return n;
  }

  // The whole entry read once against its CRC-32 and sizes, keeping of it
  // the first `wanted` bytes in memory (at least kKept), none where it is
  // kept in the spill (a hard disk: what is read of it is unpacked again
  // there as it is read). Sets damage_ when it does not hold.
  void Check(uint64_t wanted) {
    checked_ = true;
    aligned_ = false;
    if (CheckWhole(wanted)) return;
    uint32_t crc = 0;
    uint64_t got = 0;
    auto chunk = std::make_unique_for_overwrite<uint8_t[]>(kChunk);
    if (entry_.method != 0 && !spilled_) {
      // What the catalogue reads first stays in memory.
      out_.resize(static_cast<size_t>(std::min<uint64_t>(entry_.size, std::max(wanted, kKept))));
      got = InflateInto(out_.data(), out_.size());
      out_.resize(static_cast<size_t>(got));
      crc = Crc32(crc, out_.data(), out_.size());
    }
    while (got < entry_.size) {
      size_t room = static_cast<size_t>(std::min<uint64_t>(kChunk, entry_.size - got));
      size_t n = Next(chunk.get(), room);
      if (n == 0) break;
      crc = Crc32(crc, chunk.get(), n);
      got += n;
    }
    damage_ = Verdict(got, crc);
    if (spilled_) {
      EndInflater();
      StartInflater();
    }
  }

  // The same for a deflated entry of a floppy's size kept in memory, at
  // once from memory into memory (InflateWhole): false where it cannot
  // tell, and the streaming inflater is to check it.
  bool CheckWhole(uint64_t wanted) {
    if (entry_.method != 8 || spilled_ || entry_.size > kWhole || entry_.compressed > kWhole) {
      return false;
    }
    size_t compressed = static_cast<size_t>(entry_.compressed);
    size_t size = static_cast<size_t>(entry_.size);
    auto in = std::make_unique_for_overwrite<uint8_t[]>(compressed);
    if (file_->ReadAt(data_, in.get(), compressed, &read_failure_) != kOk) return false;
    auto out = std::make_unique_for_overwrite<uint8_t[]>(std::max<size_t>(size, 1));
    size_t got = 0;
    WholeInflate r = InflateWhole(in.get(), compressed, out.get(), size, got);
    if (r == WholeInflate::kUnavailable || r == WholeInflate::kFailed) return false;
    uint32_t crc = r == WholeInflate::kDone ? Crc32(0, out.get(), got) : 0;
    if (r == WholeInflate::kTooLarge) {
      damage_ = "it unpacks to more than the " + Thousands(size) + " bytes the archive says";
    } else if (got < size) {
      damage_ =
          "it unpacks to " + Thousands(got) + " bytes, where the archive says " + Thousands(size);
    } else if (crc != entry_.crc) {
      damage_ = CrcWords(crc);
    }
    size_t kept = static_cast<size_t>(std::min<uint64_t>(got, std::max(wanted, kKept)));
    out_.assign(out.get(), out.get() + kept);
    // Read on from the start, should more be asked for.
    EndInflater();
    StartInflater();
    read_failure_.clear();
    return true;
  }

  // Unpacks into the spill up to `wanted`, a chunk at a time.
  bool InflateToSpill(uint64_t wanted) {
    auto chunk = std::make_unique_for_overwrite<uint8_t[]>(kChunk);
    while (unkept_.empty() && spilled_->Size() < wanted) {
      size_t room = static_cast<size_t>(std::min<uint64_t>(kChunk, entry_.size - spilled_->Size()));
      size_t got = InflateInto(chunk.get(), room);
      if (got == 0) break;
      unkept_ = spilled_->Append(chunk.get(), got);
    }
    return unkept_.empty() && spilled_->Size() >= wanted;
  }

  // Why the `got` bytes unpacked, whose CRC-32 is `crc`, are not the
  // entry: "" when they are, and its compressed data ends with them.
  std::string Verdict(uint64_t got, uint32_t crc) {
    if (got < entry_.size) {
      std::string why = deflate64_ && deflate64_->failed() ? deflate64_->why()
                        : !zlib_failure_.empty()           ? zlib_failure_
                        : !read_failure_.empty() ? "its bytes cannot be read: " + read_failure_
                        : ended_                 ? ""
                                                 : "its compressed data ends early";
      std::string sizes = "it unpacks to " + Thousands(got) + " bytes, where the archive says " +
                          Thousands(entry_.size);
      return why.empty() ? sizes : why + " (" + sizes + ")";
    }
    if (entry_.method != 0) {
      uint8_t past;
      if (InflateInto(&past, 1) != 0) {
        return "it unpacks to more than the " + Thousands(entry_.size) + " bytes the archive says";
      }
      if (deflate64_ && deflate64_->failed()) return deflate64_->why();
      if (!deflate64_ && !ended_) {
        return !zlib_failure_.empty() ? zlib_failure_
                                      : "its compressed data ends early, after all " +
                                            Thousands(entry_.size) + " of its bytes";
      }
    }
    if (crc != entry_.crc) return CrcWords(crc);
    return "";
  }
  std::string CrcWords(uint32_t crc) const {
    return "its CRC-32 is " + Hex32(crc) + ", where the archive says " + Hex32(entry_.crc);
  }

  // The next compressed bytes, up to `n`: 0 at their end or when they
  // cannot be read.
  size_t ReadCompressed(uint8_t* buffer, size_t n) {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(entry_.compressed - read_, n));
    if (chunk == 0 || file_->ReadAt(data_ + read_, buffer, chunk, &read_failure_) != kOk) return 0;
    read_ += chunk;
    return chunk;
  }

  // After the check, a packed entry kept in memory holds its first bytes:
  // the rest, up to `wanted` rounded up to a step of 4 KiB (a disk's
  // catalogue reads little past its FAT and root), is unpacked again from
  // the start. False when it cannot be (the file no longer reads).
  bool UnpackAgain(uint64_t wanted) {
    // The inflater goes on where what is kept ends, or starts again and
    // passes over what is kept.
    if (!aligned_) {
      EndInflater();
      StartInflater();
      auto chunk = std::make_unique_for_overwrite<uint8_t[]>(kChunk);
      for (uint64_t skipped = 0; skipped < out_.size();) {
        size_t n = InflateInto(
            chunk.get(), static_cast<size_t>(std::min<uint64_t>(kChunk, out_.size() - skipped)));
        if (n == 0) return false;
        skipped += n;
      }
      aligned_ = true;
    }
    uint64_t target = std::min<uint64_t>(entry_.size, (wanted + kStep - 1) / kStep * kStep);
    size_t before = out_.size();
    out_.resize(static_cast<size_t>(target));
    size_t got = InflateInto(out_.data() + before, static_cast<size_t>(target - before));
    out_.resize(before + got);
    return out_.size() >= wanted;
  }

  // Fills `out` with the next `room` bytes unpacked, as far as the data
  // goes: how many it got (0 once it ends or fails).
  size_t InflateInto(uint8_t* out, size_t room) {
    if (deflate64_) return deflate64_->failed() ? 0 : deflate64_->Read(out, room);
    if (!inflating_ || ended_ || !zlib_failure_.empty()) return 0;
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
      if (r != Z_OK) {
        zlib_failure_ = std::string("its deflated data is damaged (") +
                        (stream_.msg != nullptr ? stream_.msg : "zlib error " + std::to_string(r)) +
                        ")";
        break;
      }
    }
    return room - stream_.avail_out;
  }

  std::shared_ptr<DiskBytes> file_;
  uint64_t data_;  // where the entry's data begins in the file
  ZipEntry entry_;
  z_stream stream_{};
  bool inflating_ = false;
  bool ended_ = false;
  std::string zlib_failure_;  // what zlib found wrong in the deflated data
  std::string read_failure_;  // why the file could not be read
  std::unique_ptr<Deflate64Inflater> deflate64_;
  uint64_t read_ = 0;  // the bytes of the entry's data read from the file
  uint8_t in_[16384];
  bool checked_ = false;
  // The inflater's output so far is out_: it goes on from there.
  bool aligned_ = true;
  std::string damage_;                     // why the entry cannot be trusted, once checked
  std::vector<uint8_t> out_;               // its first bytes unpacked
  std::unique_ptr<SpilledBytes> spilled_;  // in place of out_, when spilled
  std::string unkept_;                     // why the spill could not take what was unpacked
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
  entry.crc = Le32(h + 16);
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
                                         bool spilled, bool checked = false) {
  if (entry.size > kLargestHardDisk) return nullptr;
  uint8_t local[kLocalHeader];
  if (!ReadAll(*file, entry.local_header, local, kLocalHeader) || Le32(local) != 0x04034b50) {
    return nullptr;
  }
  // Each term is below 2^32 + 2^17: the sum cannot overflow.
  uint64_t data = entry.local_header + kLocalHeader + Le16(local + 26) + Le16(local + 28);
  if (data + entry.compressed > file->Size()) return nullptr;
  if (!entry.readable() || (entry.method == 0 && entry.compressed != entry.size)) return nullptr;
  return std::make_unique<ZipEntryBytes>(std::move(file), data, entry, spilled, checked);
}

}  // namespace

std::unique_ptr<DiskBytes> OpenZipEntryBytes(std::shared_ptr<DiskBytes> file, const ZipEntry& entry,
                                             bool spilled, bool checked) {
  return OpenEntry(std::move(file), entry, spilled, checked);
}

std::string UnpackZipEntry(const std::shared_ptr<DiskBytes>& file, const ZipEntry& entry,
                           const std::function<bool(const uint8_t*, size_t)>& take) {
  std::unique_ptr<ZipEntryBytes> bytes = OpenEntry(file, entry, false);
  if (!bytes) return "its local header does not fit in the archive";
  return bytes->Unpack(take);
}

std::string PeekZipEntry(const std::shared_ptr<DiskBytes>& file, const ZipEntry& entry,
                         uint8_t* head, size_t n) {
  std::unique_ptr<ZipEntryBytes> bytes = OpenEntry(file, entry, false);
  if (!bytes) return "its local header does not fit in the archive";
  if (n > entry.size) return "it is shorter than " + Thousands(n) + " bytes";
  return bytes->Peek(head, n);
}

std::string ZipEntryDamage(const DiskBytes& bytes) {
  const auto* entry = dynamic_cast<const ZipEntryBytes*>(&bytes);
  return entry != nullptr ? entry->damage() : "";
}

}  // namespace platform
