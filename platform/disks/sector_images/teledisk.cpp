// Teledisk (.TD0): a 12-byte header checked by its CRC, then (after an
// optional comment) track records of sector records to an end record. "td"
// images hold that body compressed: LZSS with adaptive Huffman codes from
// version 2.0 on, LZW before.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "base/little_endian.h"
#include "base/numbers.h"
#include "disks/sector_images/lzh_tree.h"
#include "disks/sector_images/sector_images.h"
#include "platform/errors.h"

namespace platform {
namespace {

constexpr size_t kLargestBody = 16u << 20;

// The LZSS + adaptive Huffman stream of version 2.x.
class LzhDecoder {
 public:
  LzhDecoder(const uint8_t* data, size_t n) : data_(data), size_(n) { ring_.fill(0x20); }

  // Decodes until `out` holds at least `wanted` bytes, the input ends, or
  // the cap is reached (false). The parser pulls what it needs, so a
  // damaged stream is not expanded beyond the point where parsing fails.
  bool DecodeUntil(std::vector<uint8_t>& out, size_t wanted) {
    while (out.size() < wanted && !ended_) {
      int s = DecodeSymbol();
      if (s < 0) {
        ended_ = true;
        break;
      }
      if (s < 256) {
        if (out.size() >= kLargestBody) return false;
        out.push_back(static_cast<uint8_t>(s));
        ring_[static_cast<size_t>(r_)] = static_cast<uint8_t>(s);
        r_ = (r_ + 1) & (kRing - 1);
        continue;
      }
      int position = DecodePosition();
      if (position < 0) {
        ended_ = true;
        break;
      }
      int src = (r_ - position - 1) & (kRing - 1);
      for (int k = 0; k < s - 253; ++k) {
        uint8_t c = ring_[static_cast<size_t>(src)];
        src = (src + 1) & (kRing - 1);
        if (out.size() >= kLargestBody) return false;
        out.push_back(c);
        ring_[static_cast<size_t>(r_)] = c;
        r_ = (r_ + 1) & (kRing - 1);
      }
    }
    return true;
  }

 private:
  static constexpr int kRing = 4096, kMaxLen = 60;
  static constexpr int kNodes = LzhTree::kNodes;

  int Bit() {
    if (bit_ == size_ * 8) return -1;
    int b = (data_[bit_ / 8] >> (7 - bit_ % 8)) & 1;
    ++bit_;
    return b;
  }

  int DecodeSymbol() {
    int n = tree_.down[LzhTree::kRoot];
    while (n < kNodes) {
      int b = Bit();
      if (b < 0) return -1;
      n = tree_.down[static_cast<size_t>(n + b)];
    }
    int s = n - kNodes;
    tree_.Update(s);
    return s;
  }

  int DecodePosition() {
    int b = 0;
    for (int i = 0; i < 8; ++i) {
      int bit = Bit();
      if (bit < 0) return -1;
      b = b * 2 + bit;
    }
    int upper, length;
    if (b < 0x20) {
      upper = 0, length = 3;
    } else if (b < 0x50) {
      upper = 1 + (b - 0x20) / 16, length = 4;
    } else if (b < 0x90) {
      upper = 4 + (b - 0x50) / 8, length = 5;
    } else if (b < 0xC0) {
      upper = 12 + (b - 0x90) / 4, length = 6;
    } else if (b < 0xF0) {
      upper = 24 + (b - 0xC0) / 2, length = 7;
    } else {
      upper = 48 + (b - 0xF0), length = 8;
    }
    for (int i = 0; i < length - 2; ++i) {
      int bit = Bit();
      if (bit < 0) return -1;
      b = b * 2 + bit;
    }
    return upper * 64 + (b & 0x3F);
  }

