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
#include "platform/read_ahead.h"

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

// Checks each disk path given, in turn (up to line.jobs at once, each taken
// in its turn), and puts the disks it stands for in the list; 2 after a
// refused one.
std::optional<int> ExpandDisks(const std::vector<std::string>& paths, const ProgramInfo& program,
                               CommandLine& line) {
  std::optional<int> status;
  platform::ExpandInOrder(paths, line.jobs, [&](size_t i, platform::ExpandedPath& path) {
    std::string why = path.no_memory ? kNoMemoryToCheck
                      : path.failure ? DiskFailureWords(path.failure)
                                     : "";
    if (!why.empty()) {
      Say(program.name, "disk '" + paths[i] + "' " + why);
      status = 2;
      return false;
    }
    for (platform::DiskRef& disk : path.disks) line.disks.push_back(std::move(disk));
    for (const std::string& note : path.notes) Say(program.name, note);
    return true;
  });
  return status;
}

// Every sector of every disk read (up to line.jobs disks at once, each
// taken in its turn), and each that cannot be read named, now and again at
// the end of the run (in `line.sector_notes`); 2 when there is not the
// memory for it.
std::optional<int> ReportUnreadableSectors(CommandLine& line, const ProgramInfo& program) {
  std::optional<int> status;
  auto report = [&](const platform::DiskRef& disk, platform::SectorCheck& check) {
    if (check.no_memory) {
      Say(program.name, "disk '" + disk.Shown() +
                            "' cannot be checked sector by sector: there is not enough memory to "
                            "decode it (error 7, out of memory)");
      status = 2;
      return false;
    }
    if (!check.has_sectors) return true;
    const platform::DiskFailure& failure = check.failure;
    if (failure) {
      // A disk that cannot be opened, and one without a medium, says why.
      bool medium = failure.reason == platform::DiskFailure::Reason::kNoMedium;
      std::string note = "disk '" + disk.Shown() + "': " + (medium ? "" : "cannot be opened: ") +
                         DiskFailureWords(failure);
      Say(program.name, note);
      line.sector_notes.push_back(note);
      return true;
    }
    for (const std::string& sector : check.unreadable) {
      std::string note = "disk '" + disk.Shown() + "': " + sector;
      Say(program.name, note);
      line.sector_notes.push_back(note);
    }
    if (check.unreadable.empty())
      Say(program.name, "disk '" + disk.Shown() + "': every sector can be read");
    return true;
  };
  platform::CheckSectorsInOrder(line.disks, line.jobs, report);
  return status;
}

// -j N, -jN, --jobs N, --jobs=N: how many disks are opened, decoded and
// checked at once. Gives whether argv[i] is the option, and in `refusal`
// why its value cannot serve.
constexpr size_t kMostJobs = 1024;
bool JobsOption(int argc, char** argv, int& i, CommandLine& line, std::string& refusal) {
  std::string a = argv[i], value;
  if (a == "-j" || a == "--jobs") {
    if (i + 1 == argc) {
      refusal = a + " needs a number of jobs";
      return true;
    }
    value = argv[++i];
  } else if (a.rfind("--jobs=", 0) == 0) {
    value = a.substr(7);
  } else if (a.rfind("-j", 0) == 0 && a.size() > 2 && a[1] == 'j') {
    value = a.substr(2);
  } else {
    return false;
  }
  size_t n = 0;
  bool digits =
      !value.empty() && value.size() <= 4 &&
      std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits) n = std::stoul(value);
  if (n < 1 || n > kMostJobs) {
    refusal = "-j and --jobs take a number of jobs from 1 to " + std::to_string(kMostJobs);
  } else {
    line.jobs = n;
  }
  return true;
}

}  // namespace

std::optional<int> ParseCommandLine(int argc, char** argv, const ProgramInfo& program,
                                    CommandLine& line) {
  bool options = true;
  bool natural = false;
  std::vector<std::string> paths;
  line.jobs = platform::CoresToUse();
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
    if (std::string refusal; options && JobsOption(argc, argv, i, line, refusal)) {
      if (!refusal.empty()) return Refuse(program, refusal);
      continue;
    }
    if (options && a == "--check-sectors" && program.checks_sectors) {
      line.check_sectors = true;
      continue;
    }
    if (options && a == "--disk") {
      if (i + 1 == argc) return Refuse(program, "--disk needs the path of a disk");
      paths.push_back(argv[++i]);
    } else if (options && a.rfind("--disk=", 0) == 0) {
      if (a.size() == 7) return Refuse(program, "--disk needs the path of a disk");
      paths.push_back(a.substr(7));
    } else if (options && a.size() > 1 && a[0] == '-') {
      return Refuse(program, "unknown option '" + a + "'");
    } else {
      paths.push_back(a);
    }
  }
  if (natural) std::stable_sort(paths.begin(), paths.end(), platform::NaturalOrderLess);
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
