// Fuzz target for the Deflate64 inflater: any bytes as a stream said to
// unpack to as much as 16 MiB, read in steps that its first byte chooses,
// from a source that gives them in pieces of 1 to 4,096 bytes. Every read
// either fills its buffer or ends the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "disks/codecs/deflate64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t step = size_t{1} << (data[0] % 18);  // 1 byte to 128 KiB
  const size_t feed = size_t{1} + (data[1] % 16) * 273;
  data += 2;
  size -= 2;
  size_t at = 0;
  platform::Deflate64Inflater inflater(
      [&](uint8_t* buffer, size_t n) {
        n = std::min({n, feed, size - at});
        if (n > 0) std::memcpy(buffer, data + at, n);
        at += n;
        return n;
      },
      16u << 20);
  std::vector<uint8_t> buffer(step);
  for (;;) {
    size_t got = inflater.Read(buffer.data(), buffer.size());
    if (got > buffer.size() || inflater.total() > (16u << 20)) std::abort();
    if (got < buffer.size()) {
      if (!inflater.failed() && !inflater.ended()) std::abort();
      break;
    }
  }
  return 0;
}
