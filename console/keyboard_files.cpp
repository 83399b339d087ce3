/*
 * Turns typed lines into text and number items, reads and writes sequential files, and ends the
 * program. AskLine fills one kept line and resets its read position; TakeTextItem and
 * TakeNumberItem then move that position along, so a line must be asked for before its items are
 * taken. Files stay in a table from OpenFile until all are closed together: input goes from large
 * chunks through Peek into ReadField, output gathers in a line that WriteLineEnd hands over.
 * Failed calls throw a Failure and a break throws ProgramEnd, while EndProgram and ErrorStop
 * return to their caller.
 */
#include "console/keyboard_files.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "console/messages.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace console {

namespace err = platform;

namespace {

// Input past these limits is no error: further typed keys are ignored, a longer field is split
// over several reads, and a longer file name is cut.
constexpr size_t kLongestLine = 255;
constexpr size_t kLongestField = 255;
constexpr size_t kLongestName = 255;
constexpr int kEndMark = 26;
const Text kKeysEnded = "ended at the end of its input: no more keys came";
// Bytes taken from the operating system at a time. The layer reads the file
// in order through this buffer as through 128-byte blocks: the end of the
// data is the end of the file or the first end mark, either way.
constexpr size_t kReadChunk = 64 * 1024;

// Output and append differ only in the flag given to OpenOutput; after opening, the code asks only
// whether a file is for input.
enum class Mode { kInput, kOutput, kAppend };

}  // namespace

// One open file. OpenFile sets `input` or `output` according to the mode, and Record checks the
// mode before a caller uses either.
struct KeyboardFiles::OpenFileRecord {
  Mode mode;
  Text name;   // as opened, in upper case
  Text field;  // input: the last field read
  std::unique_ptr<platform::InputFile> input;
  std::unique_ptr<platform::OutputFile> output;
  // Input: the bytes read and not yet taken.
  std::vector<uint8_t> buffer;
  // Never past the end of the buffer: it moves on only after Peek has given a byte.
  size_t position = 0;
  // Once set it stays set, so nothing after an end mark is ever read.
  bool at_end = false;
  // Output: the pieces of the line under way, handed over at its line end.
  Text line;
};

KeyboardFiles::KeyboardFiles(Screen& screen, platform::Keyboard& keyboard, platform::Drives& drives)
    : screen_(screen), keyboard_(keyboard), drives_(drives) {
  // PrintText runs this when a break is requested. EndByBreak throws, so the print call does not
  // return to the program's flow.
  screen_.SetBreakAction([this] {
    keyboard_.DiscardWaiting();
    EndByBreak("ended by Ctrl+C (the Ctrl+Break key)");
  });
}

// Defined here because the map's unique_ptr needs the complete OpenFileRecord to delete it.
KeyboardFiles::~KeyboardFiles() = default;

// --- Keyboard --------------------------------------------------------------

platform::Key KeyboardFiles::WaitKey() {
  // The display hears of only some screen changes, so without this the user might be asked for a
  // key before seeing the latest text.
  screen_.Present();
  platform::Key key;
  if (keyboard_.WaitKey(key) == platform::KeyStatus::kEnded) EndByBreak(kKeysEnded);
  return key;
}

Text KeyboardFiles::DiskNote(const Text& path, int error) const {
  if (platform::ParseDosPath(path).drive != 'B') return Text();
  return drives_.DiskNote(error);
}

void KeyboardFiles::EndByBreak(const Text& why) {
  // The note, the closing of the files and the status come before the throw, so the runner that
  // catches ProgramEnd finds them all in place.
  end_note_ = why;
  EndProgram(kBreakStatus);
  throw ProgramEnd{kBreakStatus};
}

void KeyboardFiles::Erase() {
  // The line must not be empty here; ReadLine tests that before each call.
  line_.pop_back();
  screen_.Write("\x1D");
  screen_.Write(" ");
  screen_.Write("\x1D");
}

void KeyboardFiles::ReadLine() {
  line_.clear();
  read_position_ = 0;
  for (;;) {
    platform::Key key = WaitKey();
    if (key.code == 13) return;
    if (key.code == 8 || (key.code == 0 && key.scan == platform::scan::kLeft)) {
      if (!line_.empty()) Erase();
    } else if (key.code == 27) {
      while (!line_.empty()) Erase();
    } else if (line_.size() < kLongestLine) {
      // A key without a character code, other than the left arrow, is stored as a zero byte;
      // OpenFile later refuses such a name.
      line_.push_back(static_cast<char>(key.code));
      screen_.Write(Text(1, static_cast<char>(key.code)));
    }
  }
}

