#include "console/command_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/program.h"
#include "platform/files.h"

namespace console {
namespace {

int Refuse(const ProgramInfo& program, const std::string& what) {
  std::fprintf(stderr, "%s: %s; usage: %s\n", program.name, what.c_str(), program.usage);
  return 2;
}

// Every sector of every disk read, and each that cannot be read named.
void ReportUnreadableSectors(const CommandLine& line, const ProgramInfo& program) {
  for (const platform::DiskRef& disk : line.disks) {
    std::vector<std::string> unreadable;
    if (!platform::UnreadableSectors(disk, unreadable)) continue;
    std::string shown = disk.Shown();
    for (const std::string& sector : unreadable) {
      std::fprintf(stderr, "%s: disk '%s': %s\n", program.name, shown.c_str(), sector.c_str());
    }
    if (unreadable.empty()) {
      std::fprintf(stderr, "%s: disk '%s': every sector can be read\n", program.name,
                   shown.c_str());
    }
  }
}

}  // namespace

std::optional<int> ParseCommandLine(int argc, char** argv, const ProgramInfo& program,
                                    CommandLine& line) {
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (options && (a == "--help" || a == "-h")) {
      std::fputs(program.help, stdout);
      return 0;
    }
    if (options && (a == "--version" || a == "-V")) {
      std::printf("%s\n", program.version);
      return 0;
    }
    if (options && a == "--") {
      options = false;
      continue;
    }
    if (options && a == "--check-sectors" && program.checks_sectors) {
      line.check_sectors = true;
      continue;
    }
    std::string path;
    if (options && a == "--disk") {
      if (i + 1 == argc) return Refuse(program, "--disk needs the path of a disk");
      path = argv[++i];
    } else if (options && a.rfind("--disk=", 0) == 0) {
      path = a.substr(7);
      if (path.empty()) return Refuse(program, "--disk needs the path of a disk");
    } else if (options && a.size() > 1 && a[0] == '-') {
      return Refuse(program, "unknown option '" + a + "'");
    } else {
      path = a;
    }
    std::vector<std::string> notes;
    std::string why = platform::ExpandDisk(path, line.disks, notes);
    if (!why.empty()) {
      std::fprintf(stderr, "%s: disk '%s' %s\n", program.name, path.c_str(), why.c_str());
      return 2;
    }
    for (const std::string& note : notes)
      std::fprintf(stderr, "%s: %s\n", program.name, note.c_str());
  }
  if (line.check_sectors) ReportUnreadableSectors(line, program);
  return std::nullopt;
}

void OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open gives the lowest free descriptor, which is `fd`.
    int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got >= 0 && got != fd) ::close(got);
  }
}

}  // namespace console
