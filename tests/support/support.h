// Helpers shared by the tests: a display and a keyboard under the test's
// control, temporary folders, files, and runs of the built programs.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "console/failure.h"
#include "platform/machine.h"

namespace support {

class FakeDisplay : public platform::Display {
 public:
  void Changed(const platform::Grid&, platform::CursorPosition) override { ++changes; }
  void Show(const platform::Grid&, platform::CursorPosition) override { ++shows; }
  void Beep() override { ++beeps; }
  int changes = 0, shows = 0, beeps = 0;
};

// Gives the keys of its script, then reports the end of input.
class ScriptedKeyboard : public platform::Keyboard {
 public:
  // Each byte of `typed` is one key; "\r" is Enter.
  void Type(const std::string& typed);
  void Press(platform::Key key) { keys.push_back(key); }
  platform::KeyStatus WaitKey(platform::Key& key) override;
  platform::KeyStatus PollKey(platform::Key& key) override;
  void DiscardWaiting() override { keys.clear(); }
  std::deque<platform::Key> keys;
  // Polling with no key left: none waiting, or the end of input.
  bool poll_ends = false;
};

// A new empty folder that is the current directory while the object lives.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string previous_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// The 80 character codes of a row.
std::string RowCodes(const platform::Grid& grid, int row);
// A row as the headless screen shows it: trailing blanks dropped.
std::string RowText(const platform::Grid& grid, int row);

// Runs `action` in a child process as the unprivileged user nobody, with
// `path` and everything in it handed to that user first, and gives what the
// action gave (0 to 255), or -1 when the child could not become nobody.
// Permission checks do not apply to root, so their tests run this way; run
// by a normal user, the child stays that user.
int AsNobody(const std::string& path, const std::function<int()>& action);

// The error number of the failure that `action` raises, or 0.
int FailureOf(const std::function<void()>& action);

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<std::string> rows;  // the headless screen, 25 rows
};

// Runs a program with `input` as its standard input, in `cwd`.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::string& input, const std::string& cwd);

// The path of a built program: the environment variable when set, else the
// program of this build.
std::string ProgramPath(const char* variable);

}  // namespace support
