#include "console/listing.h"

#include <algorithm>
#include <cstring>

#include "console/disk_failures.h"
#include "platform/drives.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace console {
namespace {

// The place of the first "." in a short text, or its length.
size_t FirstDot(TextView text) {
  size_t i = 0;
  while (i < text.size() && text[i] != '.') ++i;
  return i;
}

// An entry as the listing prints it: 18 characters, made in `field`.
void EntryField(const platform::DirEntryView& entry, Text& field) {
  // The name as the directory search gives it ("NAME.EXT", ".", ".."): up
  // to its first "." the name, after it the extension up to a further ".".
  // The first "." is in the name, or else the one before the extension.
  TextView name = entry.name;
  size_t dot = FirstDot(name);
  TextView before = name.substr(0, dot);
  TextView after = dot < name.size() ? name.substr(dot + 1) : entry.extension;
  bool has_dot = dot < name.size() || !entry.extension.empty();
  field.assign(18, ' ');  // the room kept from entry to entry
  char* out = field.data();
  for (size_t i = 0; i < std::min<size_t>(before.size(), 8); ++i) out[i] = before[i];
  if (has_dot) {
    out[8] = '.';
    size_t length = std::min<size_t>(FirstDot(after), 3);
    for (size_t i = 0; i < length; ++i) out[9 + i] = after[i];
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

// Notes the path of a directory listed from `path`, but "." and "..".
void NoteDirectory(const platform::DirEntryView& entry, const Text& path,
                   std::vector<Text>& directories) {
  if (!(entry.attributes & platform::attribute::kDirectory)) return;
  if (entry.name == "." || entry.name == "..") return;
  Text directory = ShownPath(path);
  if (directory.back() != '\\' && directory.back() != ':') directory += '\\';
  directories.push_back(directory + platform::FullName(Text(entry.name), Text(entry.extension)));
}

// Why a listing found nothing: on the root of drive B:, the disk is empty;
// elsewhere `otherwise` says what was listed.
Text NothingListed(const platform::Drives& drives, const Text& path, const Text& otherwise) {
  platform::DosPath p = platform::ParseDosPath(path);
  if (p.drive != 'B' || !p.directories.empty() || drives.DiskPlace() == 0) return otherwise;
  return ": the disk in drive B: is empty (no file in its root): " + drives.DiskName() + " (" +
         std::to_string(drives.DiskPlace()) + " of " + std::to_string(drives.DisksGiven()) + ")";
}

}  // namespace

void ListDirectory(Screen& screen, platform::Drives& drives, const Text& path,
                   const PageReader& page_reader, Location where, std::vector<Text>* directories) {
  Text pattern = platform::WithEveryName(path);
  screen.EndLine();
  auto listing = [&](int e) {
    bool on_b = platform::ParseDosPath(path).drive == 'B';
    return " while listing " + ShownPath(path) + (on_b ? DiskNote(drives, e) : Text());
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
    if (directories) NoteDirectory(entry, path, *directories);
    ++on_page;
    ++listed;
  };
  if (int e = drives.Visit(pattern, platform::attribute::kDirectory, show)) {
    Fail(e, where, listing(e));
  }
  if (listed == 0)
    Fail(platform::kFileNotFound, where,
         NothingListed(drives, path, listing(platform::kFileNotFound)));
  screen.EndLine();
  uint64_t free_bytes = 0;
  Text drive = pattern.size() >= 2 && pattern[1] == ':' ? pattern.substr(0, 2) : Text();
  if (int e = drives.FreeSpace(drive, free_bytes)) Fail(e, where, listing(e));
  screen.Write(" " + std::to_string(free_bytes) + " ");
  screen.Write("Bytes free");
  screen.EndLine();
}

}  // namespace console
