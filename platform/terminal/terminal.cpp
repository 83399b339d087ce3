// The real terminal: ncursesw draws the cell grid at the top left of the
// terminal and turns the keys typed into PC key codes.
#include <langinfo.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

#include "drives/cp437.h"
#include "terminal/session_internal.h"
#include "terminal/window_title.h"

namespace platform {
namespace {

constexpr const char* kTooSmall = "THE TERMINAL MUST BE AT LEAST 80 x 24 TO SHOW THE SCREEN";
constexpr auto kDrawInterval = std::chrono::milliseconds(40);

// PC colour numbers 0 to 7 in the terminal's (ANSI) order.
constexpr short kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The descriptor the terminal is drawn on: standard output, or the
// controlling terminal when standard output is redirected.
int terminal_fd = STDOUT_FILENO;
bool output_is_terminal = true;

// A text of terminal capabilities that a signal handler can write.
struct Sequence {
  char text[512] = {};
  size_t length = 0;
  void Add(const char* name) {
    const char* s = tigetstr(const_cast<char*>(name));
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) return;
    AddText(s);
  }
  void AddText(const char* s) {
    size_t n = std::strlen(s);
    if (length + n >= sizeof text) return;
    std::memcpy(text + length, s, n);
    length += n;
  }
  void Write() const {
    if (length > 0) (void)!::write(terminal_fd, text, length);
  }
};

// What the signal handlers write and set to give the terminal back, and to
// take it again after a suspension.
struct Restore {
  termios saved{};  // the modes the program was started in
  bool have_saved = false;
  termios program{};  // the modes the program runs in
  bool have_program = false;
  Sequence leave, enter;
} restore;

// Set when the program has been continued after a suspension: the screen
// must be drawn anew.
volatile sig_atomic_t resumed = 0;

void GiveTerminalBack() {
  restore.leave.Write();
  if (restore.have_saved) tcsetattr(STDIN_FILENO, TCSANOW, &restore.saved);
}

// SIGTSTP from outside (Ctrl+Z typed is a key): the terminal is given back
// while the program is stopped, and taken again when it is continued.
void OnSuspend(int) {
  int saved_errno = errno;
  GiveTerminalBack();
  signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);  // stops here until SIGCONT
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnSuspend;
  sigaction(SIGTSTP, &sa, nullptr);
  if (restore.have_program) tcsetattr(STDIN_FILENO, TCSANOW, &restore.program);
  restore.enter.Write();
  resumed = 1;
  errno = saved_errno;
}

bool RowIsBlank(const Grid& grid, int row) {
  for (int col = 1; col <= kColumns; ++col) {
    uint8_t c = At(grid, row, col).code;
    if (c != 32 && c != 0) return false;
  }
  return true;
}

// The screen down to its last row that is not blank, so that the shell's
// prompt comes right below it.
// With standard output redirected, the whole screen goes there as a headless
// run writes it.
void TerminalEmergencyEnd(const Grid* grid, char* buffer) {
  GiveTerminalBack();
  if (grid == nullptr) return;
  int last = kRows;
  while (output_is_terminal && last > 0 && RowIsBlank(*grid, last)) --last;
  WriteScreenText(STDOUT_FILENO, grid, buffer, last);
}

class TerminalSession final : public Session, Display, Keyboard, StatusLine {
 public:
  TerminalSession(SCREEN* screen, FILE* output, bool utf8)
      : screen_(screen), output_(output), utf8_(utf8), title_(FindTitleSequences()) {
    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    SetUpColours();
    curs_set(1);
    // Ctrl+Z is a key (code 26), not the suspend character; Ctrl+C stays
    // the interrupt that is the Ctrl+Break request.
    termios modes;
    if (tcgetattr(STDIN_FILENO, &modes) == 0) {
      modes.c_cc[VSUSP] = _POSIX_VDISABLE;
      tcsetattr(STDIN_FILENO, TCSANOW, &modes);
      def_prog_mode();
      restore.program = modes;
      restore.have_program = true;
    }
    // CAN first: a signal may come while an escape sequence is half written,
    // and CAN makes the terminal drop it.
    restore.leave.AddText("\030");
    for (const char* cap : {"rmkx", "sgr0", "cnorm", "rmcup"}) restore.leave.Add(cap);
    for (const char* cap : {"smcup", "smkx", "cnorm"}) restore.enter.Add(cap);
    // The window title the terminal had is kept, and given back at every
    // end and suspension (the title is set again when the program goes on).
    restore.leave.AddText(title_.give_back.c_str());
    restore.enter.AddText(title_.save.c_str());
    WriteText(title_.save);
    InstallEndHandlers(TerminalEmergencyEnd);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = OnSuspend;
    sigaction(SIGTSTP, &sa, nullptr);
  }

