// What a batch run carries from one disk to the next, as its journal keeps
// it, so that --resume goes on where the run ended.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace console {

// The program's counters by name ("disks", "12"), in its own words; the
// journal stores them without reading them.
using RunState = std::vector<std::pair<std::string, std::string>>;

// Where a resumed run goes on: after the first `disks_done` disks of the
// run's list (each one whole, blank or left out), with the program's
// counters as they were then. The files have been cut back to that point.
struct ResumePoint {
  uint64_t disks_done = 0;
  RunState state;
  // The value of a counter, or `otherwise` when the point has none.
  std::string Get(const std::string& name, const std::string& otherwise = {}) const {
    for (const auto& [key, value] : state) {
      if (key == name) return value;
    }
    return otherwise;
  }
};

}  // namespace console
