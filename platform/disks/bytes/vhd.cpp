// The footer and the dynamic header are big-endian, each with a checksum:
// the one's complement of the sum of its bytes, its own field taken as 0.
// A checksum that does not match is a doubt, not a refusal: it covers only
// these few fields, each of which is checked here for sense on its own, and
// a bit flipped in a field the reading does not use (a time stamp, the
// creator's name) would otherwise refuse a disk whose every sector reads.
// The sector bitmaps of a dynamic disk's blocks are not read: a block in the
// table is read whole, as the writers of such disks fill it.
#include "disks/bytes/vhd.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/numbers.h"
#include "platform/errors.h"

namespace platform {
namespace {

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint64_t Be64(const uint8_t* p) {
  return (uint64_t{Be32(p)} << 32) | Be32(p + 4);
}

constexpr uint64_t kNone = ~uint64_t{0};
// A VHD holds at most 2,040 GiB.
constexpr uint64_t kLargestDisk = 2040ull << 30;
// The most blocks whose table is read: 16 MiB of table, the blocks of a
// disk of 2,040 GiB at 512 KiB a block.
constexpr uint64_t kMostBlocks = 4ull << 20;
constexpr uint32_t kUnallocated = 0xFFFFFFFF;

// The checksum of `n` bytes with the 4 at `field` taken as 0.
uint32_t Checksum(const uint8_t* bytes, size_t n, size_t field) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += (i >= field && i < field + 4) ? 0 : bytes[i];
  return ~sum;
}

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

// The doubt of a checksum that does not match, or "".
std::string ChecksumDoubt(const char* what, const uint8_t* bytes, size_t n, size_t field) {
  uint32_t kept = Be32(bytes + field), sum = Checksum(bytes, n, field);
  if (kept == sum) return "";
  return std::string("its ") + what + "'s checksum is " + Hex(kept) + ", where its bytes give " +
         Hex(sum);
}

// A name in UTF-16 big-endian, up to its first 0, as UTF-8; a control
// character or a lone surrogate shows as '?'.
std::string FromUtf16Be(const uint8_t* p, size_t units) {
  std::string out;
  for (size_t i = 0; i < units; ++i) {
    uint32_t c = (uint32_t{p[2 * i]} << 8) | p[2 * i + 1];
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
      uint32_t low = (uint32_t{p[2 * i + 2]} << 8) | p[2 * i + 3];
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c < 0xE000)) c = '?';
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
  return out;
}

class VhdBytes final : public DiskBytes {
 public:
  VhdBytes(std::unique_ptr<DiskBytes> file, uint64_t size) : file_(std::move(file)), size_(size) {}
  int Open(const uint8_t* footer, uint64_t footer_at, std::string& why);
  uint64_t Size() const override { return size_; }
  int ReadAt(uint64_t offset, void* buffer, size_t n, std::string* why) override;

 private:
  int OpenDynamic(uint64_t header_at, std::string& why);

  std::unique_ptr<DiskBytes> file_;
  uint64_t size_;
  bool dynamic_ = false;
  uint64_t block_bytes_ = 0, bitmap_bytes_ = 0;
  std::vector<uint32_t> table_;  // a dynamic disk's blocks, by the sector of each in the file
  std::string doubt_;

 public:
  const std::string& Doubt() const { return doubt_; }
};

