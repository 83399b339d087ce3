/*
 * Builds the status texts from one description of drive B:, fitted to a different width for each
 * use.
 */
#include "console/run_status.h"

namespace console {
namespace {

constexpr size_t kLineWidth = 80;
const std::string kOnBreak = "   Ctrl+C: the run ends at the next output";

// What drive B: holds, in `room` columns at most when a name must be cut
// (0: never cut).
std::string DriveWords(const platform::Drives& drives, size_t room) {
  size_t given = drives.DisksGiven();
  if (given == 0) return "B: no disk given";
  if (drives.DiskPlace() == 0) {
    std::string empty = "B: empty, all " + std::to_string(given) + " disks given are catalogued";
    // With 3 disks the long form takes 42 columns: it fits the 80 of the plain line, but not the
    // 38 left beside kOnBreak.
    return room == 0 || empty.size() <= room ? empty : "B: empty";
  }
  std::string place =
      " (" + std::to_string(drives.DiskPlace()) + " of " + std::to_string(given) + ")";
  std::string name = drives.DiskName();
  size_t fixed = 3 + place.size() + 3;  // "B: ", the place and "..."
  // For " (1 of 3)" fixed is 15, so in 80 columns a name over 68 characters keeps its last 65
  // after "...". The first test also keeps room - fixed from wrapping below zero.
  if (room > fixed && fixed - 3 + name.size() > room) {
    name = "..." + name.substr(name.size() - (room - fixed));
  }
  return "B: " + name + place;
}

}  // namespace

platform::RunStatus DriveStatus(const std::string& program, const platform::Drives& drives) {
  platform::RunStatus status;
  status.line = DriveWords(drives, kLineWidth);
  status.on_break = DriveWords(drives, kLineWidth - kOnBreak.size()) + kOnBreak;
  status.title = program + " - " + DriveWords(drives, 0);
  return status;
}

}  // namespace console
