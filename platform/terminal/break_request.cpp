/*
 * Keeps the Ctrl+Break request in one sig_atomic_t flag that a signal handler may set; repeated
 * requests before a take merge.
 */
#include <csignal>

#include "platform/machine.h"
#include "terminal/session_internal.h"

namespace platform {
namespace {
volatile sig_atomic_t break_requested = 0;
}

void SetBreakRequest() {
  break_requested = 1;
}

bool BreakPending() {
  return break_requested != 0;
}

bool TakeBreakRequest() {
  if (!break_requested) return false;
  break_requested = 0;
  return true;
}

}  // namespace platform
