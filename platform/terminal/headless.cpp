// The headless session: keys come from standard input, the last screen goes to
// standard output when the program ends.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "terminal/key_decoder.h"
#include "terminal/session_internal.h"

namespace platform {
namespace {

// A copy of the session's output descriptor for the signal handler, which is given no session;
// negative means write nothing.
int headless_output_fd = STDOUT_FILENO;

void HeadlessEmergencyEnd(const Grid* grid, char* buffer) {
  if (headless_output_fd >= 0) WriteScreenText(headless_output_fd, grid, buffer);
}

class HeadlessSession final : public Session, Display, Keyboard, StatusLine {
 public:
  HeadlessSession(int input_fd, int output_fd)
      : input_fd_(input_fd), output_fd_(output_fd), decoder_([this] { return NextByte(); }) {}

  Display& display() override { return *this; }
  Keyboard& keyboard() override { return *this; }
  // No terminal: no status line and no title.
  StatusLine& status_line() override { return *this; }
  void SetStatus(const RunStatus&) override {}

  void Changed(const Grid&, CursorPosition) override {}
  void Show(const Grid&, CursorPosition) override {}
  void Beep() override {}

  KeyStatus WaitKey(Key& key) override {
    auto k = decoder_.Next();
    if (!k) return KeyStatus::kEnded;
    key = *k;
    return KeyStatus::kKey;
  }

  KeyStatus PollKey(Key& key) override {
    // Bytes already read are invisible to poll, so it is asked only when both the decoder and the
    // buffer are empty.
    if (!decoder_.HasLookahead() && next_ == end_) {
      if (ended_ || input_fd_ < 0) return KeyStatus::kEnded;
      pollfd p{input_fd_, POLLIN, 0};
      // A short wait keeps a polling loop from holding the processor.
      if (::poll(&p, 1, 20) == 0) return KeyStatus::kNone;
    }
    // End of input also makes poll return nonzero; the read then finds it and gives kEnded.
    return WaitKey(key);
  }

  // Keys waiting are kept: dropping them would lose part of the scripted input.
  void DiscardWaiting() override {}

  void Close(const Grid& grid, CursorPosition) override {
    static char text[kScreenTextSize];
    if (output_fd_ >= 0) WriteScreenText(output_fd_, &grid, text);
  }

 private:
  // Refills the buffer with a blocking read once it is used up. End of input or a read error sets
  // ended_, after which no read is tried again.
  int NextByte() {
    if (next_ == end_) {
      if (ended_ || input_fd_ < 0) return -1;
      ssize_t n;
      do {
        // The handlers are installed without SA_RESTART, so a Ctrl+C may interrupt the read; that
        // is not the end of the keys.
        n = ::read(input_fd_, buffer_, sizeof buffer_);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {
        ended_ = true;
        return -1;
      }
      next_ = buffer_;
      end_ = buffer_ + n;
    }
    return *next_++;
  }

  int input_fd_;
  int output_fd_;
  // Unsigned, so that byte 255 is not returned as -1, the end mark.
  unsigned char buffer_[4096];
  unsigned char* next_ = buffer_;
  unsigned char* end_ = buffer_;
  bool ended_ = false;
  KeyDecoder decoder_;
};

}  // namespace

std::unique_ptr<Session> Session::OpenBatch() {
  return OpenHeadless(-1, -1);
}

std::unique_ptr<Session> Session::OpenHeadless(int input_fd, int output_fd) {
  // Set before the handlers go in, so that a signal right after finds the right descriptor.
  headless_output_fd = output_fd;
  InstallEndHandlers(HeadlessEmergencyEnd);
  return std::make_unique<HeadlessSession>(input_fd, output_fd);
}

}  // namespace platform
