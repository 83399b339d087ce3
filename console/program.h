// Runs a program on the console layer: sets up the screen and the keyboard
// and files of a session, runs the program's flow, turns a failure into the
// error stop and gives the session back with the last screen.
#pragma once

#include <functional>

#include "console/keyboard_files.h"
#include "console/screen.h"
#include "platform/files.h"
#include "platform/session.h"

namespace console {

struct Console {
  Console(platform::Session& session, platform::Drives& drives)
      : screen(session.display()), files(screen, session.keyboard(), drives) {}
  Screen screen;
  KeyboardFiles files;
};

// Gives the exit status: 0 at a normal end, the error number after the error
// stop, 130 after Ctrl+Break or the end of the scripted keys.
int RunProgram(platform::Session& session, platform::Drives& drives,
               const std::function<void(Console&)>& flow);

}  // namespace console
