#include "console/program.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <new>
#include <utility>

#include "console/command_line.h"
#include "console/listing.h"
#include "console/messages.h"
#include "console/run_status.h"
#include "console/start_checks.h"
#include "platform/errors.h"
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
            const Flow& flow, const std::vector<Text>& start_notes) {
  Console console(program, session, drives);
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
    auto session = platform::Session::Open(refusal);
    if (!session) {
      Say(program.name, refusal);
      return 2;
    }
    return RunProgram(program.name, *session, drives, flow, line.sector_notes);
  } catch (const std::bad_alloc&) {
    SayOutOfMemory(program.name, "to start");
    return 2;
  }
}

int RunProgram(const char* program, platform::Session& session, platform::Drives& drives,
               const Flow& flow, const std::vector<Text>& start_notes) {
  // Out of memory in the flow is the error stop with error 7; around it
  // (the screen made, the lines said at the end), the same error, said
  // without asking for more.
  try {
    return RunFlow(program, session, drives, flow, start_notes);
  } catch (const std::bad_alloc&) {
    platform::Session::WatchGrid(nullptr);
    SayOutOfMemory(program, "to go on");
    return platform::kOutOfMemory;
  }
}

}  // namespace console
