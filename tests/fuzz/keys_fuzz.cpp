// Fuzz target for the decoder of a scripted key stream (standard input when
// no terminal is there): any bytes decoded to keys to their end. Each key
// takes at least one byte, so the decoding ends.
#include <cstdint>
#include <cstdlib>

#include "terminal/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  platform::KeyDecoder decoder([&]() -> int { return at < size ? data[at++] : -1; });
  size_t keys = 0;
  while (decoder.Next()) {
    if (++keys > size) std::abort();
  }
  if (at != size || decoder.HasLookahead()) std::abort();
  (void)platform::TakeBreakRequest();
  return 0;
}