  const uint8_t* data_;
  size_t size_;
  size_t bit_ = 0;
  int r_ = kRing - kMaxLen;
  bool ended_ = false;
  std::array<uint8_t, kRing> ring_{};
  LzhTree tree_;
};

// The LZW blocks of version 1.x. The dictionary holds each entry as its
// prefix entry and last byte. A block the file's end cuts gives the codes
// that are whole; false for a stream that breaks, or (`too_large`) that
// unpacks to more than the bound.
bool DecodeLzw(const uint8_t* data, size_t n, std::vector<uint8_t>& out, bool& too_large) {
  std::array<uint16_t, 4096> prefix{};
  std::array<uint8_t, 4096> last{}, first{};
  std::array<uint16_t, 4096> length{};
  std::array<uint8_t, 4096> entry{};
  size_t p = 0;
  while (n - p >= 2) {
    size_t w = data[p] | (data[p + 1] << 8);
    p += 2;
    if (w % 3 != 0) return false;
    size_t codes = w / 3, bytes = (w + 1) / 2;
    if (bytes > n - p) {
      bytes = n - p;  // cut: the codes whose 12 bits are whole (two in 3 bytes)
      codes = std::min(codes, bytes * 2 / 3);
    }
    const uint8_t* block = data + p;
    p += bytes;
    for (int i = 0; i < 256; ++i) {
      last[i] = first[i] = static_cast<uint8_t>(i);
      length[i] = 1;
    }
    int next = 256, prev = -1;
    for (size_t i = 0; i < codes; ++i) {
      const uint8_t* q = block + i / 2 * 3;
      int c = (i % 2 == 0) ? (q[0] | (q[1] << 8)) & 0xFFF
                           : static_cast<int>((q[0] | (q[1] << 8) | (uint32_t{q[2]} << 16)) >> 12);
      int code = c;
      bool repeat_first = false;  // the entry not yet made: prev + first byte of prev
      if (c == next && prev >= 0) {
        code = prev;
        repeat_first = true;
      } else if (c >= next) {
        return false;
      }
      size_t len = length[static_cast<size_t>(code)];
      if (out.size() + len + (repeat_first ? 1 : 0) > kLargestBody) {
        too_large = true;
        return false;
      }
      for (size_t k = len, at = static_cast<size_t>(code); k > 0; --k) {
        entry[k - 1] = last[at];
        at = prefix[at];
      }
      out.insert(out.end(), entry.begin(), entry.begin() + static_cast<long>(len));
      uint8_t head = first[static_cast<size_t>(code)];
      if (repeat_first) out.push_back(head);
      if (prev >= 0 && next < 4096) {
        prefix[static_cast<size_t>(next)] = static_cast<uint16_t>(prev);
        last[static_cast<size_t>(next)] = head;
        first[static_cast<size_t>(next)] = first[static_cast<size_t>(prev)];
        length[static_cast<size_t>(next)] =
            static_cast<uint16_t>(length[static_cast<size_t>(prev)] + 1);
        ++next;
      }
      prev = c;
    }
  }
  return true;
}

// Expands a sector data block into `size` bytes.
bool Expand(uint8_t method, const uint8_t* p, size_t n, size_t size, std::vector<uint8_t>& out) {
  out.clear();
  switch (method) {
    case 0:
      if (n != size) return false;
      out.assign(p, p + n);
      return true;
    case 1:
      for (size_t i = 0; i < n;) {
        if (n - i < 4) return false;
        size_t count = p[i] | (p[i + 1] << 8);
        if (count == 0 || out.size() + 2 * count > size) return false;
        for (size_t k = 0; k < count; ++k) {
          out.push_back(p[i + 2]);
          out.push_back(p[i + 3]);
        }
        i += 4;
      }
      return out.size() == size;
    case 2:
      for (size_t i = 0; i < n;) {
        if (n - i < 2) return false;
        size_t k = p[i], r = p[i + 1];
        i += 2;
        if (k == 0) {
          if (r > n - i || out.size() + r > size) return false;
          out.insert(out.end(), p + i, p + i + r);
          i += r;
        } else {
          size_t block = 2 * k;
          if (block > n - i || out.size() + block * r > size) return false;
          for (size_t m = 0; m < r; ++m) out.insert(out.end(), p + i, p + i + block);
          i += block;
        }
      }
      return out.size() == size;
    default:
      return false;
  }
}

}  // namespace

LzhTree::LzhTree() {
  for (int s = 0; s < kSymbols; ++s) {
    freq[s] = 1;
    down[s] = kNodes + s;
    up[kNodes + s] = s;
  }
  for (int n = kSymbols, a = 0; n < kNodes; ++n, a += 2) {
    freq[n] = static_cast<uint16_t>(freq[a] + freq[a + 1]);
    down[n] = a;
    up[a] = up[a + 1] = n;
  }
  freq[kNodes] = 0xFFFF;
  up[kRoot] = 0;
}

void LzhTree::Rebuild() {
  int j = 0;
  for (int i = 0; i < kNodes; ++i) {
    if (down[i] >= kNodes) {
      freq[j] = static_cast<uint16_t>((freq[i] + 1) / 2);
      down[j] = down[i];
      ++j;
    }
  }
  for (int n = kSymbols, a = 0; n < kNodes; ++n, a += 2) {
    auto f = static_cast<uint16_t>(freq[a] + freq[a + 1]);
    int k = n;
    while (freq[k - 1] > f) --k;
    for (int m = n; m > k; --m) {
      freq[m] = freq[m - 1];
      down[m] = down[m - 1];
    }
    freq[k] = f;
    down[k] = a;
  }
  for (int i = 0; i < kNodes; ++i) {
    up[down[i]] = i;
    if (down[i] < kNodes) up[down[i] + 1] = i;
  }
}

void LzhTree::Update(int symbol) {
  if (freq[kRoot] == kLimit) Rebuild();
  int n = up[kNodes + symbol];
  do {
    uint16_t f = ++freq[n];
    if (f > freq[n + 1]) {
      int m = n + 1;
      while (f > freq[m + 1]) ++m;
      freq[n] = freq[m];
      freq[m] = f;
      int x = down[n];
      up[x] = m;
      if (x < kNodes) up[x + 1] = m;
      int y = down[m];
      down[m] = x;
      up[y] = n;
      if (y < kNodes) up[y + 1] = n;
      down[n] = y;
      n = m;
    }
    n = up[n];
  } while (n != 0);
}

bool IsTeledHeader(const uint8_t* head, size_t n) {
  if (n < 12 || !((head[0] == 'T' && head[1] == 'D') || (head[0] == 't' && head[1] == 'd'))) {
    return false;
  }
  // CRC-16, polynomial 0xA097, over the first 10 bytes.
  uint16_t crc = 0;
  for (size_t i = 0; i < 10; ++i) {
    crc = static_cast<uint16_t>(crc ^ (head[i] << 8));
    for (int b = 0; b < 8; ++b) {
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0xA097 : crc << 1);
    }
  }
  return crc == Le16(head + 10);
}

