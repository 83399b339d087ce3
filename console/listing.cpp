#include "console/listing.h"

#include <algorithm>
#include <cstring>

#include "platform/errors.h"
#include "platform/files.h"

namespace console {
namespace {

// An entry as the listing prints it: 18 characters, made in `field`.
void EntryField(const platform::DirEntryView& entry, Text& field) {
  // The name as the directory search gives it ("NAME.EXT", ".", ".."): up
  // to its first "." the name, after it the extension up to a further ".".
  // Laid out in place, byte by byte: a name has at most 8 characters and an
  // extension 3, too few to call for a search or a copy.
  char joined[32];
  size_t n = 0;
  for (size_t i = 0; i < entry.name.size() && n < 16; ++i) joined[n++] = entry.name[i];
  if (!entry.extension.empty()) {
    joined[n++] = '.';
    for (size_t i = 0; i < entry.extension.size() && n < 32; ++i) joined[n++] = entry.extension[i];
  }
  size_t dot = 0;
  while (dot < n && joined[dot] != '.') ++dot;
  field.assign(18, ' ');
  char* out = field.data();
  for (size_t i = 0; i < std::min<size_t>(dot, 8); ++i) out[i] = joined[i];
  if (dot < n) {
    out[8] = '.';
    for (size_t i = dot + 1, k = 9; i < n && joined[i] != '.' && k < 12; ++i, ++k)
      out[k] = joined[i];
  }
  if (entry.attributes & platform::attribute::kDirectory) std::memcpy(out + 12, "<DIR>", 5);
}

// The path as the user reads it: "B:\\GAMES" for "B:\\GAMES       \\".
Text ShownPath(const Text& path) {
  Text shown;
  for (char c : path) {
    if (c == ' ' || (c == '.' && !shown.empty() && shown.back() == '.')) continue;
    if ((c == '\\' || c == '.') && !shown.empty() && shown.back() == '.') shown.pop_back();
    shown.push_back(c);
  }
  if (!shown.empty() && shown.back() == '.') shown.pop_back();
  if (shown.size() > 3 && shown.back() == '\\') shown.pop_back();
  return shown;
}

}  // namespace

void ListDirectory(Screen& screen, platform::Drives& drives, const Text& path,
                   const PageReader& page_reader, Location where) {
  Text pattern = platform::WithEveryName(path);
  screen.EndLine();
  auto listing = [&](int e) {
    bool on_b = platform::ParseDosPath(path).drive == 'B';
    return " while listing " + ShownPath(path) + (on_b ? drives.DiskNote(e) : Text());
  };
  // Each entry goes to the screen as the search finds it (an error of the
  // search comes before the first).
  long listed = 0;
  int on_page = 0;
  Text field;
  auto show = [&](const platform::DirEntryView& entry) {
    if (page_reader && on_page == kPageRows * kFieldsPerRow) {
      page_reader();
      screen.ClearScreen();
      screen.EndLine();
      on_page = 0;
    }
    if (screen.cursor().column + 17 >= 80) screen.EndLine();
    EntryField(entry, field);
    screen.Write(field);
    ++on_page;
    ++listed;
  };
  if (int e = drives.Visit(pattern, platform::attribute::kDirectory, show)) {
    Fail(e, where, listing(e));
  }
  if (listed == 0) Fail(platform::kFileNotFound, where, listing(platform::kFileNotFound));
  screen.EndLine();
  uint64_t free_bytes = 0;
  Text drive = pattern.size() >= 2 && pattern[1] == ':' ? pattern.substr(0, 2) : Text();
  if (int e = drives.FreeSpace(drive, free_bytes)) Fail(e, where, listing(e));
  screen.Write(" " + std::to_string(free_bytes) + " ");
  screen.Write("Bytes free");
  screen.EndLine();
}

}  // namespace console