int VhdBytes::OpenDynamic(uint64_t header_at, std::string& why) {
  uint64_t file_size = file_->Size();
  uint8_t h[1024];
  if (header_at > file_size || file_size - header_at < sizeof h ||
      file_->ReadAt(header_at, h, sizeof h) != kOk) {
    why = "its dynamic disk header at byte " + Thousands(header_at) +
          " is not in the file, which ends at byte " + Thousands(file_size);
    return kDiskMedia;
  }
  if (std::memcmp(h, "cxsparse", 8) != 0) {
    why = "its dynamic disk header at byte " + Thousands(header_at) +
          " does not begin with \"cxsparse\"";
    return kDiskMedia;
  }
  std::string doubt = ChecksumDoubt("dynamic disk header", h, sizeof h, 36);
  if (!doubt.empty()) doubt_ += (doubt_.empty() ? "" : ", and ") + doubt;
  uint64_t table_at = Be64(h + 16);
  uint64_t entries = Be32(h + 28);
  block_bytes_ = Be32(h + 32);
  if (block_bytes_ < 512 || block_bytes_ > (256u << 20) || (block_bytes_ & (block_bytes_ - 1))) {
    why = "its dynamic disk header gives blocks of " + Thousands(block_bytes_) +
          " bytes, not a power of two from 512 bytes to 256 MiB";
    return kDiskMedia;
  }
  uint64_t blocks = (size_ + block_bytes_ - 1) / block_bytes_;
  if (entries < blocks) {
    why = "its block table holds " + Thousands(entries) + " blocks of " + Thousands(block_bytes_) +
          " bytes, fewer than the " + Thousands(blocks) + " its disk of " + Thousands(size_) +
          " bytes needs";
    return kDiskMedia;
  }
  if (blocks > kMostBlocks) {
    why = "its disk is " + Thousands(blocks) + " blocks of " + Thousands(block_bytes_) +
          " bytes, more than the " + Thousands(kMostBlocks) + " a table is read for";
    return kDiskMedia;
  }
  if (table_at > file_size || blocks * 4 > file_size - table_at) {
    why = "its block table at bytes " + Thousands(table_at) + " to " +
          Thousands(table_at + blocks * 4) + " runs past the end of the file at byte " +
          Thousands(file_size);
    return kDiskMedia;
  }
  std::vector<uint8_t> table(static_cast<size_t>(blocks) * 4);
  if (int e = file_->ReadAt(table_at, table.data(), table.size(), &why)) return e;
  // A block's sector bitmap: a bit a sector, padded to whole sectors.
  bitmap_bytes_ = (block_bytes_ / 512 / 8 + 511) / 512 * 512;
  table_.resize(static_cast<size_t>(blocks));
  for (size_t b = 0; b < table_.size(); ++b) {
    table_[b] = Be32(&table[b * 4]);
    if (table_[b] == kUnallocated) continue;
    // The disk's last block may end with it, short of a whole block.
    uint64_t start = uint64_t{table_[b]} * 512;
    uint64_t end = start + bitmap_bytes_ + std::min(block_bytes_, size_ - b * block_bytes_);
    if (end > file_size) {
      why = "its block table puts block " + Thousands(b) + " at bytes " + Thousands(start) +
            " to " + Thousands(end) + ", past the end of the file at byte " + Thousands(file_size);
      return kDiskMedia;
    }
  }
  dynamic_ = true;
  return kOk;
}

int VhdBytes::Open(const uint8_t* f, uint64_t footer_at, std::string& why) {
  doubt_ = ChecksumDoubt("footer", f, kVhdFooter, 64);
  uint32_t type = Be32(f + 60);
  if (type < 2 || type > 4) {
    why = "its footer gives disk type " + std::to_string(type) +
          ", which is none of fixed (2), dynamic (3) and differencing (4)";
    return kDiskMedia;
  }
  if (size_ == 0 || size_ > kLargestDisk) {
    why = "its footer gives a disk of " + Thousands(size_) + " bytes, where a VHD holds 1 to " +
          Thousands(kLargestDisk) + " bytes";
    return kDiskMedia;
  }
  if (type == 2) {
    if (size_ > footer_at) {
      why = "its footer gives a disk of " + Thousands(size_) + " bytes, but the file holds " +
            Thousands(footer_at) + " bytes before its footer";
      return kDiskMedia;
    }
    return kOk;
  }
  uint64_t header_at = Be64(f + 16);
  if (type == 4) {
    // The parent's name is in the header, where there is one.
    uint8_t h[1024];
    std::string parent;
    if (header_at <= file_->Size() && file_->Size() - header_at >= sizeof h &&
        file_->ReadAt(header_at, h, sizeof h) == kOk && std::memcmp(h, "cxsparse", 8) == 0) {
      parent = FromUtf16Be(h + 64, 256);
    }
    why = "it is a differencing disk, which holds only what differs from its parent disk" +
          (parent.empty() ? std::string(" (whose name it does not give)") : " '" + parent + "'") +
          "; merge the two into one raw image with `qemu-img convert -O raw`, the parent beside "
          "it, and read that";
    return kDiskMedia;
  }
  return OpenDynamic(header_at, why);
}

