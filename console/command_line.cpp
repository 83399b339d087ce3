#include "console/command_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files.h"

namespace console {

std::optional<int> ParseCommandLine(int argc, char** argv, const char* program, const char* version,
                                    const char* help, CommandLine& line) {
  OpenStandardDescriptors();
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--help") == 0) {
      std::fputs(help, stdout);
      return 0;
    }
    if (std::strcmp(a, "--version") == 0) {
      std::printf("%s\n", version);
      return 0;
    }
    std::string path;
    if (std::strcmp(a, "--disk") == 0 && i + 1 < argc) {
      path = argv[++i];
    } else if (std::strncmp(a, "--disk=", 7) == 0) {
      path = a + 7;
    } else {
      std::fprintf(stderr,
                   "%s: unknown argument '%s'; usage: %s [--help] [--version] [--disk PATH]...\n",
                   program, a, program);
      return 2;
    }
    std::string why = platform::CheckDiskPath(path);
    if (!why.empty()) {
      std::fprintf(stderr, "%s: --disk '%s' %s\n", program, path.c_str(), why.c_str());
      return 2;
    }
    line.disks.push_back(path);
  }
  return std::nullopt;
}

void ExplainEmptyDrive(const char* program, const platform::Drives& drives) {
  std::fprintf(stderr, "%s: %s\n", program, drives.EmptyDriveReason().c_str());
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
