// Sequential text files: opening by number and mode, writing whole lines,
// reading fields, the end of the data, closing and deleting.
#include <algorithm>
#include <cctype>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "console/disk_failures.h"
#include "console/keyboard_files.h"
#include "platform/drives.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace console {
namespace {

constexpr size_t kLongestField = 255;
constexpr size_t kLongestName = 255;
constexpr int kEndMark = 26;
// Bytes taken from the operating system at a time. The layer reads the file
// in order through this buffer as through 128-byte blocks: the end of the
// data is the end of the file or the first end mark, either way.
constexpr size_t kReadChunk = 64 * 1024;

enum class Mode { kInput, kOutput, kAppend };

// Room in the buffer past the bytes read, for the field search to look at
// 32 bytes at a time.
constexpr size_t kSlack = 32;

// The length of the field at `p`: the bytes before the first that ends an
// unquoted field or the data (",", CR, LF, Ctrl-Z), at most `limit`. Looks at
// up to 31 bytes past `limit`, which lie in the buffer's slack.
inline size_t FieldLength(const uint8_t* p, size_t limit) {
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(','), cr = _mm_set1_epi8(13);
  const __m128i lf = _mm_set1_epi8(10), mark = _mm_set1_epi8(kEndMark);
  auto ends_in = [&](const uint8_t* at) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i ends = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, cr)),
                                _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, mark)));
    return static_cast<uint32_t>(_mm_movemask_epi8(ends));
  };
  // 32 bytes a step: a field of a catalogue line ends within the first.
  for (size_t i = 0; i < limit; i += 32) {
    uint32_t found = ends_in(p + i) | ends_in(p + i + 16) << 16;
    if (found != 0) [[likely]] {
      return std::min(limit, i + static_cast<size_t>(__builtin_ctz(found)));
    }
  }
  return limit;
#else
  size_t n = 0;
  while (n < limit && p[n] != ',' && p[n] != 13 && p[n] != 10 && p[n] != kEndMark) ++n;
  return n;
#endif
}

}  // namespace

struct KeyboardFiles::OpenFileRecord {
  Mode mode;
  Text name;  // as opened, in upper case
  // Input: the last field read: a view into the buffer while it lies whole
  // there, moved into `field` before the buffer is filled again.
  TextView last;
  bool last_in_buffer = false;
  Text field;
  std::unique_ptr<platform::InputFile> input;
  std::unique_ptr<platform::OutputFile> output;
  // Input: the bytes read (`filled` of them) and the next to take; room
  // for kReadChunk and kSlack bytes.
  std::unique_ptr<uint8_t[]> buffer;
  size_t filled = 0;
  size_t position = 0;
  bool at_end = false;
  // Output: the pieces of the line under way, handed over at its line end.
  TextBuffer line;
  // Output: the whole lines held (see HoldLines), and the bytes handed over
  // since the file was opened.
  std::string held;
  uint64_t written = 0;
};

KeyboardFiles::KeyboardFiles(Screen& screen, platform::Keyboard& keyboard, platform::Drives& drives)
    : screen_(screen), keyboard_(keyboard), drives_(drives) {
  screen_.SetBreakAction([this] {
    keyboard_.DiscardWaiting();
    EndByBreak("ended by Ctrl+C (the Ctrl+Break key)");
  });
}

KeyboardFiles::~KeyboardFiles() = default;

Text KeyboardFiles::DiskNote(const Text& path, int error) const {
  if (platform::ParseDosPath(path).drive != 'B') return Text();
  return console::DiskNote(drives_, error);
}

// The next byte of the data, or -1 at its end. Most bytes are at hand in the
// buffer; this stays small so that every reader of bytes inlines it.
inline int KeyboardFiles::Peek(OpenFileRecord& file, Location where) {
  if (file.position < file.filled && file.buffer[file.position] != kEndMark) [[likely]] {
    return file.buffer[file.position];
  }
  return PeekAfterTheBuffer(file, where);
}