void KeyboardFiles::AskLine(const Text& prompt, bool question_mark, bool stay_on_line) {
  screen_.Write(prompt);
  if (question_mark) {
    screen_.Write("?");
    screen_.Write(" ");
  }
  ReadLine();
  if (!stay_on_line) screen_.EndLine();
}

Text KeyboardFiles::AskWholeLine(const Text& prompt, bool question_mark, bool stay_on_line) {
  AskLine(prompt, question_mark, stay_on_line);
  return line_;
}

namespace {
bool IsItemSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}
}  // namespace

// Gives the next item of the typed line, or an empty text when none is left. From `"A,B", C` the
// first call finds the closing quote at 4, gives A,B and moves past the comma to 6; the second
// skips the blank and gives C. Blanks at the end of an unquoted item are kept.
Text KeyboardFiles::TakeTextItem() {
  size_t& p = read_position_;
  while (p < line_.size() && IsItemSpace(line_[p])) ++p;
  Text item;
  if (p < line_.size() && line_[p] == '"') {
    size_t close = line_.find('"', p + 1);
    // A missing closing quote lets the item run to the end of the line.
    if (close == Text::npos) close = line_.size();
    item = line_.substr(p + 1, close - p - 1);
    p = close < line_.size() ? close + 1 : close;
    while (p < line_.size() && IsItemSpace(line_[p])) ++p;
  } else {
    size_t comma = line_.find(',', p);
    if (comma == Text::npos) comma = line_.size();
    item = line_.substr(p, comma - p);
    p = comma;
  }
  if (p < line_.size() && line_[p] == ',') ++p;
  return item;
}

// Reads the longest number at the position and gives 0 when there is none, leaving the position at
// the text that is no number. From "1.5D2, 7" it takes 1.5, turns D2 into E2 for strtod and gives
// 150; the next call gives 7.
double KeyboardFiles::TakeNumberItem() {
  size_t& p = read_position_;
  const Text& s = line_;
  auto digit = [&](size_t i) {
    return i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]));
  };
  while (p < s.size() && IsItemSpace(s[p])) ++p;
  size_t start = p, q = p;
  if (q < s.size() && (s[q] == '+' || s[q] == '-')) ++q;
  size_t digits_start = q;
  while (digit(q)) ++q;
  bool any = q > digits_start;
  if (q < s.size() && s[q] == '.') {
    size_t r = q + 1;
    while (digit(r)) ++r;
    // A point counts only with a digit on one side of it, so "5." and ".5" are numbers and "." is
    // not.
    if (any || r > q + 1) {
      any = true;
      q = r;
    }
  }
  double value = 0;
  if (any) {
    Text number = s.substr(start, q - start);
    if (q < s.size() && (std::toupper(static_cast<unsigned char>(s[q])) == 'E' ||
                         std::toupper(static_cast<unsigned char>(s[q])) == 'D')) {
      size_t r = q + 1;
      if (r < s.size() && (s[r] == '+' || s[r] == '-')) ++r;
      // An exponent letter without digits is not part of the number: "2E" gives 2 and leaves the E
      // in the line.
      if (digit(r)) {
        while (digit(r)) ++r;
        number += "E" + s.substr(q + 1, r - q - 1);
        q = r;
      }
    }
    value = std::strtod(number.c_str(), nullptr);
    p = q;
  }
  while (p < s.size() && IsItemSpace(s[p])) ++p;
  if (p < s.size() && s[p] == ',') {
    ++p;
    while (p < s.size() && s[p] == ' ') ++p;
  }
  return value;
}

Text KeyboardFiles::PollKey() {
  screen_.Present();
  platform::Key key;
  switch (keyboard_.PollKey(key)) {
    case platform::KeyStatus::kNone:
      return Text();
    case platform::KeyStatus::kEnded:
      EndByBreak(kKeysEnded);
    case platform::KeyStatus::kKey:
      break;
  }
  if (key.code != 0) return Text(1, static_cast<char>(key.code));
  // A key without a character code gives two characters, a zero byte and the scan code, so callers
  // can tell it from a plain key by the length.
  return Text{'\0', static_cast<char>(key.scan)};
}

// --- Files -----------------------------------------------------------------

