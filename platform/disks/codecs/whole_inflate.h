// Deflated data inflated whole, from memory into memory, by libdeflate where
// it can be loaded (libdeflate.so.0): several times as fast as zlib's
// streaming inflater on a floppy's runs of zeros, which zlib copies a byte
// at a time. Loaded at the first need, as libarchive is; where it cannot
// be, the caller inflates as it streams.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

enum class WholeInflate {
  kDone,        // the data ended: `got` bytes out
  kTooLarge,    // it would unpack to more than `size` bytes
  kFailed,      // damaged or cut short: the streaming inflater tells which
  kUnavailable  // libdeflate cannot be loaded
};

// Inflates the raw deflate data `in` (`n` bytes) into at most `size` bytes
// of `out`.
WholeInflate InflateWhole(const uint8_t* in, size_t n, uint8_t* out, size_t size, size_t& got);

}  // namespace platform