// The next byte when the buffer is used up (it is filled again) or holds the
// end mark.
int KeyboardFiles::PeekAfterTheBuffer(OpenFileRecord& file, Location where) {
  if (file.last_in_buffer) {
    file.field.assign(file.last);
    file.last = file.field;
    file.last_in_buffer = false;
  }
  if (file.position == file.filled) {
    if (file.at_end) return -1;
    file.filled = 0;
    long n = file.input->Read(file.buffer.get(), kReadChunk);
    if (n < 0) {
      file.position = 0;
      int e = static_cast<int>(-n);
      Fail(e, where, " while reading " + file.name + DiskNote(file.name, e));
    }
    file.filled = static_cast<size_t>(n);
    file.position = 0;
    if (n == 0) {
      file.at_end = true;
      return -1;
    }
  }
  int c = file.buffer[file.position];
  if (c == kEndMark) {
    file.at_end = true;
    file.filled = file.position = 0;
    return -1;
  }
  return c;
}

void KeyboardFiles::OpenFile(const Text& name, const Text& mode, int number, int, Location where) {
  Text about = name.empty() ? Text() : ": " + name;
  if (mode.empty()) Fail(platform::kBadFileMode, where, about);
  Mode m;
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
      Fail(platform::kBadFileMode, where, about);
  }
  Text upper = name.substr(0, kLongestName);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Blanks at the end are not part of the name, as on DOS; a control code
  // (a function key typed into the name gives code 0) makes no name.
  platform::TrimTrailingBlanks(upper);
  if (upper.empty()) Fail(platform::kBadFileName, where, about);
  for (char c : upper) {
    if (static_cast<unsigned char>(c) < 32) Fail(platform::kBadFileName, where, about);
  }
  if (files_.count(number)) Fail(platform::kFileAlreadyOpen, where, about);
  auto opening = [&](int e) { return ": " + upper + DiskNote(upper, e); };

  auto record = std::make_unique<OpenFileRecord>();
  record->mode = m;
  record->name = upper;
  if (m == Mode::kInput) {
    if (int e = drives_.OpenInput(upper, record->input)) Fail(e, where, opening(e));
    record->buffer = std::make_unique<uint8_t[]>(kReadChunk + kSlack);
    Peek(Keep(number, std::move(record)), where);  // the first block is read at opening
    return;
  }
  std::vector<platform::FileIdentity> busy;
  for (auto& [n, f] : files_) {
    if (f->input) busy.push_back(f->input->Identity());
  }
  if (int e = drives_.OpenOutput(upper, m == Mode::kAppend, busy, record->output)) {
    Fail(e, where, opening(e));
  }
  Keep(number, std::move(record));
}

KeyboardFiles::OpenFileRecord& KeyboardFiles::Keep(int number,
                                                   std::unique_ptr<OpenFileRecord> record) {
  OpenFileRecord& kept = *record;
  if (static_cast<unsigned>(number) < kNumbersAtHand) {
    at_hand_[static_cast<unsigned>(number)][record->mode == Mode::kInput] = record.get();
  }
  files_[number] = std::move(record);
  return kept;
}

KeyboardFiles::OpenFileRecord& KeyboardFiles::LookUp(int number, bool for_input, Location where) {
  auto it = files_.find(number);
  if (it == files_.end())
    Fail(platform::kBadFileNumber, where, " with file number " + NumberText(number));
  if ((it->second->mode == Mode::kInput) != for_input) {
    Fail(platform::kBadFileMode, where, ": " + it->second->name);
  }
  return *it->second;
}

void KeyboardFiles::WriteText(int number, TextView text, Location where) {
  Record(number, false, where).line.Append(text, where);
}

void KeyboardFiles::WriteLineEnd(int number, Location where) {
  OpenFileRecord& file = Record(number, false, where);
  TextView line = file.line.WithLineEnd();
  file.line.Clear();
  HandOver(file, line, where);
}

