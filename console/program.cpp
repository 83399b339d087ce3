#include "console/program.h"

#include <cstdio>
#include <new>

#include "console/command_line.h"
#include "console/listing.h"
#include "platform/errors.h"
#include "platform/session.h"

namespace console {

Console::Console(platform::Session& session, platform::Drives& drives)
    : screen(session.display()), files(screen, session.keyboard(), drives), drives_(drives) {}

void Console::ListDirectory(const Text& path, const std::function<void()>& page_reader,
                            Location where) {
  console::ListDirectory(screen, drives_, path, page_reader, where);
}

void Console::NextDisk() {
  drives_.NextDisk();
}

int Main(int argc, char** argv, const ProgramInfo& program, const Flow& flow) {
  OpenStandardDescriptors();
  CommandLine line;
  if (auto status = ParseCommandLine(argc, argv, program, line)) return *status;
  platform::Drives drives;
  drives.SetExpandedDisks(line.disks);
  for (const std::string& name : program.own_files) {
    if (drives.IsDiskFile(name)) {
      std::fprintf(stderr,
                   "%s: a disk given is the file %s that %s writes in this folder; start %s in "
                   "another folder\n",
                   program.name, name.c_str(), program.name, program.name);
      return 2;
    }
  }
  std::string refusal;
  auto session = platform::Session::Open(refusal);
  if (!session) {
    std::fprintf(stderr, "%s: %s\n", program.name, refusal.c_str());
    return 2;
  }
  return RunProgram(program.name, *session, drives, flow);
}

int RunProgram(const char* program, platform::Session& session, platform::Drives& drives,
               const Flow& flow) {
  Console console(session, drives);
  platform::Session::WatchGrid(&console.screen.grid());
  // The flow returns at its end; a failure, Ctrl+Break or the end of the
  // keys unwinds it from where it was met.
  try {
    flow(console);
  } catch (const Failure& failure) {
    console.files.ErrorStop(failure);
  } catch (const std::bad_alloc&) {
    console.files.ErrorStop(Failure{platform::kOutOfMemory, 0});
  } catch (const ProgramEnd&) {
    // Ctrl+Break or the end of the keys: ended where it was met.
  }
  if (!console.files.ended()) console.files.EndProgram(0);
  int status = console.files.status();
  session.Close(console.screen.grid(), console.screen.cursor());
  platform::Session::WatchGrid(nullptr);
  if (!console.files.end_note().empty()) {
    std::fprintf(stderr, "%s: %s\n", program, console.files.end_note().c_str());
  }
  return status;
}

}  // namespace console
