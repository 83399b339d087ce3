#include "console/listing.h"

#include <algorithm>

#include "platform/errors.h"
#include "platform/files.h"

namespace console {
namespace {

// An entry as the listing prints it: 18 characters, made in `field`.
void EntryField(const platform::DirEntry& entry, Text& field) {
  // The name as the directory search gives it ("NAME.EXT", ".", ".."): up
  // to its first "." the name, after it the extension up to a further ".".
  // Laid out in place: a name has at most 8 characters, an extension 3.
  char joined[32];
  size_t n = std::min<size_t>(entry.name.size(), 16);
  entry.name.copy(joined, n);
  if (!entry.extension.empty()) {
    joined[n++] = '.';
    n += entry.extension.copy(joined + n, std::min<size_t>(entry.extension.size(), 15));
  }
  TextView full(joined, n);
  size_t dot = full.find('.');
  size_t name_end = dot == TextView::npos ? full.size() : dot;
  field.assign(18, ' ');
  full.copy(field.data(), std::min<size_t>(name_end, 8));
  if (dot != TextView::npos) {
    field[8] = '.';
    size_t from = dot + 1, next = full.find('.', from);
    size_t length = (next == TextView::npos ? full.size() : next) - from;
    full.copy(field.data() + 9, std::min<size_t>(length, 3), from);
  }
  if (entry.attributes & platform::attribute::kDirectory) field.replace(12, 5, "<DIR>");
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
  std::vector<platform::DirEntry> entries;
  auto listing = [&](int e) {
    bool on_b = platform::ParseDosPath(path).drive == 'B';
    return " while listing " + ShownPath(path) + (on_b ? drives.DiskNote(e) : Text());
  };
  if (int e = drives.Search(pattern, platform::attribute::kDirectory, entries))
    Fail(e, where, listing(e));
  if (entries.empty()) Fail(platform::kFileNotFound, where, listing(platform::kFileNotFound));
  int on_page = 0;
  Text field;
  for (const platform::DirEntry& entry : entries) {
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
  }
  screen.EndLine();
  uint64_t free_bytes = 0;
  Text drive = pattern.size() >= 2 && pattern[1] == ':' ? pattern.substr(0, 2) : Text();
  if (int e = drives.FreeSpace(drive, free_bytes)) Fail(e, where, listing(e));
  screen.Write(" " + std::to_string(free_bytes) + " ");
  screen.Write("Bytes free");
  screen.EndLine();
}

}  // namespace console