  Display& display() override { return *this; }
  Keyboard& keyboard() override { return *this; }
  StatusLine& status_line() override { return *this; }

  void SetStatus(const RunStatus& status) override {
    status_ = status;
    if (!have_grid_) return;  // the first drawing shows it
    DrawStatusRow();
    refresh();
    SendTitle();
  }

  void Changed(const Grid& grid, CursorPosition cursor) override {
    auto now = std::chrono::steady_clock::now();
    if (now - last_draw_ < kDrawInterval) {
      dirty_ = true;
      return;
    }
    Draw(grid, cursor);
  }

  void Show(const Grid& grid, CursorPosition cursor) override { Draw(grid, cursor); }

  void Beep() override { beep(); }

  KeyStatus WaitKey(Key& key) override { return ReadKey(key, -1); }
  KeyStatus PollKey(Key& key) override { return ReadKey(key, 20); }

  void DiscardWaiting() override { flushinp(); }

  void Close(const Grid& grid, CursorPosition cursor) override {
    Draw(grid, cursor);
    endwin();
    WriteText(title_.give_back);
    delscreen(screen_);
    if (output_ != stdout) std::fclose(output_);
    if (!output_is_terminal) {
      // Redirected: the last screen as a headless run writes it.
      static char text[kScreenTextSize];
      WriteScreenText(STDOUT_FILENO, &grid, text);
      return;
    }
    std::string out;
    int last = kRows;
    while (last > 0 && RowIsBlank(grid, last)) --last;
    for (int row = 1; row <= last; ++row) out += ColouredRow(grid, row);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }

 private:
  void SetUpColours() {
    // NO_COLOR set: no colours, as on a terminal without them.
    const char* no_colour = std::getenv("NO_COLOR");
    if (!has_colors() || (no_colour != nullptr && *no_colour != '\0')) return;
    start_color();
    if (COLORS >= 16 && COLOR_PAIRS >= 129) {
      colours_ = 16;
      for (int bg = 0; bg < 8; ++bg) {
        for (int fg = 0; fg < 16; ++fg) {
          init_pair(static_cast<short>(1 + bg * 16 + fg),
                    static_cast<short>(kAnsiColour[fg & 7] + (fg & 8)), kAnsiColour[bg]);
        }
      }
    } else if (COLOR_PAIRS >= 65) {
      colours_ = 8;
      for (int bg = 0; bg < 8; ++bg) {
        for (int fg = 0; fg < 8; ++fg) {
          init_pair(static_cast<short>(1 + bg * 8 + fg), kAnsiColour[fg], kAnsiColour[bg]);
        }
      }
    }
  }

  void CellLook(uint8_t attr, attr_t& a, short& pair) const {
    int fg = attr & 15, bg = (attr >> 4) & 7;
    a = (attr & 0x80) ? A_BLINK : A_NORMAL;
    pair = 0;
    if (colours_ == 16) {
      pair = static_cast<short>(1 + bg * 16 + fg);
    } else if (colours_ == 8) {
      pair = static_cast<short>(1 + bg * 8 + (fg & 7));
      if (fg & 8) a |= A_BOLD;
    } else {
      if (bg != 0) a |= A_REVERSE;
      if (fg & 8) a |= A_BOLD;
    }
  }

  void Draw(const Grid& grid, CursorPosition cursor) {
    bool title_due = !have_grid_;
    if (resumed) {
      resumed = 0;
      clearok(curscr, TRUE);  // the terminal shows something else now
      title_due = true;
    }
    last_grid_ = grid;
    last_cursor_ = cursor;
    have_grid_ = true;
    dirty_ = false;
    last_draw_ = std::chrono::steady_clock::now();
    if (COLS < kColumns || LINES < kRows - 1) {
      erase();
      mvaddnstr(0, 0, kTooSmall, COLS);
      refresh();
      return;
    }
    int rows = LINES < kRows ? LINES : kRows;
    for (int row = 1; row <= rows; ++row) {
      for (int col = 1; col <= kColumns; ++col) {
        const Cell& cell = At(grid, row, col);
        wchar_t wc[2] = {utf8_ ? static_cast<wchar_t>(Cp437Glyph(cell.code))
                               : static_cast<wchar_t>(AsciiStandIn(cell.code)),
                         0};
        attr_t a;
        short pair;
        CellLook(cell.attr, a, pair);
        cchar_t cc;
        setcchar(&cc, wc, a, pair, nullptr);
        mvadd_wch(row - 1, col - 1, &cc);
      }
    }
    DrawStatusRow();
    refresh();
    if (title_due) SendTitle();
  }

