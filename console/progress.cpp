/*
 * Keeps one line of progress on standard error, redrawn in place, and draws nothing when that is
 * no terminal. Show draws at most every 100 milliseconds; Clear wipes the line so that other text
 * can take its place, and the next Show brings it back.
 */
#include "console/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/safe_text.h"

namespace console {
namespace {

std::string Count(size_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits is left: 1234567 gives 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// "1:05:09" or "5:09".
std::string Duration(double seconds) {
  long s = static_cast<long>(seconds + 0.5);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  }
  return text;
}

}  // namespace

ProgressLine::ProgressLine(const char* program)
    : program_(program), on_(::isatty(STDERR_FILENO) == 1), start_(Clock::now()) {}

void ProgressLine::Show(size_t disks, size_t left_out, size_t taken, size_t total,
                        const std::string& disk) {
  if (!on_) return;
  Clock::time_point now = Clock::now();
  // A drawing after a line was written in its place counts too.
  if (drawn_ != Clock::time_point() && now - drawn_ < std::chrono::milliseconds(100)) return;
  drawn_ = now;
  double seconds = std::chrono::duration<double>(now - start_).count();
  std::string line =
      std::string(program_) + ": " + Count(disks) + (disks == 1 ? " disk" : " disks");
  if (total > 0) line += ", " + Count(taken) + " of " + Count(total) + " paths";
  if (seconds > 0.5) {
    char rate[32];
    std::snprintf(rate, sizeof rate, ", %.1f disks a second", static_cast<double>(disks) / seconds);
    line += rate;
    // The time left assumes the pace so far: 50 of 200 paths in 10 seconds leave 10 * 150 / 50 =
    // 30 seconds. With taken above total the unsigned difference would wrap.
    if (total > 0 && taken > 0 && taken <= total) {
      line += ", " +
              Duration(seconds * static_cast<double>(total - taken) / static_cast<double>(taken)) +
              " left";
    }
  }
  line += ", " + Count(left_out) + " left out; " + platform::SafeText(disk);
  winsize size{};
  // One column stays free, so that the line does not wrap and "\r" gets back to its start; 79
  // serves when the width is unknown.
  size_t width =
      ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1 : 79;
  if (line.size() > width) line.resize(width);
  std::string out = "\r" + line + "\x1b[K";
  std::fputs(out.c_str(), stderr);
  std::fflush(stderr);
  shown_ = true;
}

// The time of the last drawing stays, so clearing does not hasten the next one.
void ProgressLine::Clear() {
  if (!on_ || !shown_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace console
