// What a compressed stream's decoder will need in memory, told from the
// stream's own header before any of it is decoded: the dictionary of an xz
// stream's first block, the window of a zstd frame. A stream that asks for
// more than a floppy collection ever needs is refused before its decoder
// takes the memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

struct Format;

// The most memory a decoder of an archive may need.
constexpr uint64_t kMostDecoderMemory = 256ull << 20;

// The memory the decoder of a stream that begins with `head` needs, as its
// header says, where the table of formats tells it as `format`: 0 where it
// says nothing (another format, or a header too short to tell).
uint64_t DecoderMemory(const Format& format, const uint8_t* head, size_t n);

}  // namespace platform
