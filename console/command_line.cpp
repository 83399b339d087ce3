#include "console/command_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "console/batch.h"
#include "console/disk_failures.h"
#include "console/messages.h"
#include "console/program.h"
#include "console/start_checks.h"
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

// A disk path given, and the further dumps of its disk that --same-disk
// added after it.
struct GivenDisk {
  std::string path;
  std::vector<std::string> dumps;
};

// Puts the disks of one path checked in the list and says its notes; false
// (and 2 in `status`) after a refused one.
bool TakeExpanded(const std::string& path, const std::string& why,
                  std::vector<platform::DiskRef>& disks, const std::vector<std::string>& notes,
                  const ProgramInfo& program, CommandLine& line, std::optional<int>& status) {
  if (!why.empty()) {
    Say(program.name, "disk '" + path + "' " + why);
    status = 2;
    return false;
  }
  for (platform::DiskRef& disk : disks) line.disks.push_back(std::move(disk));
  for (const std::string& note : notes) Say(program.name, note);
  if (!line.disks.empty()) {
    std::string hint = FolderOfImagesHint(line.disks.back());
    if (!hint.empty()) Say(program.name, hint);
  }
  return true;
}

// Checks each disk path given, in turn (up to line.jobs at once, each taken
// in its turn), and puts the disks it stands for in the list; 2 after a
// refused one. A disk with further dumps is checked with them, one disk at
// a time.
std::optional<int> ExpandDisks(const std::vector<GivenDisk>& given, const ProgramInfo& program,
                               CommandLine& line) {
  std::optional<int> status;
  bool dumps = false;
  for (const GivenDisk& disk : given) dumps = dumps || !disk.dumps.empty();
  if (dumps) {
    for (const auto& [path, more] : given) {
      std::vector<platform::DiskRef> disks;
      std::vector<std::string> notes;
      std::string why;
      try {
        if (platform::DiskFailure failure = platform::ExpandSameDisk(path, more, disks, notes))
          why = DiskFailureWords(failure);
      } catch (const std::bad_alloc&) {
        why = kNoMemoryToCheck;
      }
      if (!TakeExpanded(path, why, disks, notes, program, line, status)) break;
    }
    return status;
  }
  std::vector<std::string> paths;
  for (const GivenDisk& disk : given) paths.push_back(disk.path);
  platform::ExpandInOrder(paths, line.jobs, [&](size_t i, platform::ExpandedPath& path) {
    std::string why = path.no_memory ? kNoMemoryToCheck
                      : path.failure ? DiskFailureWords(path.failure)
                                     : "";
    return TakeExpanded(paths[i], why, path.disks, path.notes, program, line, status);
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

// The value of an option `name` at argv[i]: "--name VALUE" or "--name=VALUE";
// none when argv[i] is not that option. `missing` when the value is not there.
std::optional<std::string> OptionValue(const std::string& name, int argc, char** argv, int& i,
                                       bool& missing) {
  std::string a = argv[i];
  missing = false;
  if (a == name) {
    if (i + 1 == argc) {
      missing = true;
      return std::string();
    }
    return std::string(argv[++i]);
  }
  if (a.rfind(name + "=", 0) == 0) return a.substr(name.size() + 1);
  return std::nullopt;
}

// --details FILE (any number of times) and --hash LIST, where the program
// takes them: each value checked by the program's own words. Gives whether
// `argv[i]` was one of them (moving `i` past its value), or the exit status
// of a refusal in `status`.
bool ParseDetailsOption(int argc, char** argv, int& i, const ProgramInfo& program,
                        CommandLine& line, std::optional<int>& status) {
  if (program.details_refusal == nullptr) return false;
  for (const char* option : {"--details", "--hash"}) {
    std::string name = option;
    bool missing = false;
    std::optional<std::string> given = OptionValue(name, argc, argv, i, missing);
    if (!given) continue;
    if (missing) {
      status = Refuse(program, name + (name == "--hash" ? " needs a list of digests"
                                                        : " needs the path of a file"));
      return true;
    }
    const std::string& value = *given;
    std::string why = program.details_refusal(name, value);
    if (!why.empty()) {
      status = Refuse(program, why);
    } else if (name == "--hash") {
      line.details.hashes = value;
    } else {
      line.details.files.push_back(value);
    }
    return true;
  }
  return false;
}

// --report FILE and --details-in DATABASE, where the program takes them:
// the page drawn at the end of the run, or drawn from an earlier details
// database without a run. Gives whether `argv[i]` was one of them (moving
// `i` past its value), or the exit status of a refusal in `status`.
bool ParseReportOption(int argc, char** argv, int& i, const ProgramInfo& program, CommandLine& line,
                       std::optional<int>& status) {
  if (program.report_refusal == nullptr) return false;
  for (const char* option : {"--report", "--details-in"}) {
    std::string name = option;
    bool missing = false;
    std::optional<std::string> given = OptionValue(name, argc, argv, i, missing);
    if (!given) continue;
    if (missing) {
      status = Refuse(program, name + (name == "--report" ? " needs the path of a page"
                                                          : " needs the path of a database"));
      return true;
    }
    const std::string& value = *given;
    if (name == "--report") {
      std::string why = program.report_refusal(value);
      if (!why.empty()) {
        status = Refuse(program, why);
      } else {
        line.details.report = value;
      }
    } else if (value.empty()) {
      status = Refuse(program, "--details-in needs the path of a database");
    } else {
      line.details.details_in = value;
    }
    return true;
  }
  return false;
}

// With --details-in, the report is drawn from the database and the program
// ends, reading no disk: its status, or none for a run.
std::optional<int> ReportFromDatabase(bool disks_given, const ProgramInfo& program,
                                      CommandLine& line) {
  const DetailsOptions& d = line.details;
  if (d.details_in.empty()) return std::nullopt;
  if (d.report.empty()) return Refuse(program, "--details-in needs --report FILE.html");
  if (disks_given || line.check_sectors || !d.files.empty() || !d.hashes.empty() || line.batch.on ||
      !line.collection.from.empty() || !line.collection.list.empty()) {
    return Refuse(program,
                  "--details-in draws the report of an earlier run and reads no disk: give it "
                  "no disk, --from, --list, --batch, --check-sectors, --details or --hash");
  }
  std::string words;
  bool written = program.report_from(d.details_in, d.report, words);
  Say(program.name, words);
  return written ? 0 : 2;
}

// The arguments a resumed run must give again: all but --resume and the
// options of speed (-j N, --jobs N), which change no line written.
std::vector<std::string> JournalArguments(int argc, char** argv) {
  std::vector<std::string> kept;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (options && a == "--") options = false;
    if (options && a == "--resume") continue;
    if (options && (a == "-j" || a == "--jobs")) {
      ++i;
      continue;
    }
    if (options && ((a.rfind("-j", 0) == 0 && a.size() > 2) || a.rfind("--jobs=", 0) == 0)) {
      continue;
    }
    kept.push_back(a);
  }
  return kept;
}

// --- Collections and batch runs ---------------------------------------------

// A whole number from 1 to `most` written in decimal digits alone.
std::optional<long> WholeNumber(const std::string& text, long most) {
  if (text.empty() || text.size() > 9 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  long n = std::stol(text);
  if (n < 1 || n > most) return std::nullopt;
  return n;
}

// Takes argv[i] when it is an option of collections or batch runs: 1 taken,
// 0 not one of them, -1 refused with why in `why`.
int TakeCollectionOption(int argc, char** argv, int& i, CommandLine& line, std::string& why) {
  BatchOptions& batch = line.batch;
  std::string a = argv[i];
  if (a == "--batch") {
    batch.on = true;
    return 1;
  }
  if (a == "--labels") {
    batch.labels = true;
    return 1;
  }
  bool missing = false;
  // The numbers a disk can be given are whole in single precision.
  constexpr long kHighestFirst = 16777215;
  if (auto v = OptionValue("--first", argc, argv, i, missing)) {
    batch.first_next = *v == "next";
    auto n = WholeNumber(*v, kHighestFirst);
    if (!batch.first_next && !n) {
      why = "--first takes a disk number from 1 to 16777215, or 'next'";
      return -1;
    }
    if (n) batch.first = *n;
    return 1;
  }
  if (auto v = OptionValue("--label-name", argc, argv, i, missing)) {
    if (missing) {
      why = "--label-name takes a name, 'volume' or 'file'";
      return -1;
    }
    using Name = BatchOptions::LabelName;
    batch.label_name = *v == "volume" ? Name::kVolume : *v == "file" ? Name::kFile : Name::kText;
    batch.label_text = *v;
    return 1;
  }
  if (auto v = OptionValue("--from", argc, argv, i, missing)) {
    if (missing || v->empty()) {
      why = "--from needs the folder of a collection";
      return -1;
    }
    line.collection.from = *v;
    return 1;
  }
  if (auto v = OptionValue("--list", argc, argv, i, missing)) {
    if (missing || v->empty()) {
      why = "--list needs a file of paths, or '-' for standard input";
      return -1;
    }
    line.collection.list = *v;
    return 1;
  }
  if (auto v = OptionValue("--shard", argc, argv, i, missing)) {
    size_t slash = v->find('/');
    auto k = slash == std::string::npos ? std::nullopt : WholeNumber(v->substr(0, slash), 1 << 24);
    auto n = slash == std::string::npos ? std::nullopt : WholeNumber(v->substr(slash + 1), 1 << 24);
    if (!k || !n || *k > *n) {
      why = "--shard takes K/N, the K-th of N slices, with 1 <= K <= N";
      return -1;
    }
    batch.shard = line.collection.shard = static_cast<size_t>(*k);
    batch.shards = line.collection.shards = static_cast<size_t>(*n);
    return 1;
  }
  return 0;
}

// What the options of collections and batch runs ask, checked together:
// the refusal, or empty.
std::string CheckCollectionOptions(const CommandLine& line, bool paths) {
  const BatchOptions& batch = line.batch;
  const platform::CollectionSpec& c = line.collection;
  int sources = (paths ? 1 : 0) + (c.from.empty() ? 0 : 1) + (c.list.empty() ? 0 : 1);
  if (sources > 1) return "give the disks one way: as paths, with --from or with --list";
  if (batch.on) {
    if (line.check_sectors) return "--check-sectors is not taken by a batch run";
    if (c.shards > 0 && batch.first_next) {
      return "--shard numbers its disks as in the whole collection: give --first N, not "
             "--first next";
    }
    return "";
  }
  if (c.list == "-")
    return "--list - (standard input) needs --batch: without it the keys come from there";
  if (c.shards > 0) return "--shard needs --batch";
  if (batch.first_next || batch.first != 1) return "--first needs --batch";
  if (batch.labels) return "--labels needs --batch";
  if (batch.label_name != BatchOptions::LabelName::kNone) return "--label-name needs --batch";
  return "";
}

// The disks of a collection given with --from or --list to a dialogue, each
// checked as a disk given is: 2 at the first that cannot be read.
std::optional<int> CollectDisks(const ProgramInfo& program, CommandLine& line) {
  std::string refusal;
  std::unique_ptr<platform::Collection> collection =
      platform::Collection::Open(line.collection, refusal);
  if (!collection) {
    Say(program.name, refusal);
    return 2;
  }
  platform::DiskRef disk;
  size_t place;
  while (collection->Next(disk, place)) {
    for (const std::string& note : collection->TakeNotes()) Say(program.name, note);
    if (disk.refused) {
      Say(program.name, "disk '" + disk.Shown() + "' " + DiskFailureWords(*disk.refused));
      return 2;
    }
    line.disks.push_back(std::move(disk));
  }
  for (const std::string& note : collection->TakeNotes()) Say(program.name, note);
  for (const std::string& note : collection->EndNotes()) Say(program.name, note);
  return std::nullopt;
}

}  // namespace

std::optional<int> ParseCommandLine(int argc, char** argv, const ProgramInfo& program,
                                    CommandLine& line) {
  bool options = true;
  bool natural = false;
  std::vector<GivenDisk> paths;
  bool dumps = false;  // --same-disk given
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
    if (options) {
      std::optional<int> status;
      if (ParseDetailsOption(argc, argv, i, program, line, status)) {
        if (status) return status;
        continue;
      }
      if (ParseReportOption(argc, argv, i, program, line, status)) {
        if (status) return status;
        continue;
      }
    }
    // Going on with a batch run that ended early.
    if (options && a == "--resume" && !program.journal_files.empty()) {
      line.resume = true;
      continue;
    }
    if (options && program.runs_batches) {
      std::string why;
      int taken = TakeCollectionOption(argc, argv, i, line, why);
      if (taken < 0) return Refuse(program, why);
      if (taken > 0) continue;
    }
    // Another dump of the disk given before it, read as the same disk.
    if (options && (a == "--same-disk" || a.rfind("--same-disk=", 0) == 0)) {
      bool apart = a == "--same-disk";
      if ((apart && i + 1 == argc) || a == "--same-disk=") {
        return Refuse(program, "--same-disk needs the path of a dump");
      }
      if (paths.empty()) return Refuse(program, "--same-disk follows the disk it is a dump of");
      paths.back().dumps.push_back(apart ? argv[++i] : a.substr(12));
      dumps = true;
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
  for (int i = 0; i < argc; ++i) line.details.arguments.emplace_back(argv[i]);
  if (auto status = ReportFromDatabase(!paths.empty(), program, line)) return status;
  if (line.resume && program.details_refusal != nullptr) {
    for (const std::string& file : line.details.files) {
      std::string why = program.details_refusal("--resume", file);
      if (!why.empty()) return Refuse(program, why);
    }
  }
  if (line.resume && !line.batch.on) {
    return Refuse(program,
                  "--resume goes on with a batch run: give it with --batch and the "
                  "other arguments of that run");
  }
  line.journal_arguments = JournalArguments(argc, argv);
  if (program.runs_batches) {
    std::string why = CheckCollectionOptions(line, !paths.empty());
    if (!why.empty()) return Refuse(program, why);
    bool collection = !line.collection.from.empty() || !line.collection.list.empty();
    if (dumps && (line.batch.on || collection)) {
      return Refuse(program, "--same-disk is not taken with --batch, --from or --list");
    }
    if (line.batch.on) {
      // Taken one at a time as the run goes.
      for (GivenDisk& given : paths) line.collection.paths.push_back(std::move(given.path));
      line.collection.natural = natural;
      return std::nullopt;
    }
    if (!line.collection.from.empty() || !line.collection.list.empty()) {
      if (auto status = CollectDisks(program, line)) return status;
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
    // Lower descriptors were dealt with in earlier rounds, so a different number is not the one
    // wanted and is given back.
    if (got >= 0 && got != fd) ::close(got);
  }
}

}  // namespace console
