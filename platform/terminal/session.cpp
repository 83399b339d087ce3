#include "platform/session.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "drives/cp437.h"
#include "terminal/session_internal.h"

namespace platform {
namespace {

const Grid* watched_grid = nullptr;
EmergencyEnd emergency_end = nullptr;
// The words of an end by SIGQUIT, kept where a signal handler can write them.
char quit_note[256];
volatile sig_atomic_t quit_note_length = 0;
// The lines the run noted, in a memory file, and how many bytes of it are
// whole; the summary in one of two buffers, the other one written while the
// handler may read the first.
int noted_fd = -1;
std::atomic<uint64_t> noted_length{0};
char summaries[2][1024];
std::atomic<size_t> summary_lengths[2];
std::atomic<int> summary_at{-1};

void WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w <= 0) return;
    data += w;
    n -= static_cast<size_t>(w);
  }
}

// Signals that end a program by default (SIGINT is the Ctrl+Break key,
// SIGPIPE and SIGXFSZ are ignored: their failures come back from the calls).
constexpr int kEndSignals[] = {SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,   SIGALRM, SIGVTALRM,
                               SIGPROF, SIGXCPU, SIGPOLL, SIGPWR,  SIGSTKFLT, SIGSEGV, SIGBUS,
                               SIGFPE,  SIGILL,  SIGABRT, SIGTRAP, SIGSYS};

// The noted lines and the summary, as an end by a signal leaves them.
void WriteSignalEndLines() {
  static char chunk[4096];
  uint64_t length = noted_length.load();
  for (uint64_t at = 0; noted_fd >= 0 && at < length;) {
    ssize_t r =
        ::pread(noted_fd, chunk, static_cast<size_t>(std::min<uint64_t>(sizeof chunk, length - at)),
                static_cast<off_t>(at));
    if (r <= 0) break;
    WriteAll(STDERR_FILENO, chunk, static_cast<size_t>(r));
    at += static_cast<uint64_t>(r);
  }
  int s = summary_at.load();
  if (s >= 0) WriteAll(STDERR_FILENO, summaries[s], summary_lengths[s].load());
}

void OnEndSignal(int sig) {
  static char text[kScreenTextSize];
  if (emergency_end != nullptr) emergency_end(watched_grid, text);
  WriteSignalEndLines();
  if (sig == SIGQUIT) WriteAll(STDERR_FILENO, quit_note, static_cast<size_t>(quit_note_length));
  if (sig == SIGTERM || sig == SIGHUP) _exit(128 + sig);
  // End the way the signal ends a program, so that the parent sees it.
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

void OnInterrupt(int) {
  SetBreakRequest();
}

}  // namespace

void SetQuitNote(const std::string& note) {
  std::string line = note.substr(0, sizeof quit_note - 1) + "\n";
  quit_note_length = 0;  // no half-written note meanwhile
  std::memcpy(quit_note, line.data(), line.size());
  quit_note_length = static_cast<sig_atomic_t>(line.size());
}

void AddSignalEndLines(const std::string& text) {
  if (noted_fd < 0) noted_fd = ::memfd_create("end-lines", MFD_CLOEXEC);
  if (noted_fd < 0) return;  // a signal's end then names no disks
  uint64_t at = noted_length.load();
  for (size_t done = 0; done < text.size();) {
    ssize_t w =
        ::pwrite(noted_fd, text.data() + done, text.size() - done, static_cast<off_t>(at + done));
    if (w <= 0) return;  // the part written is not counted
    done += static_cast<size_t>(w);
  }
  noted_length.store(at + text.size());
}

void ClearSignalEndLines() {
  summary_at.store(-1);
  noted_length.store(0);
  if (noted_fd >= 0 && ::ftruncate(noted_fd, 0) != 0) {
    ::close(noted_fd);  // made again at the next line
    noted_fd = -1;
  }
}

void SetSignalEndSummary(const std::string& text) {
  int next = summary_at.load() == 0 ? 1 : 0;
  size_t n = std::min(text.size(), sizeof summaries[next]);
  std::memcpy(summaries[next], text.data(), n);
  summary_lengths[next].store(n);
  summary_at.store(next);
}

void Session::WatchGrid(const Grid* grid) {
  watched_grid = grid;
}

size_t FormatScreenText(const Grid& grid, char* out, int rows) {
  size_t n = 0;
  for (int row = 1; row <= rows; ++row) {
    int last = kColumns;
    while (last > 0) {
      uint8_t c = At(grid, row, last).code;
      if (c != 32 && c != 0) break;
      --last;
    }
    for (int col = 1; col <= last; ++col) n += GlyphUtf8(At(grid, row, col).code, out + n);
    out[n++] = '\n';
  }
  return n;
}

void WriteScreenText(int fd, const Grid* grid, char* buffer, int rows) {
  if (grid == nullptr) return;
  WriteAll(fd, buffer, FormatScreenText(*grid, buffer, rows));
}

void InstallEndHandlers(EmergencyEnd end) {
  emergency_end = end;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnEndSignal;
  for (int sig : kEndSignals) sigaction(sig, &sa, nullptr);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaction(sig, &sa, nullptr);
  sa.sa_handler = OnInterrupt;
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // A file-size limit is a full disk: the write fails with EFBIG (61)
  // instead of the signal ending the program in the middle of a line.
  signal(SIGXFSZ, SIG_IGN);
}

std::unique_ptr<Session> Session::Open(std::string& refusal) {
  if (isatty(STDIN_FILENO)) return OpenTerminal(refusal);
  return OpenHeadless(STDIN_FILENO, STDOUT_FILENO);
}

}  // namespace platform
