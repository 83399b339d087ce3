#include "console/program.h"

#include <new>

#include "platform/errors.h"

namespace console {

int RunProgram(platform::Session& session, platform::Drives& drives,
               const std::function<void(Console&)>& flow) {
  Console console(session, drives);
  platform::Session::WatchGrid(&console.screen.grid());
  int status = 0;
  try {
    try {
      flow(console);
      console.files.EndProgram(0);
    } catch (const Failure& failure) {
      console.files.ErrorStop(failure);
    } catch (const std::bad_alloc&) {
      console.files.ErrorStop(Failure{platform::kOutOfMemory, 0});
    }
  } catch (const ProgramEnd& end) {
    status = end.status;
  }
  session.Close(console.screen.grid(), console.screen.cursor());
  platform::Session::WatchGrid(nullptr);
  return status;
}

}  // namespace console