int DecodeTeledisk(const std::vector<uint8_t>& file, SectorArray& out, std::string& why) {
  if (!IsTeledHeader(file.data(), file.size())) {
    why = "its header's signature or check sum is not a Teledisk header's";
    return kDiskMedia;
  }
  bool advanced = file[0] == 't';
  if (file[2] != 0) {
    why = "it is volume " + std::to_string(file[2] + 1) + " of a set, not the first";
    return kDiskMedia;
  }
  uint8_t version = file[4], stepping = file[7];
  // The body: the file after its header, or that decoded, pulled as far as
  // the parse needs it.
  std::vector<uint8_t> decoded;
  std::unique_ptr<LzhDecoder> lzh;
  const uint8_t* body = file.data() + 12;
  size_t size = file.size() - 12;
  bool too_large = false;
  auto fail = [&](const std::string& what) {
    why = too_large ? "its compressed body unpacks to more than any floppy holds" : what;
    return kDiskMedia;
  };
  if (advanced && version >= 20) {
    lzh = std::make_unique<LzhDecoder>(body, size);
    size = 0;
  } else if (advanced) {
    if (!DecodeLzw(body, size, decoded, too_large)) {
      return fail("its compressed body (LZW) breaks off or holds a code that was never made");
    }
    body = decoded.data();
    size = decoded.size();
  }
  size_t p = 0;
  auto need = [&](size_t n) {
    if (lzh && n > size - p) {
      if (!lzh->DecodeUntil(decoded, p + n)) too_large = true;
      body = decoded.data();
      size = decoded.size();
    }
    return !too_large && n <= size - p;
  };
  // Where a record lies: in the file, or in the unpacked body.
  auto at = [&](size_t record) {
    return advanced ? "at byte " + Thousands(record) + " of its unpacked body"
                    : "at byte " + Thousands(12 + record);
  };
  if (stepping & 0x80) {
    if (!need(10)) return fail("its comment's header is not in the file");
    size_t text = body[p + 2] | (body[p + 3] << 8);
    p += 10;
    if (!need(text)) return fail("its comment is not in the file");
    p += text;
  }
  // A file cut short (or whose compressed body ends early) loses the sectors
  // from the cut on: those after it are missing, as is a sector whose data
  // the cut splits.
  const std::string cut_off = "is not in the file, which ends at byte " + Thousands(file.size());
  std::vector<TrackSector> sectors;
  uint64_t expanded = 0;
  bool cut = false;
  while (!cut) {
    if (!need(1)) {
      cut = true;  // no end record
      break;
    }
    uint8_t count = body[p];
    if (count == 0xFF) break;
    if (!need(4)) {
      cut = true;
      break;
    }
    uint8_t cylinder = body[p + 1], head = body[p + 2] & 1;
    p += 4;
    size_t track_first = sectors.size();
    int headers = 0;  // the track's sector headers in the file
    for (int i = 0; i < count && !cut; ++i) {
      if (!need(6)) {
        cut = true;
        break;
      }
      ++headers;
      const uint8_t* h = body + p;
      size_t record = p;
      p += 6;
      uint8_t size_code = h[3], flags = h[4];
      TrackSector s;
      s.cylinder = cylinder;
      s.head = head;
      s.number = h[2];
      s.size_code = size_code;
      if (flags & 0x02) s.why = "was read with a CRC error (the image says so)";
      s.unused = (flags & 0x10) != 0;  // not allocated by DOS: no data, and no damage
      if ((flags & 0x30) == 0 && size_code < 8) {
        size_t sector_size = size_t{128} << size_code;
        size_t block = 0;
        if (need(2)) {
          block = body[p] | (body[p + 1] << 8);
          p += 2;
          if (block < 1 || block > 2 * sector_size + 8) {
            return fail("the data of its sector record " + at(record) + " claims " +
                        Thousands(block) + " bytes");
          }
        }
        if (block == 0 || !need(block)) {
          if (too_large) return fail("");
          cut = true;
          s.why = cut_off;
        } else {
          if ((expanded += sector_size) > kLargestDecodedImage) {
            return fail("it holds more sectors than any floppy");
          }
          if (!Expand(body[p], body + p + 1, block - 1, sector_size, s.data)) {
            return fail("the data of its sector record " + at(record) +
                        " is packed by an unknown method or unpacks to the wrong size");
          }
          p += block;
          s.has_data = true;
        }
      }
      if (flags & 0x40) continue;  // not a real sector: Teledisk made its header up
      sectors.push_back(std::move(s));
    }
    if (headers < count) {
      for (size_t k = track_first; k < sectors.size(); ++k) sectors[k].track_cut = true;
    }
  }
  if (too_large) return fail("");
  if (cut) out.past_end = cut_off;
  return LineariseTracks(sectors, out, why);
}

}  // namespace platform
