// Shared by the two kinds of session.
#pragma once

#include <memory>
#include <string>

#include "platform/session.h"

namespace platform {

// Gives the user's side back after a fatal signal; runs inside the signal
// handler, so it may only make async-signal-safe calls. `buffer` has room
// for kScreenTextSize bytes.
using EmergencyEnd = void (*)(const Grid* grid, char* buffer);

void InstallEndHandlers(EmergencyEnd end);
void WriteScreenText(int fd, const Grid* grid, char* buffer, int rows = kRows);

// Whether a Ctrl+Break request waits, without taking it.
bool BreakPending();

// The real terminal; none when it cannot be set up, with the reason in
// `refusal`.
std::unique_ptr<Session> OpenTerminal(std::string& refusal);

}  // namespace platform
