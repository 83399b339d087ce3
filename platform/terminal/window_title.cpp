#include "terminal/window_title.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

namespace platform {
namespace {

std::string Capability(const char* name) {
  const char* s = tigetstr(const_cast<char*>(name));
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
    t.start = Capability("tsl");
    t.end = Capability("fsl");
    t.give_back = Capability("dsl");
  }
  return t;
}

std::string Printable(const std::string& text, bool utf8) {
  std::string out = text;
  for (size_t i = 0; i < out.size(); ++i) {
    auto b = static_cast<unsigned char>(out[i]);
    // The C1 controls are U+0080 to U+009F in UTF-8: 0xC2 and a second byte.
    bool c1 = utf8 && b == 0xC2 && i + 1 < out.size() &&
              static_cast<unsigned char>(out[i + 1]) >= 0x80 &&
              static_cast<unsigned char>(out[i + 1]) <= 0x9F;
    if (c1) {
      out.replace(i, 2, "?");
    } else if (b < 32 || b == 127 || (!utf8 && b >= 128)) {
      out[i] = '?';
    }
  }
  return out;
}

}  // namespace platform
