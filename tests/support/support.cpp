/*
 * Gives the tests a scripted keyboard, a scratch folder, plain file access and two ways to run
 * code in a child process. Run starts a program with its three standard streams on pipes, while
 * AsNobody forks the test itself to call a function without root's rights. TempDir changes the
 * current directory of the whole process, so nested ones must be destroyed in reverse order of
 * creation.
 */
#include "support/support.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace support {

void ScriptedKeyboard::Type(const std::string& typed) {
  for (char c : typed) keys.push_back(platform::Key{static_cast<uint8_t>(c), 0});
}

platform::KeyStatus ScriptedKeyboard::WaitKey(platform::Key& key) {
  if (keys.empty()) return platform::KeyStatus::kEnded;
  key = keys.front();
  keys.pop_front();
  return platform::KeyStatus::kKey;
}

// With poll_ends set, an empty queue goes on to WaitKey, which reports the end.
platform::KeyStatus ScriptedKeyboard::PollKey(platform::Key& key) {
  if (keys.empty() && !poll_ends) return platform::KeyStatus::kNone;
  return WaitKey(key);
}

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "vk-test-XXXXXX").string();
  // mkdtemp replaces the X letters in templ itself, so the path is copied only afterwards.
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = templ;
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The process must leave the folder before it is removed, and later code needs a current
  // directory that exists.
  std::filesystem::current_path(previous_, ec);
  // Make everything removable again (tests take write bits away).
  for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec)) {
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool FileExists(const std::string& path) {
  return std::filesystem::exists(path);
}

std::string RowCodes(const platform::Grid& grid, int row) {
  std::string s;
  for (int col = 1; col <= platform::kColumns; ++col) {
    s.push_back(static_cast<char>(platform::At(grid, row, col).code));
  }
  return s;
}

std::string RowText(const platform::Grid& grid, int row) {
  std::string s = RowCodes(grid, row);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

int AsNobody(const std::string& path, const std::function<int()>& action) {
  constexpr uid_t kNobody = 65534;
  // Run by a normal user, the tests are unprivileged already.
  bool root = ::geteuid() == 0;
  std::error_code ec;
  if (root) {
    ::chown(path.c_str(), kNobody, kNobody);
    for (auto& e : std::filesystem::recursive_directory_iterator(path, ec)) {
      ::lchown(e.path().c_str(), kNobody, kNobody);
    }
  }
  // Without this, text buffered before the fork would sit in both processes and could be printed
  // twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    // The groups go first: after setuid the process has no right left to change them.
    if (root &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      _exit(255);
    }
    _exit(action() & 0xFF);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  // 255 marks a child that could not change user, so an action that gives -1, cut to 255, also
  // comes back as -1.
  int code = WEXITSTATUS(status);
  return code == 255 ? -1 : code;
}

// Exceptions of other types pass through to the caller.
int FailureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const console::Failure& f) {
    return f.number;
  }
  return 0;
}

namespace {
std::string Drain(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}
}  // namespace

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::string& input, const std::string& cwd) {
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (::pipe(in) || ::pipe(out) || ::pipe(err)) throw std::runtime_error("pipe");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // Only the copies on 0 to 2 stay open; if the child kept in[1], its own standard input would
    // never end.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    if (::chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Input, output and errors are served at the same time, since a program blocked on one full pipe
  // could otherwise wait for a parent blocked on another. A failed write, as when the program has
  // exited, ends the input.
  std::thread writer([&] {
    size_t done = 0;
    while (done < input.size()) {
      ssize_t w = ::write(in[1], input.data() + done, input.size() - done);
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    ::close(in[1]);
  });
  RunResult r;
  std::thread err_reader([&] { r.err = Drain(err[0]); });
  r.out = Drain(out[0]);
  err_reader.join();
  writer.join();
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program killed by signal 9 gives 137, as in a shell.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::stringstream ss(r.out);
  std::string line;
  while (std::getline(ss, line)) r.rows.push_back(line);
  return r;
}

// A variable that is set wins for whatever name is asked; only the two names below have a
// fallback.
std::string ProgramPath(const char* variable) {
  if (const char* p = std::getenv(variable)) return p;
  if (std::string(variable) == "KORVEL") return KORVEL_PROGRAM;
  if (std::string(variable) == "VELLIMORE") return VELLIMORE_PROGRAM;
  throw std::runtime_error(std::string("no program for ") + variable);
}

}  // namespace support
