// The progress line of a batch run on a terminal's standard error: one line
// redrawn in place, at most ten times a second, never written to a file or a
// pipe.
#pragma once

#include <chrono>
#include <string>

namespace console {

class ProgressLine {
 public:
  // On only when standard error is a terminal.
  explicit ProgressLine(const char* program);
  bool on() const { return on_; }
  // The run so far: the disks done and left out, the paths taken of
  // `total` (0: not known), and the disk in hand. Drawn when a tenth of a
  // second has gone by since the last drawing.
  void Show(size_t disks, size_t left_out, size_t taken, size_t total, const std::string& disk);
  // Takes the line away, so that a line for standard error can be written
  // in its place; the next Show draws it again.
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;
  const char* program_;
  bool on_ = false;
  bool shown_ = false;
  Clock::time_point start_;
  Clock::time_point drawn_;
};

}  // namespace console
