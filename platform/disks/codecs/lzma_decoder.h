// A decoder of raw LZMA and LZMA2 data whose unpacked size is known, into
// memory whole: the small compressed headers of 7z archives, which must be
// read before the archive goes to libarchive. The output is its own
// dictionary, so the decoder takes what it puts out and a few KiB of
// probabilities, whatever dictionary the properties name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// Decodes `n` bytes of LZMA data with its 5 bytes of properties into `size`
// bytes of `out`: false when the properties or the data are bad, or the
// data ends before `size` bytes are out.
bool DecodeLzma(const uint8_t* properties, size_t properties_size, const uint8_t* in, size_t n,
                size_t size, std::vector<uint8_t>& out);

// The same for LZMA2 data (its one byte of properties, the dictionary's
// size, is not needed to decode it into memory).
bool DecodeLzma2(const uint8_t* in, size_t n, size_t size, std::vector<uint8_t>& out);

}  // namespace platform
