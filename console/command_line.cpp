#include "console/command_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "console/disk_failures.h"
#include "console/messages.h"
#include "console/program.h"
#include "platform/disks.h"
#include "platform/drives.h"
#include "platform/files.h"

namespace console {
namespace {

int Refuse(const ProgramInfo& program, const std::string& what) {
  Say(program.name, what + "; usage: " + program.usage);
  return 2;
}

// The value of --order: "natural" (true) or "given" (false).
std::optional<bool> NaturalOrder(const std::string& value) {
  if (value == "natural") return true;
  if (value == "given") return false;
  return std::nullopt;
}

// Why a disk is refused when checking it at start ran out of memory.
const char* const kNoMemoryToCheck =
    "cannot be checked: there is not enough memory to open it (error 7, out of memory)";

// A disk path given, and the further dumps of its disk that --same-disk
// added after it.
struct GivenDisk {
  std::string path;
  std::vector<std::string> dumps;
};

// Checks each disk path given, in turn, and puts the disks it stands for
// in the list; 2 after a refused one.
std::optional<int> ExpandDisks(const std::vector<GivenDisk>& given, const ProgramInfo& program,
                               CommandLine& line) {
  for (const auto& [path, dumps] : given) {
    std::vector<std::string> notes;
    std::string why;
    try {
      if (platform::DiskFailure failure =
              platform::ExpandSameDisk(path, dumps, line.disks, notes)) {
        why = DiskFailureWords(failure);
      }
    } catch (const std::bad_alloc&) {
      why = kNoMemoryToCheck;
    }
    if (!why.empty()) {
      Say(program.name, "disk '" + path + "' " + why);
      return 2;
    }
    for (const std::string& note : notes) Say(program.name, note);
  }
  return std::nullopt;
}

// Every sector of every disk read, and each that cannot be read named, now
// and again at the end of the run (in `line.sector_notes`); 2 when there is
// not the memory for it.
std::optional<int> ReportUnreadableSectors(CommandLine& line, const ProgramInfo& program) {
  for (const platform::DiskRef& disk : line.disks) {
    std::vector<std::string> unreadable;
    platform::DiskFailure failure;
    try {
      if (!platform::UnreadableSectors(disk, unreadable, failure)) continue;
    } catch (const std::bad_alloc&) {
      Say(program.name, "disk '" + disk.Shown() +
                            "' cannot be checked sector by sector: there is not enough memory to "
                            "decode it (error 7, out of memory)");
      return 2;
    }
    if (failure) {
      // A disk that cannot be opened, and one without a medium, says why.
      bool medium = failure.reason == platform::DiskFailure::Reason::kNoMedium;
      std::string note = "disk '" + disk.Shown() + "': " + (medium ? "" : "cannot be opened: ") +
                         DiskFailureWords(failure);
      Say(program.name, note);
      line.sector_notes.push_back(note);
      continue;
    }
    for (const std::string& sector : unreadable) {
      std::string note = "disk '" + disk.Shown() + "': " + sector;
      Say(program.name, note);
      line.sector_notes.push_back(note);
    }
    if (unreadable.empty())
      Say(program.name, "disk '" + disk.Shown() + "': every sector can be read");
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> ParseCommandLine(int argc, char** argv, const ProgramInfo& program,
                                    CommandLine& line) {
  bool options = true;
  bool natural = false;
  std::vector<GivenDisk> paths;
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
    if (options && (a == "--order" || a.rfind("--order=", 0) == 0)) {
      std::string value = a == "--order" ? (i + 1 < argc ? argv[++i] : "") : a.substr(8);
      auto order = NaturalOrder(value);
      if (!order) return Refuse(program, "--order takes 'natural' or 'given'");
      natural = *order;
      continue;
    }
    if (options && a == "--check-sectors" && program.checks_sectors) {
      line.check_sectors = true;
      continue;
    }
    // Another dump of the disk given before it, read as the same disk.
    if (options && (a == "--same-disk" || a.rfind("--same-disk=", 0) == 0)) {
      bool apart = a == "--same-disk";
      if ((apart && i + 1 == argc) || a == "--same-disk=") {
        return Refuse(program, "--same-disk needs the path of a dump");
      }
      if (paths.empty()) return Refuse(program, "--same-disk follows the disk it is a dump of");
      paths.back().dumps.push_back(apart ? argv[++i] : a.substr(12));
      continue;
    }
    if (options && a == "--disk") {
      if (i + 1 == argc) return Refuse(program, "--disk needs the path of a disk");
      paths.push_back({argv[++i], {}});
    } else if (options && a.rfind("--disk=", 0) == 0) {
      if (a.size() == 7) return Refuse(program, "--disk needs the path of a disk");
      paths.push_back({a.substr(7), {}});
    } else if (options && a.size() > 1 && a[0] == '-') {
      return Refuse(program, "unknown option '" + a + "'");
    } else {
      paths.push_back({a, {}});
    }
  }
  // Each disk is sorted with its dumps.
  if (natural) {
    std::stable_sort(paths.begin(), paths.end(), [](const GivenDisk& a, const GivenDisk& b) {
      return platform::NaturalOrderLess(a.path, b.path);
    });
  }
  if (auto status = ExpandDisks(paths, program, line)) return status;
  if (line.check_sectors) return ReportUnreadableSectors(line, program);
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
