#include "disks/containers/stream_memory.h"

#include "disks/formats.h"

namespace platform {
namespace {

// A variable-length number of an xz header: 7 bits a byte, low first.
bool Varint(const uint8_t* p, size_t n, size_t& at, uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 63 && at < n; shift += 7) {
    uint8_t b = p[at++];
    value |= uint64_t{b & 0x7Fu} << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

// The dictionary of the LZMA2 filter in the first block header of an xz
// stream: the block header follows the 12-byte stream header.
uint64_t XzDictionary(const uint8_t* h, size_t n) {
  constexpr size_t kBlock = 12;
  if (n < kBlock + 2 || h[kBlock] == 0) return 0;  // 0: the index, no block
  size_t end = kBlock + (size_t{h[kBlock]} + 1) * 4;
  if (end > n) end = n;
  uint8_t flags = h[kBlock + 1];
  size_t at = kBlock + 2;
  uint64_t ignored;
  if ((flags & 0x40) && !Varint(h, end, at, ignored)) return 0;  // compressed size
  if ((flags & 0x80) && !Varint(h, end, at, ignored)) return 0;  // uncompressed size
  int filters = (flags & 0x03) + 1;
  for (int i = 0; i < filters; ++i) {
    uint64_t id, size;
    if (!Varint(h, end, at, id) || !Varint(h, end, at, size) || size > end - at) return 0;
    if (id == 0x21 && size == 1) {  // LZMA2: its one byte of properties
      uint8_t b = h[at];
      if (b > 40) return 0;
      if (b == 40) return 0xFFFFFFFFull;
      return uint64_t{2u | (b & 1u)} << (b / 2 + 11);
    }
    at += size;
  }
  return 0;
}

// The window of a zstd frame, from its frame header.
uint64_t ZstdWindow(const uint8_t* h, size_t n) {
  if (n < 6) return 0;
  uint8_t descriptor = h[4];
  bool single = (descriptor & 0x20) != 0;
  if (!single) {
    uint8_t w = h[5];
    uint64_t base = uint64_t{1} << (10 + (w >> 3));
    return base + base / 8 * (w & 7);
  }
  // A single segment: the window is the frame's content size.
  size_t at = 5 + ((descriptor & 0x03) == 0 ? 0 : size_t{1} << ((descriptor & 0x03) - 1));
  int field = descriptor >> 6;
  size_t bytes = field == 0 ? 1 : size_t{1} << field;
  if (at + bytes > n) return 0;
  uint64_t size = 0;
  for (size_t i = 0; i < bytes; ++i) size |= uint64_t{h[at + i]} << (8 * i);
  return bytes == 2 ? size + 256 : size;
}

}  // namespace

uint64_t DecoderMemory(const Format& format, const uint8_t* head, size_t n) {
  if (format.name == "xz") return XzDictionary(head, n);
  if (format.name == "zstd") return ZstdWindow(head, n);
  return 0;
}

}  // namespace platform
