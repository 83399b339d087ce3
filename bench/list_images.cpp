// Lists the root and every directory below it of each disk image given, as
// the cataloguer does: ListDirectory onto the text screen, page by page.
// Prints the number of directories and entries listed.
#include <cstdio>
#include <string>
#include <vector>

#include "console/listing.h"
#include "platform/drives.h"
#include "platform/files.h"

namespace {

struct NoDisplay : platform::Display {
  void Changed(const platform::Grid&, platform::CursorPosition) override {}
  void Show(const platform::Grid&, platform::CursorPosition) override {}
  void Beep() override {}
};

}  // namespace

int main(int argc, char** argv) {
  NoDisplay display;
  console::Screen screen(display);
  platform::Drives drives;
  long directories = 0, entries = 0;
  for (int i = 1; i < argc; ++i) {
    drives.SetDisks({argv[i]});
    std::vector<std::string> pending = {"B:\\"};
    while (!pending.empty()) {
      std::string dir = pending.back();
      pending.pop_back();
      screen.ClearScreen();
      try {
        console::ListDirectory(screen, drives, dir, [] {});
      } catch (const console::Failure& f) {
        std::fprintf(stderr, "%s %s: error %d\n", argv[i], dir.c_str(), f.number);
        return 1;
      }
      ++directories;
      std::vector<platform::DirEntry> found;
      drives.Search(dir + "*.*", platform::attribute::kDirectory, found);
      for (const auto& e : found) {
        ++entries;
        if ((e.attributes & platform::attribute::kDirectory) && e.name != "." && e.name != "..") {
          pending.push_back(dir + platform::FullName(e) + "\\");
        }
      }
    }
  }
  std::printf("%ld directories, %ld entries\n", directories, entries);
  return 0;
}