int VhdBytes::ReadAt(uint64_t offset, void* buffer, size_t n, std::string* why) {
  if (offset > size_ || n > size_ - offset)
    return FailAt(PastTheEnd(offset, size_, "the disk"), why);
  auto* out = static_cast<uint8_t*>(buffer);
  while (n > 0) {
    uint64_t from = offset;
    size_t piece = n;
    if (dynamic_) {
      uint64_t block = offset / block_bytes_, within = offset % block_bytes_;
      piece = static_cast<size_t>(std::min<uint64_t>(n, block_bytes_ - within));
      uint32_t sector = table_[static_cast<size_t>(block)];
      if (sector == kUnallocated) {
        std::memset(out, 0, piece);
        out += piece, offset += piece, n -= piece;
        continue;
      }
      from = uint64_t{sector} * 512 + bitmap_bytes_ + within;
    }
    std::string failure;
    if (int e = file_->ReadAt(from, out, piece, &failure)) {
      if (e != kDiskMedia) return e;
      UnreadSector unread;
      std::string reason = "cannot be read from the VHD file";
      if (file_->TakeFailedSector(unread)) reason = unread.reason;
      return FailAt({offset / SectorArray::kSectorSize, -1, -1, -1, reason}, why);
    }
    out += piece, offset += piece, n -= piece;
  }
  return kOk;
}

}  // namespace

bool IsVhdFooter(const uint8_t* bytes, size_t n) {
  return n >= 8 && std::memcmp(bytes, "conectix", 8) == 0;
}

bool EndsWithVhdFooter(const uint8_t* tail, size_t n) {
  return (n >= kVhdFooter && IsVhdFooter(tail + n - kVhdFooter, kVhdFooter)) ||
         (n >= kVhdFooter - 1 && IsVhdFooter(tail + n - (kVhdFooter - 1), kVhdFooter - 1));
}

int OpenVhd(std::unique_ptr<DiskBytes> file, std::unique_ptr<DiskBytes>& disk, std::string& why) {
  uint64_t size = file->Size();
  // The copy at the start of a dynamic disk, else the footer at the end; a
  // footer of 511 bytes is read as one of 512 whose last byte, reserved, is 0.
  uint8_t footer[kVhdFooter] = {};
  uint64_t footer_at = kNone;
  if (size >= kVhdFooter && file->ReadAt(0, footer, kVhdFooter) == kOk &&
      IsVhdFooter(footer, kVhdFooter)) {
    footer_at = 0;
  }
  uint8_t tail[kVhdTail] = {};
  if (size >= kVhdTail && file->ReadAt(size - kVhdTail, tail, kVhdTail) == kOk) {
    // A fixed disk's footer is the one at its end, whatever lies at its start.
    bool fixed_at_start = footer_at == 0 && Be32(footer + 60) == 2;
    if (IsVhdFooter(tail, kVhdTail)) {
      if (footer_at == kNone || fixed_at_start) {
        std::memcpy(footer, tail, kVhdTail);
        footer_at = size - kVhdTail;
      }
    } else if (footer_at == kNone && IsVhdFooter(tail + 1, kVhdTail - 1)) {
      std::memset(footer, 0, sizeof footer);
      std::memcpy(footer, tail + 1, kVhdTail - 1);
      footer_at = size - (kVhdTail - 1);
    }
  }
  if (footer_at == kNone) {
    why = "it has no VHD footer (\"conectix\") at its start or its end";
    return kDiskMedia;
  }
  auto vhd = std::make_unique<VhdBytes>(std::move(file), Be64(footer + 48));
  if (int e = vhd->Open(footer, footer_at, why)) return e;
  why = vhd->Doubt();
  disk = std::move(vhd);
  return kOk;
}

}  // namespace platform
