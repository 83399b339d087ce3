#include "console/program.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "console/command_line.h"
#include "console/disk_failures.h"
#include "console/listing.h"
#include "console/messages.h"
#include "console/progress.h"
#include "console/run_journal.h"
#include "console/run_status.h"
#include "console/start_checks.h"
#include "platform/collection.h"
#include "platform/drives.h"
#include "platform/errors.h"
#include "platform/safe_text.h"
#include "platform/session.h"

namespace console {
namespace {

// What would fail late, refused now: 2 with one line on standard error, or
// 0 when all is well.
int CheckAtStart(const ProgramInfo& program, platform::Drives& drives,
                 const std::vector<platform::DiskRef>& disks) {
  for (const std::string& name : program.start_files) {
    std::string why = WhyNotWritable(drives, name);
    if (why.empty()) continue;
    Say(program.name, why + "; start " + program.name + " in a folder where it can write");
    return 2;
  }
  if (!program.lists_subfolders) return 0;
  for (const platform::DiskRef& disk : disks) {
    std::string why = WhyFolderUnreadable(disk);
    if (why.empty()) continue;
    Say(program.name, "disk '" + disk.path + "' " + why);
    return 2;
  }
  return 0;
}

}  // namespace

Console::Console(const char* program, platform::Session& session, platform::Drives& drives)
    : screen(session.display()),
      files(screen, session.keyboard(), drives),
      program_(program),
      session_(session),
      drives_(drives) {
  ShowDriveStatus();
}

Console::~Console() = default;

void Console::SetBatch(const BatchOptions* options, platform::Collection* collection) {
  batch_ = options;
  collection_ = collection;
  progress_ = std::make_unique<ProgressLine>(program_);
  files.WriteRunNotesTo([this](const Text& note) { SayNow(note); });
}

bool Console::InsertNextDisk(BatchDisk& disk) {
  NoteUnreadSectors();
  disk_number_.clear();
  platform::DiskRef ref;
  size_t place = 0;
  bool more = collection_->Next(ref, place);
  for (const std::string& note : collection_->TakeNotes()) files.AddRunNote(note);
  if (!more) {
    drives_.SetExpandedDisks({});
    return false;
  }
  if (journal_) journal_->TakeDisk(ref);
  disk = BatchDisk{place, ref.Shown(), ref.refused != nullptr, Text()};
  if (ref.refused) disk.why = DiskFailureWords(*ref.refused);
  if (std::string hint = FolderOfImagesHint(ref); !hint.empty()) files.AddRunNote(hint);
  drives_.InsertDisk(std::move(ref), place);
  return true;
}

Text Console::VolumeLabel() {
  Text label;
  constexpr uint8_t kAll =
      platform::attribute::kVolume | platform::attribute::kHidden | platform::attribute::kSystem;
  int e = drives_.Visit("B:\\*.*", kAll, [&](const platform::DirEntryView& entry) {
    if (!(entry.attributes & platform::attribute::kVolume) || !label.empty()) return;
    label = Text(entry.name);
    if (!entry.extension.empty()) {
      label.resize(8, ' ');
      label += Text(entry.extension);
    }
  });
  if (e != platform::kOk) return Text();
  label.erase(label.find_last_not_of(' ') + 1);
  return label;
}

Text Console::DiskFileName() const {
  if (drives_.DiskPlace() == 0) return Text();
  const platform::DiskRef& disk = drives_.Disks().front();
  std::string name = disk.path;
  // An image in an archive is named by its entry; a partition or a folder
  // of KryoFlux streams by the file or folder that holds it.
  if (!disk.entry.empty() && disk.entry.find("partition ") != 0 &&
      disk.entry.find("*.raw") == std::string::npos) {
    name = disk.entry;
    if (size_t comma = name.rfind(", partition "); comma != std::string::npos) name.resize(comma);
  } else if (disk.entry.find("*.raw") != std::string::npos) {
    name = disk.entry.substr(0, disk.entry.size() - 6);
    if (name.empty()) name = disk.path;
  }
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  size_t at = name.find_last_of('/');
  size_t inner = name.rfind(": ");
  if (inner != std::string::npos && (at == std::string::npos || inner + 1 > at)) at = inner + 1;
  if (at != std::string::npos) name.erase(0, at + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return platform::HostNameInCodePage(name);
}

std::vector<Text> Console::CollectionEndNotes() const {
  return collection_ ? collection_->EndNotes() : std::vector<Text>();
}

void Console::ShowProgress(size_t disks, size_t left_out) {
  if (!progress_ || !progress_->on()) return;
  progress_->Show(disks, left_out, collection_->PathsTaken(), collection_->PathsTotal(),
                  drives_.DiskName());
}

void Console::SayNow(const Text& note) {
  if (progress_) progress_->Clear();
  std::fputs(SaidLine(program_, note).c_str(), stderr);
}

Text Console::FailureWords(const Failure& failure) {
  return ErrorLine(failure.number, failure.context);
}

Text Console::Safe(const Text& text) {
  return platform::SafeText(text);
}

void Console::EndProgress() {
  if (progress_) progress_->Clear();
}

void Console::ShowDriveStatus() {
  session_.status_line().SetStatus(DriveStatus(program_, drives_));
}

void Console::ListDirectory(const Text& path, const std::function<void()>& page_reader,
                            Location where) {
  listed_directories_.clear();
  console::ListDirectory(screen, drives_, path, page_reader, where, &listed_directories_);
}

void Console::NoteUnreadSectors() {
  constexpr size_t kNamed = 20;
  std::vector<platform::UnreadSector> unread = drives_.TakeUnreadSectors();
  if (unread.empty()) return;
  Text disk = disk_number_.empty() ? "disk '" + drives_.DiskName() + "': "
                                   : "disk " + disk_number_ + ": " + drives_.DiskName() + ": ";
  for (size_t i = 0; i < unread.size() && i < kNamed; ++i) {
    files.AddRunNote(disk + unread[i].Sentence());
  }
  if (unread.size() > kNamed) {
    size_t more = unread.size() - kNamed;
    files.AddRunNote(disk + "and " + std::to_string(more) +
                     (more == 1 ? " more sector" : " more sectors") + " that could not be read");
  }
}

void Console::NextDisk() {
  NoteUnreadSectors();
  disk_number_.clear();
  drives_.NextDisk();
  ShowDriveStatus();
}

void Console::RequireWritable(const Text& name) {
  std::string why = WhyNotWritable(drives_, name);
  if (!why.empty()) files.EndRefused(why);
}

Text Console::DiskInDrive() const {
  Text name = drives_.DiskName();
  std::vector<std::string> dumps = drives_.DiskDumps();
  for (size_t i = 0; i < dumps.size(); ++i) {
    const char* before = i + 1 == dumps.size() ? " and " : ", ";
    if (i == 0) before = dumps.size() == 1 ? " (read with the dump " : " (read with the dumps ";
    name += before + dumps[i];
  }
  return dumps.empty() ? name : name + ")";
}

EntriesBelow Console::EntriesBelowListedDirectories() {
  return CountEntriesBelow(drives_, listed_directories_);
}

void Console::UseJournal(RunJournal* journal, const ResumePoint* resumed_at) {
  journal_ = journal;
  resumed_at_ = resumed_at;
}

void Console::JournalDisk(const std::function<RunState()>& state, Location where) {
  if (journal_ == nullptr || !journal_->Due()) return;
  if (int e = journal_->WritePoint(state())) {
    Fail(e, where, std::string(" while writing ") + RunJournal::kFileName);
  }
}

void Console::JournalRunWhole(const std::function<RunState()>& state, Location where) {
  if (journal_ == nullptr) return;
  if (int e = journal_->MarkWhole(state())) {
    Fail(e, where, std::string(" while writing ") + RunJournal::kFileName);
  }
}

namespace {

// A program that writes its own files in the current folder is refused
// there when that folder is, or lies inside, a folder disk given (its files
// would become the disk's entries), and when two of its files are one file
// (through a link, in any case): 2 with one line, nothing written.
int CheckOwnFiles(const ProgramInfo& program, platform::Drives& drives) {
  if (program.own_files.empty()) return 0;
  std::string disk = drives.FolderDiskHolding(".");
  if (!disk.empty()) {
    Say(program.name, "the current folder is, or lies inside, the folder disk '" + disk +
                          "' given; start " + program.name + " in a folder outside it");
    return 2;
  }
  const std::vector<std::string>& files = program.own_files;
  for (size_t i = 0; i < files.size(); ++i) {
    auto first = drives.IdentityOf(files[i]);
    for (size_t j = i + 1; first && j < files.size(); ++j) {
      if (drives.IdentityOf(files[j]) != first) continue;
      auto upper = [](std::string name) {  // as the files are made
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return name;
      };
      Say(program.name, upper(files[i]) + " and " + upper(files[j]) +
                            " in this folder are one file; start " + program.name +
                            " in another folder");
      return 2;
    }
  }
  return 0;
}

// The flow on the console, and what it leaves on standard error.
int RunFlow(const char* program, platform::Session& session, platform::Drives& drives,
            const Flow& flow, const std::vector<Text>& start_notes, const BatchOptions* batch,
            platform::Collection* collection, RunJournal* journal, const ResumePoint* resumed_at,
            const DetailsOptions& details) {
  Console console(program, session, drives);
  if (batch != nullptr) console.SetBatch(batch, collection);
  console.UseJournal(journal, resumed_at);
  console.details = details;
  // What the start found, said then, is named again at the end.
  for (const Text& note : start_notes) console.files.AddRunNote(note);
  platform::SetQuitNote(std::string(program) + ": ended by Ctrl+\\ (quit)");
  console.files.KeepForSignalEnd(program);
  platform::Session::WatchGrid(&console.screen.grid());
  // The flow returns at its end; a failure, Ctrl+Break or the end of the
  // keys unwinds it from where it was met.
  try {
    flow(console);
  } catch (const Failure& failure) {
    // A failure of work that Ctrl+C cut short (the decoding of a track)
    // ends the program as the break does.
    if (platform::TakeEndedByBreak()) {
      try {
        console.screen.PrintText(Text());
      } catch (const ProgramEnd&) {
      }
    }
    if (!console.files.ended()) console.files.ErrorStop(failure);
  } catch (const std::bad_alloc&) {
    console.files.ErrorStop(Failure{platform::kOutOfMemory, 0});
  } catch (const ProgramEnd&) {
    // Ctrl+Break or the end of the keys: ended where it was met.
  }
  if (!console.files.ended()) console.files.EndProgram(0);
  console.NoteUnreadSectors();
  console.EndProgress();
  // A run that ended whole needs its journal no more, nor one refused
  // before it catalogued a disk.
  if (journal && !resumed_at && console.files.refused()) journal->Remove();
  if (journal && journal->whole()) {
    if (int e = journal->Remove()) {
      console.files.AddRunNote(std::string(RunJournal::kFileName) + " could not be removed (" +
                               ErrorLine(e, "") + "); delete it before the next batch run here");
    }
  }
  int status = console.files.status();
  session.Close(console.screen.grid(), console.screen.cursor());
  platform::Session::WatchGrid(nullptr);
  std::string lines;
  for (const Text& note : console.files.run_notes()) lines += SaidLine(program, note);
  // The summary and the end line may be several lines, each after the
  // program's name. A refusal is its one line.
  if (!console.files.refused()) lines += SaidLines(program, console.files.summary());
  lines += SaidLines(program, console.files.end_note());
  std::fputs(lines.c_str(), stderr);
  return status;
}

// How often a batch run's journal takes a point: PROGRAM_JOURNAL_MS in
// the environment (milliseconds; 0 after every disk), or each second.
std::chrono::milliseconds JournalInterval(const ProgramInfo& program) {
  std::string name = program.name;
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const char* value = std::getenv((name + "_JOURNAL_MS").c_str());
  if (value != nullptr && *value != 0) {
    char* end = nullptr;
    long ms = std::strtol(value, &end, 10);
    if (*end == 0 && ms >= 0) return std::chrono::milliseconds(ms);
  }
  return std::chrono::seconds(1);
}

// A batch run's journal: begun for a new run; for --resume read and
// checked, the disks done taken from the collection (and checked against
// the journal), and the files cut back. 2 with the reason when it cannot be,
// with nothing changed.
int OpenJournal(const ProgramInfo& program, const CommandLine& line,
                platform::Collection& collection, std::unique_ptr<RunJournal>& journal,
                ResumePoint& resumed_at) {
  if (program.journal_files.empty()) return 0;
  journal = std::make_unique<RunJournal>(program.journal_files, program.deleted_at_end,
                                         line.journal_arguments, JournalInterval(program));
  std::string why = line.resume ? journal->Resume(resumed_at) : journal->Start();
  if (why.empty() && line.resume) {
    platform::DiskRef disk;
    size_t place = 0;
    for (uint64_t k = 0; k < resumed_at.disks_done && collection.Next(disk, place); ++k) {
      journal->TakeDisk(disk);
      collection.TakeNotes();  // said by the run that catalogued them
    }
    why = journal->GoOn();
  }
  if (why.empty()) return 0;
  Say(program.name, (line.resume ? "cannot resume: " : "") + why);
  return 2;
}

// Says, without asking for memory, that `program` ran out of it, and `when`.
void SayOutOfMemory(const char* program, const char* when) {
  std::fputs(program, stderr);
  std::fputs(": there is not enough memory ", stderr);
  std::fputs(when, stderr);
  std::fputs(" (error 7, out of memory)\n", stderr);
}

}  // namespace

int Main(int argc, char** argv, const ProgramInfo& program, const Flow& flow) {
  OpenStandardDescriptors();
  // Out of memory before the run is a refusal: the checks of the disks
  // name the disk that needed it, and anything else says when. The run
  // itself ends with error 7.
  try {
    CommandLine line;
    if (auto status = ParseCommandLine(argc, argv, program, line)) return *status;
    platform::Drives drives;
    drives.SetExpandedDisks(std::move(line.disks));
    drives.ReadDisksAhead(line.jobs);
    for (const std::string& name : program.own_files) {
      if (drives.IsDiskFile(name)) {
        Say(program.name, "a disk given is the file " + name + " that " + program.name +
                              " writes in this folder; start " + program.name +
                              " in another folder");
        return 2;
      }
    }
    if (int status = CheckOwnFiles(program, drives)) return status;
    if (int status = CheckAtStart(program, drives, drives.Disks())) return status;
    std::string refusal;
    if (line.batch.on) {
      // The collection is looked at one disk at a time as the run goes.
      line.collection.count = ::isatty(STDERR_FILENO) == 1;  // the progress line's total
      line.collection.jobs = line.jobs;
      std::unique_ptr<platform::Collection> collection =
          platform::Collection::Open(line.collection, refusal);
      if (!collection) {
        Say(program.name, refusal);
        return 2;
      }
      std::unique_ptr<RunJournal> journal;
      ResumePoint resumed_at;
      if (int status = OpenJournal(program, line, *collection, journal, resumed_at)) return status;
      auto session = platform::Session::OpenBatch();
      return RunProgram(program.name, *session, drives, flow, {}, &line.batch, collection.get(),
                        journal.get(), line.resume ? &resumed_at : nullptr, line.details);
    }
    auto session = platform::Session::Open(refusal);
    if (!session) {
      Say(program.name, refusal);
      return 2;
    }
    return RunProgram(program.name, *session, drives, flow, line.sector_notes, nullptr, nullptr,
                      nullptr, nullptr, line.details);
  } catch (const std::bad_alloc&) {
    SayOutOfMemory(program.name, "to start");
    return 2;
  }
}

int RunProgram(const char* program, platform::Session& session, platform::Drives& drives,
               const Flow& flow, const std::vector<Text>& start_notes, const BatchOptions* batch,
               platform::Collection* collection, RunJournal* journal, const ResumePoint* resumed_at,
               const DetailsOptions& details) {
  // Out of memory in the flow is the error stop with error 7; around it
  // (the screen made, the lines said at the end), the same error, said
  // without asking for more.
  try {
    return RunFlow(program, session, drives, flow, start_notes, batch, collection, journal,
                   resumed_at, details);
  } catch (const std::bad_alloc&) {
    platform::Session::WatchGrid(nullptr);
    SayOutOfMemory(program, "to go on");
    return platform::kOutOfMemory;
  }
}

}  // namespace console