  // The status line on the row below the screen, when the terminal has one
  // to spare; the cursor goes back to the screen's.
  void DrawStatusRow() {
    shown_break_ = BreakPending();
    if (LINES > kRows && !TooSmall()) {
      std::string text = Printable(shown_break_ ? status_.on_break : status_.line, utf8_);
      // One row of 80 characters (not bytes), never wrapped.
      size_t width = 0, end = 0;
      for (; end < text.size(); ++end) {
        bool starts = (static_cast<unsigned char>(text[end]) & 0xC0) != 0x80;
        if (starts && width == kColumns) break;
        width += starts;
      }
      text.resize(end);
      text.append(kColumns - width, ' ');
      attrset(A_REVERSE);
      mvaddnstr(kRows, 0, text.c_str(), static_cast<int>(text.size()));
      attrset(A_NORMAL);
    }
    if (last_cursor_.row <= std::min(LINES, kRows)) {
      move(last_cursor_.row - 1, last_cursor_.column - 1);
    }
  }

  void SendTitle() {
    if (title_.start.empty() || status_.title.empty()) return;
    WriteText(title_.start + Printable(status_.title, utf8_) + title_.end);
  }

  static void WriteText(const std::string& text) {
    if (!text.empty()) (void)!::write(terminal_fd, text.data(), text.size());
  }

  std::string ColouredRow(const Grid& grid, int row) const {
    std::string out;
    int last = kColumns;
    while (last > 0 && (At(grid, row, last).code == 32 || At(grid, row, last).code == 0)) --last;
    int current = -1;
    for (int col = 1; col <= last; ++col) {
      const Cell& cell = At(grid, row, col);
      if (cell.attr != current) {
        current = cell.attr;
        int fg = current & 15, bg = (current >> 4) & 7;
        out += "\033[0";
        if (fg & 8) out += ";1";
        if (current & 0x80) out += ";5";
        if (colours_ == 0) {
          if (bg != 0) out += ";7";
        } else {
          out += ";3" + std::to_string(kAnsiColour[fg & 7]);
          out += ";4" + std::to_string(kAnsiColour[bg]);
        }
        out += "m";
      }
      if (utf8_) {
        AppendGlyphUtf8(cell.code, out);
      } else {
        out += AsciiStandIn(cell.code);
      }
    }
    out += "\033[0m\r\n";
    return out;
  }

  static bool TooSmall() { return COLS < kColumns || LINES < kRows - 1; }

  // Takes a key; waits `wait_ms` for one (-1: as long as it takes). Keys
  // typed while the terminal is too small to show the screen are held until
  // it is large enough again: the user cannot see what they answer.
  KeyStatus ReadKey(Key& key, int wait_ms) {
    if (dirty_ && have_grid_) Draw(last_grid_, last_cursor_);
    for (;;) {
      if (resumed && have_grid_) Draw(last_grid_, last_cursor_);
      if (!held_.empty() && !TooSmall()) {
        key = held_.front();
        held_.pop_front();
        return KeyStatus::kKey;
      }
      Key typed;
      KeyStatus status = TakeTyped(typed, wait_ms);
      if (status == KeyStatus::kNone && !held_.empty() && !TooSmall()) continue;
      if (status != KeyStatus::kKey) return status;
      if (TooSmall()) {
        held_.push_back(typed);
        continue;
      }
      if (!held_.empty()) {
        held_.push_back(typed);
        continue;
      }
      key = typed;
      return KeyStatus::kKey;
    }
  }

