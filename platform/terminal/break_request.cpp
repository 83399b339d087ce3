/*
 * Keeps two flags, each cleared by the call that takes it, so requests repeated before then count
 * as one.
 */
#include <csignal>

#include "platform/machine.h"
#include "terminal/session_internal.h"

namespace platform {
namespace {
// The SIGINT handler sets this through SetBreakRequest, hence the volatile sig_atomic_t.
volatile sig_atomic_t break_requested = 0;
bool ended_by_break = false;
}  // namespace

void NoteEndedByBreak() {
  ended_by_break = true;
}

bool TakeEndedByBreak() {
  bool ended = ended_by_break;
  ended_by_break = false;
  return ended;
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