void KeyboardFiles::OpenFile(const Text& name, const Text& mode, int number, int, Location where) {
  Text about = name.empty() ? Text() : ": " + name;
  if (mode.empty()) Fail(err::kBadFileMode, where, about);
  Mode m;
  // Only the first letter of the mode counts, in either case.
  switch (std::toupper(static_cast<unsigned char>(mode[0]))) {
    case 'I':
      m = Mode::kInput;
      break;
    case 'O':
      m = Mode::kOutput;
      break;
    case 'A':
    case 'R':  // random and binary access pass the check and write like append
    case 'B':
      m = Mode::kAppend;
      break;
    default:
      Fail(err::kBadFileMode, where, about);
  }
  Text upper = name.substr(0, kLongestName);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Blanks at the end are not part of the name, as on DOS; a control code
  // (a function key typed into the name gives code 0) makes no name.
  while (!upper.empty() && upper.back() == ' ') upper.pop_back();
  if (upper.empty()) Fail(err::kBadFileName, where, about);
  for (char c : upper) {
    if (static_cast<unsigned char>(c) < 32) Fail(err::kBadFileName, where, about);
  }
  if (files_.count(number)) Fail(err::kFileAlreadyOpen, where, about);
  // Called only after a failure, since the disk note depends on the error number.
  auto opening = [&](int e) { return ": " + upper + DiskNote(upper, e); };

  auto record = std::make_unique<OpenFileRecord>();
  record->mode = m;
  record->name = upper;
  if (m == Mode::kInput) {
    if (int e = drives_.OpenInput(upper, record->input)) Fail(e, where, opening(e));
    record->buffer.reserve(kReadChunk);
    files_[number] = std::move(record);
    // A read error therefore shows at the opening, while an empty file opens normally and is at
    // its end.
    Peek(*files_[number], where);  // the first block is read at opening
    return;
  }
  std::vector<platform::FileIdentity> busy;
  for (auto& [n, f] : files_) {
    if (f->input) busy.push_back(f->input->Identity());
  }
  if (int e = drives_.OpenOutput(upper, m == Mode::kAppend, busy, record->output)) {
    Fail(e, where, opening(e));
  }
  files_[number] = std::move(record);
}

KeyboardFiles::OpenFileRecord& KeyboardFiles::Record(int number, bool for_input,
                                                     const Location& where) {
  // The files of a loop take turns: the last two looked up are at hand.
  for (const auto& [n, record] : recent_) {
    // The mode must match too; a mismatch falls through to the full lookup, which reports the
    // error.
    if (n == number && record != nullptr && (record->mode == Mode::kInput) == for_input) {
      return *record;
    }
  }
  auto it = files_.find(number);
  if (it == files_.end())
    Fail(err::kBadFileNumber, where, " with file number " + NumberText(number));
  if ((it->second->mode == Mode::kInput) != for_input) {
    Fail(err::kBadFileMode, where, ": " + it->second->name);
  }
  // A miss pushes out the older entry, so a loop that reads file 1 and writes file 2 finds both
  // here after its first turn. The pointers stay good while other files are opened, because the
  // map owns each record through a unique_ptr.
  recent_[1] = recent_[0];
  recent_[0] = {number, it->second.get()};
  return *it->second;
}

void KeyboardFiles::WriteText(int number, const Text& text, Location where) {
  // Nothing reaches the output file yet; the line under way may hold at most 32767 characters.
  Append(Record(number, false, where).line, text, where);
}

void KeyboardFiles::WriteLineEnd(int number, Location where) {
  OpenFileRecord& file = Record(number, false, where);
  file.line += "\r\n";
  int e = file.output->WriteLine(file.line.data(), file.line.size());
  // Cleared before the error is looked at, so a line that failed is not sent again with the next
  // one.
  file.line.clear();
  if (e) Fail(e, where, " while writing " + file.name + DiskNote(file.name, e));
}

// The next byte of the data, or -1 at its end.
int KeyboardFiles::Peek(OpenFileRecord& file, const Location& where) {
  // Peek leaves the byte in place; callers step over it by raising the position, and only after a
  // result that is not -1.
  if (file.position < file.buffer.size() && file.buffer[file.position] != kEndMark) {
    return file.buffer[file.position];  // the common case, at hand
  }
  if (file.position == file.buffer.size()) {
    if (file.at_end) return -1;
    file.buffer.resize(kReadChunk);
    long n = file.input->Read(file.buffer.data(), kReadChunk);
    // Read gives an error as a negative number; the buffer is emptied first so that its unfilled
    // bytes are never taken as data.
    if (n < 0) {
      file.buffer.clear();
      file.position = 0;
      int e = static_cast<int>(-n);
      Fail(e, where, " while reading " + file.name + DiskNote(file.name, e));
    }
    file.buffer.resize(static_cast<size_t>(n));
    file.position = 0;
    if (n == 0) {
      file.at_end = true;
      return -1;
    }
  }
  int c = file.buffer[file.position];
  if (c == kEndMark) {
    file.at_end = true;
    file.buffer.clear();
    file.position = 0;
    return -1;
  }
  return c;
}

