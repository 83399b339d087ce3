// The line editor of typed answers and the single keys: AskLine and its
// editing keys, AskWholeLine, PollKey.
#include "console/keyboard_files.h"
#include "console/keys_ended.h"

namespace console {
namespace {

// Once the line holds this many characters, further ones are neither stored nor echoed; Enter and
// the erasing keys still work.
constexpr size_t kLongestLine = 255;

}  // namespace

platform::Key KeyboardFiles::WaitKey() {
  // The display must catch up before the wait blocks, or a prompt or echo could stay unseen.
  screen_.Present();
  platform::Key key;
  if (keyboard_.WaitKey(key) == platform::KeyStatus::kEnded) EndByBreak(kKeysEnded);
  return key;
}

// Needs a non-empty line_. Code 29 steps back, the blank covers the character but moves the cursor
// on again, hence the second 29. From column 1 the step goes to the end of the row above.
void KeyboardFiles::Erase() {
  line_.pop_back();
  screen_.Write("\x1D");
  screen_.Write(" ");
  screen_.Write("\x1D");
}

void KeyboardFiles::ReadLine() {
  line_.clear();
  read_position_ = 0;
  for (;;) {
    platform::Key key = WaitKey();
    if (key.code == 13) return;
    if (key.code == 8 || (key.code == 0 && key.scan == platform::scan::kLeft)) {
      if (!line_.empty()) Erase();
    } else if (key.code == 27) {
      while (!line_.empty()) Erase();
    } else if (line_.size() < kLongestLine) {
      line_.push_back(static_cast<char>(key.code));
      screen_.Write(Text(1, static_cast<char>(key.code)));
    }
  }
}

void KeyboardFiles::AskLine(const Text& prompt, bool question_mark, bool stay_on_line) {
  screen_.Write(prompt);
  if (question_mark) {
    screen_.Write("?");
    screen_.Write(" ");
  }
  ReadLine();
  if (!stay_on_line) screen_.EndLine();
}

Text KeyboardFiles::AskWholeLine(const Text& prompt, bool question_mark, bool stay_on_line) {
  AskLine(prompt, question_mark, stay_on_line);
  return line_;
}

// No key gives an empty text, a key with a code gives one character, and a key with code 0 gives
// two: a zero and the scan code.
Text KeyboardFiles::PollKey() {
  screen_.Present();
  platform::Key key;
  switch (keyboard_.PollKey(key)) {
    case platform::KeyStatus::kNone:
      return Text();
    case platform::KeyStatus::kEnded:
      EndByBreak(kKeysEnded);
    case platform::KeyStatus::kKey:
      break;
  }
  if (key.code != 0) return Text(1, static_cast<char>(key.code));
  return Text{'\0', static_cast<char>(key.scan)};
}

}  // namespace console
