#include "console/run_status.h"

namespace console {
namespace {

constexpr size_t kLineWidth = 80;
const std::string kOnBreak = "   Ctrl+C: the run ends at the next output";

// What drive B: holds, in `room` columns at most when a name must be cut
// (0: never cut).
// The words of what drive B: holds, told once for the three places that
// show them, each within its room.
struct DriveWords {
  explicit DriveWords(const platform::Drives& drives) : given(drives.DisksGiven()) {
    if (given == 0 || drives.DiskPlace() == 0) return;
    name = drives.DiskName();
    place = " (" + std::to_string(drives.DiskPlace()) + " of " + std::to_string(given) + ")";
  }
  // In `room` characters (0: any).
  std::string In(size_t room) const {
    if (given == 0) return "B: no disk given";
    if (place.empty()) {
      std::string empty = "B: empty, all " + std::to_string(given) + " disks given are catalogued";
      return room == 0 || empty.size() <= room ? empty : "B: empty";
    }
    size_t fixed = 3 + place.size() + 3;  // "B: ", the place and "..."
    std::string words = "B: ";
    words.reserve(fixed + name.size());
    if (room > fixed && fixed - 3 + name.size() > room) {
      words.append("...").append(name, name.size() - (room - fixed), std::string::npos);
    } else {
      words.append(name);
    }
    return words.append(place);
  }
  size_t given;
  std::string name, place;
};

}  // namespace

platform::RunStatus DriveStatus(const std::string& program, const platform::Drives& drives) {
  platform::RunStatus status;
  DriveWords words(drives);
  status.line = words.In(kLineWidth);
  status.on_break = words.In(kLineWidth - kOnBreak.size()) + kOnBreak;
  status.title = program + " - " + words.In(0);
  return status;
}

}  // namespace console
