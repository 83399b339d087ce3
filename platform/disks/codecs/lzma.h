// Raw LZMA and LZMA2 data whose unpacked size is known, decoded into memory
// whole by liblzma: the small compressed headers of 7z archives, which must
// be read before the archive goes to libarchive. liblzma is loaded at the
// first such header, as libarchive is (which needs it in turn): most runs
// never meet one. Its dictionary is lowered to the unpacked size, which
// bounds its memory whatever the properties name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// Decodes `n` bytes of raw LZMA1 data (no end marker: its end is `size`)
// with its 5 bytes of properties into `size` bytes of `out`: false when the
// properties or the data are bad, the data ends before `size` bytes are out,
// or liblzma (liblzma.so.5) cannot be loaded.
bool DecodeLzma(const uint8_t* properties, size_t properties_size, const uint8_t* in, size_t n,
                size_t size, std::vector<uint8_t>& out);

// The same for LZMA2 data, which must end, with its end mark, where `size`
// bytes are out (its one byte of properties, the dictionary's size, is not
// needed to decode it into memory).
bool DecodeLzma2(const uint8_t* in, size_t n, size_t size, std::vector<uint8_t>& out);

}  // namespace platform