  // The next key typed, as ReadKey waits for it.
  KeyStatus TakeTyped(Key& key, int wait_ms) {
    for (;;) {
      if (resumed && have_grid_) Draw(last_grid_, last_cursor_);
      // Ctrl+C while waiting: the status line says what it will do.
      if (BreakPending() != shown_break_ && have_grid_) {
        DrawStatusRow();
        refresh();
      }
      wint_t wch;
      int r = get_wch(&wch);
      if (r == ERR) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int n = ::poll(&p, 1, wait_ms);
        if (n == 0 && wait_ms >= 0) return KeyStatus::kNone;
        if (n > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN)) {
          return KeyStatus::kEnded;
        }
        continue;
      }
      if (r == KEY_CODE_YES) {
        if (wch == KEY_RESIZE) {
          if (have_grid_) Draw(last_grid_, last_cursor_);
          if (!held_.empty() && !TooSmall()) return KeyStatus::kNone;  // the held keys are due
          continue;
        }
        if (FunctionKey(wch, key)) return KeyStatus::kKey;
        continue;
      }
      if (CharacterKey(wch, key)) return KeyStatus::kKey;
    }
  }

  static bool FunctionKey(wint_t k, Key& key) {
    uint8_t s = 0;
    if (k >= static_cast<wint_t>(KEY_F(1)) && k <= static_cast<wint_t>(KEY_F(10))) {
      s = static_cast<uint8_t>(scan::kF1 + (k - KEY_F(1)));
    } else if (k == static_cast<wint_t>(KEY_F(11))) {
      s = scan::kF11;
    } else if (k == static_cast<wint_t>(KEY_F(12))) {
      s = scan::kF12;
    } else {
      switch (k) {
        case KEY_BACKSPACE:
          key = Key{8, 0};
          return true;
        case KEY_ENTER:
          key = Key{13, 0};
          return true;
        case KEY_HOME:
          s = scan::kHome;
          break;
        case KEY_UP:
          s = scan::kUp;
          break;
        case KEY_PPAGE:
          s = scan::kPageUp;
          break;
        case KEY_LEFT:
          s = scan::kLeft;
          break;
        case KEY_RIGHT:
          s = scan::kRight;
          break;
        case KEY_END:
          s = scan::kEnd;
          break;
        case KEY_DOWN:
          s = scan::kDown;
          break;
        case KEY_NPAGE:
          s = scan::kPageDown;
          break;
        case KEY_IC:
          s = scan::kInsert;
          break;
        case KEY_DC:
          s = scan::kDelete;
          break;
        default:
          return false;
      }
    }
    key = Key{0, s};
    return true;
  }

  static bool CharacterKey(wint_t c, Key& key) {
    switch (c) {
      case 3:
        SetBreakRequest();
        return false;
      case 8:
      case 127:
        key = Key{8, 0};
        return true;
      case 10:
      case 13:
        key = Key{13, 0};
        return true;
      default:
        break;
    }
    // A typed glyph of a control code (a pasted ♪ or ←) is a character, not
    // the key of that code: it is not taken.
    auto code = Cp437FromUnicode(static_cast<char32_t>(c));
    if (!code || (c >= 128 && (*code < 32 || *code == 127))) return false;
    key = Key{*code, 0};
    return true;
  }

  SCREEN* screen_;
  FILE* output_;
  bool utf8_;
  std::deque<Key> held_;
  int colours_ = 0;
  bool dirty_ = false;
  bool have_grid_ = false;
  Grid last_grid_{};
  CursorPosition last_cursor_{};
  std::chrono::steady_clock::time_point last_draw_{};
  TitleSequences title_;
  RunStatus status_;
  bool shown_break_ = false;
};

}  // namespace

std::unique_ptr<Session> OpenTerminal(std::string& refusal) {
  std::setlocale(LC_ALL, "");
  const char* term = std::getenv("TERM");
  constexpr const char* kWhatToDo =
      "; set TERM to the type of your terminal (for example TERM=xterm-256color), or run the "
      "program headless with its keys from a file or a pipe";
  if (term == nullptr || *term == '\0') {
    refusal = std::string("TERM is not set, so the screen cannot be drawn") + kWhatToDo;
    return nullptr;
  }
  output_is_terminal = isatty(STDOUT_FILENO);
  FILE* output = stdout;
  if (!output_is_terminal) {
    // Standard output is redirected: draw on the terminal of standard input.
    output = std::fopen("/dev/tty", "w");
    if (output == nullptr) {
      refusal = "standard output is not a terminal and /dev/tty cannot be opened";
      return nullptr;
    }
  }
  terminal_fd = fileno(output);
  int err = 0;
  bool known = setupterm(term, terminal_fd, &err) == OK;
  const char* cup = known ? tigetstr(const_cast<char*>("cup")) : nullptr;
  bool places_cursor = cup != nullptr && cup != reinterpret_cast<char*>(-1);
  if (known) del_curterm(cur_term);
  if (!places_cursor) {
    refusal = std::string("the terminal TERM=") + term +
              (known ? " cannot place the cursor" : " is not known to this system") + kWhatToDo;
    if (output != stdout) std::fclose(output);
    return nullptr;
  }
  bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  restore.have_saved = tcgetattr(STDIN_FILENO, &restore.saved) == 0;
  SCREEN* screen = newterm(term, output, stdin);
  if (screen == nullptr) {
    refusal = std::string("the terminal TERM=") + term + " cannot be set up" + kWhatToDo;
    if (output != stdout) std::fclose(output);
    return nullptr;
  }
  set_term(screen);
  return std::make_unique<TerminalSession>(screen, output, utf8);
}

}  // namespace platform
