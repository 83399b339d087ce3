// The places of a container's tracks in its file: no two may share bytes.
// A header whose tracks overlap lies, and reading it would decode the same
// bytes again and again, far beyond what the file holds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/numbers.h"

namespace platform {

struct Extent {
  uint64_t offset = 0, length = 0;
  std::string what;  // "track 3", for the sentence that says they overlap
};

// "" when no two extents overlap, else a sentence that names two that do.
inline std::string Overlapping(std::vector<Extent> extents) {
  std::erase_if(extents, [](const Extent& e) { return e.length == 0; });
  std::sort(extents.begin(), extents.end(),
            [](const Extent& a, const Extent& b) { return a.offset < b.offset; });
  for (size_t i = 1; i < extents.size(); ++i) {
    const Extent& a = extents[i - 1];
    const Extent& b = extents[i];
    if (b.offset < a.offset + a.length) {
      return "its " + a.what + " and its " + b.what + " share the bytes from " +
             Thousands(b.offset);
    }
  }
  return "";
}

}  // namespace platform