const Text& KeyboardFiles::ReadField(int number, Location where) {
  // Skips leading blanks, then takes a quoted field up to its closing quote or a plain one up to a
  // comma, CR or LF, and last the terminator. From "A,12" with CR LF, the first call gives A and
  // the second gives 12.
  OpenFileRecord& f = Record(number, true, where);
  Text& field = f.field;
  field.clear();
  auto past_end = [&] { Fail(err::kInputPastEnd, where, " while reading " + f.name); };
  auto next = [&]() { return Peek(f, where); };
  auto take = [&]() { ++f.position; };
  int c;
  while ((c = next()) == ' ') take();
  if (c < 0) past_end();
  if (c != '"') {
    // Most fields lie whole in the buffer: found at once.
    const uint8_t* start = f.buffer.data() + f.position;
    size_t left = f.buffer.size() - f.position, n = 0;
    while (n < left && n < kLongestField) {
      uint8_t b = start[n];
      if (b == ',' || b == 13 || b == 10 || b == kEndMark) break;
      ++n;
    }
    // A field that meets the end of the buffer, an end mark or the length limit is left to the
    // slower loop below, which starts again from the same position because nothing has been taken
    // yet.
    if (n < left && n < kLongestField && start[n] != kEndMark) {
      field.assign(reinterpret_cast<const char*>(start), n);
      f.position += n;
      TakeTerminator(f, where);
      return field;
    }
  }
  if (c == '"') {
    take();
    for (;;) {
      c = next();
      if (c < 0) past_end();
      take();
      if (c == '"') break;
      field.push_back(static_cast<char>(c));
      // The rest of the text, closing quote included, stays for the next read.
      if (field.size() == kLongestField) return field;
    }
    while ((c = next()) == ' ' || c == '\t' || c == '"') take();
    // A quoted field may be the last thing in the file, while a plain one that meets the end of
    // the data without a terminator is an error.
    if (c < 0) return field;
  } else {
    for (;;) {
      c = next();
      if (c < 0) past_end();
      if (c == ',' || c == 13 || c == 10) break;
      take();
      field.push_back(static_cast<char>(c));
      if (field.size() == kLongestField) break;
    }
  }
  TakeTerminator(f, where);
  return field;
}

// The terminator step after a field: a comma, or CR with the LFs after it,
// or LF with one CR or LF and the LFs after them.
void KeyboardFiles::TakeTerminator(OpenFileRecord& f, const Location& where) {
  auto next = [&]() { return Peek(f, where); };
  auto take = [&]() { ++f.position; };
  // Any other byte is left for the next field. After CR LF a second CR stays too, so an empty line
  // gives an empty field.
  int c = next();
  if (c == ',') {
    take();
  } else if (c == 13) {
    take();
    while (next() == 10) take();
  } else if (c == 10) {
    take();
    c = next();
    if (c == 13 || c == 10) take();
    while (next() == 10) take();
  }
}

int KeyboardFiles::AtEndOfFile(int number, Location where) {
  // This may read the next chunk but takes nothing. Blanks still count as data, so a file with
  // only blanks left is not at its end, though ReadField would fail on it.
  return Peek(Record(number, true, where), where) < 0 ? kTrue : kFalse;
}

void KeyboardFiles::CloseAllFiles() {
  // These are plain pointers into the records that the next line destroys.
  recent_ = {};
  files_.clear();
}

void KeyboardFiles::DeleteFiles(const Text& spec, Location where) {
  if (spec.empty()) Fail(err::kIllegalArgument, where);
  if (int e = drives_.DeleteFiles(platform::WithEveryName(spec))) {
    Fail(e, where, " while deleting " + spec + DiskNote(spec, e));
  }
}

void KeyboardFiles::EndProgram(int status) {
  // Returns normally, so the caller must leave the flow itself; a later call would replace the
  // status.
  CloseAllFiles();
  ended_ = true;
  status_ = status;
}

void KeyboardFiles::ErrorStop(const Failure& failure) {
  end_note_ = ErrorLine(failure.number, failure.context);
  screen_.SetColours(7, 0);
  screen_.EndLine();
  // Write does not look at the break request, so a break cannot cut the row short. Error 53 at 120
  // shows as "Error 53  at pgm-ctr: 120 ", since NumberText puts a blank before a positive number.
  screen_.Write("Error");
  screen_.Write(NumberText(failure.number) + " ");
  screen_.Write(" at pgm-ctr:");
  screen_.Write(NumberText(failure.location) + " ");
  EndProgram(failure.number);
}

}  // namespace console
