// The CRC of the ID and data fields of IBM floppy tracks: CRC-16/CCITT
// (polynomial 0x1021, the highest bit first, no final xor). A field
// followed by its CRC gives 0 when it is whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace platform {

constexpr std::array<uint16_t, 256> kCrc16Table = [] {
  std::array<uint16_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    unsigned crc = byte << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    table[byte] = static_cast<uint16_t>(crc);
  }
  return table;
}();

inline uint16_t Crc16(uint16_t crc, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    crc = static_cast<uint16_t>((crc << 8) ^ kCrc16Table[(crc >> 8) ^ p[i]]);
  }
  return crc;
}

// The CRC's start: 0xFFFF before the mark in FM; in MFM the three A1 syncs
// before the mark are part of the field, which leaves 0xCDB4 after them.
constexpr uint16_t kCrcStart = 0xFFFF;
constexpr uint16_t kCrcAfterMfmSyncs = 0xCDB4;

}  // namespace platform
