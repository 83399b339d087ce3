// Numbers as the messages for the user write them.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// `n` with its thousands set apart by commas: "4,612".
inline std::string Thousands(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace platform
