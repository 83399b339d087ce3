/*
 * Asks the current terminfo entry how a window title is set and restored, and cleans text to go
 * between those sequences; curses must have a terminal set up first.
 */
#include "terminal/window_title.h"

#include "platform/safe_text.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

namespace platform {
namespace {

std::string Capability(const char* name) {
  const char* s = tigetstr(const_cast<char*>(name));
  // Null means the entry lacks the capability, -1 that the name is no string capability.
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return "";
  return s;
}

bool Flag(const char* name) {
  return tigetflag(const_cast<char*>(name)) > 0;
}

}  // namespace

TitleSequences FindTitleSequences() {
  TitleSequences t;
  if (Flag("XT")) {
    // OSC 2 sets the title; the title stack keeps the one the terminal had.
    t.start = "\033]2;";
    t.end = "\007";
    t.save = "\033[22;0t";
    t.give_back = "\033[23;0t";
  } else if (Flag("hs") && !Capability("tsl").empty()) {
    // No save sequence exists here, so save stays empty.
    t.start = Capability("tsl");
    t.end = Capability("fsl");
    t.give_back = Capability("dsl");
  }
  return t;
}

std::string Printable(const std::string& text, bool utf8) {
  if (utf8) return SafeText(text);
  std::string out = text;
  for (char& c : out) {
    auto b = static_cast<unsigned char>(c);
    if (b < 32 || b >= 127) c = '?';
  }
  return out;
}

}  // namespace platform