void KeyboardFiles::WriteTextAndLineEnd(int number, TextBuffer& text, Location where) {
  OpenFileRecord& file = Record(number, false, where);
  if (file.line.size() != 0) {
    WriteText(number, text, where);
    WriteLineEnd(number, where);
    return;
  }
  HandOver(file, text.WithLineEnd(), where);
}

void KeyboardFiles::HandOver(OpenFileRecord& file, TextView line, Location where) {
  if (holding_) [[unlikely]] {
    file.held.append(line.data(), line.size());
    return;
  }
  if (int e = file.output->WriteLine(line.data(), line.size())) [[unlikely]] {
    FailToWrite(file, e, where);
  }
  file.written += line.size();
}

void KeyboardFiles::HoldLines() {
  holding_ = true;
}

void KeyboardFiles::WriteHeld(Location where) {
  holding_ = false;
  for (auto& [number, file] : files_) {
    if (file->held.empty()) continue;
    std::string held = std::move(file->held);
    file->held.clear();
    HandOver(*file, held, where);
  }
}

void KeyboardFiles::DropHeld() {
  holding_ = false;
  for (auto& [number, file] : files_) {
    file->held.clear();
    file->line.Clear();
  }
}

uint64_t KeyboardFiles::BytesWritten(int number, Location where) {
  return Record(number, false, where).written;
}

void KeyboardFiles::FailToWrite(const OpenFileRecord& file, int error, Location where) {
  Fail(error, where, " while writing " + file.name + DiskNote(file.name, error));
}

TextView KeyboardFiles::ReadField(int number, Location where) {
  OpenFileRecord& f = Record(number, true, where);
  Text& field = f.field;
  field.clear();
  f.last_in_buffer = false;
  auto past_end = [&] { Fail(platform::kInputPastEnd, where, " while reading " + f.name); };
  auto next = [&]() { return Peek(f, where); };
  auto take = [&]() { ++f.position; };
  int c = next();
  if (c == ' ') [[unlikely]] {
    do {
      take();
    } while ((c = next()) == ' ');
  }
  if (c < 0) [[unlikely]]
    past_end();
  if (c != '"') [[likely]] {
    // Most fields lie whole in the buffer: found at once, and taken as a
    // view of it.
    const uint8_t* start = f.buffer.get() + f.position;
    size_t left = f.filled - f.position;
    size_t n = FieldLength(start, std::min(left, kLongestField));
    if (n < left && n < kLongestField && start[n] != kEndMark) [[likely]] {
      // Moved out of the buffer if the buffer is filled again before the
      // next field is read.
      f.last = TextView(reinterpret_cast<const char*>(start), n);
      f.last_in_buffer = true;
      f.position += n;
      // The usual line end, CR LF and then no further LF, at once.
      if (n + 2 < left && start[n] == 13 && start[n + 1] == 10 && start[n + 2] != 10) [[likely]] {
        f.position += 2;
      } else {
        TakeTerminator(f, where);
      }
      return f.last;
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
      if (field.size() == kLongestField) return f.last = field;
    }
    while ((c = next()) == ' ' || c == '\t' || c == '"') take();
    if (c < 0) return f.last = field;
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
  return f.last = field;
}

// The terminator step after a field: a comma, or CR with the LFs after it,
// or LF with one CR or LF and the LFs after them.
void KeyboardFiles::TakeTerminator(OpenFileRecord& f, Location where) {
  auto next = [&]() { return Peek(f, where); };
  auto take = [&]() { ++f.position; };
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
  return Peek(Record(number, true, where), where) < 0 ? kTrue : kFalse;
}

void KeyboardFiles::CloseAllFiles() {
  at_hand_ = {};
  files_.clear();
}

void KeyboardFiles::DeleteFiles(const Text& pattern, Location where) {
  if (pattern.empty()) Fail(platform::kIllegalArgument, where);
  if (int e = drives_.DeleteFiles(platform::WithEveryName(pattern))) {
    Fail(e, where, " while deleting " + pattern + DiskNote(pattern, e));
  }
}

}  // namespace console
