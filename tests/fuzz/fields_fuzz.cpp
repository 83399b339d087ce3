// Fuzz target for the reader of sequential input files: any bytes as a file
// that a program reads field by field to its end, as the converter reads a
// catalogue. No field is longer than 255 characters, and the reading ends:
// at the end of the data, or with the error of reading past it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/keyboard_files.h"
#include "platform/drives.h"
#include "platform/files.h"

namespace {

class NoDisplay final : public platform::Display {
 public:
  void Changed(const platform::Grid&, platform::CursorPosition) override {}
  void Show(const platform::Grid&, platform::CursorPosition) override {}
  void Beep() override {}
};

class NoKeys final : public platform::Keyboard {
 public:
  platform::KeyStatus WaitKey(platform::Key&) override { return platform::KeyStatus::kEnded; }
  platform::KeyStatus PollKey(platform::Key&) override { return platform::KeyStatus::kEnded; }
  void DiscardWaiting() override {}
};

// The file is IN.TXT in a folder of the run's own, removed at its end; the
// reading is done from that folder, and the run goes back to its own after
// each input.
std::string folder;

void RemoveFolder() {
  ::unlink((folder + "/IN.TXT").c_str());
  ::rmdir(folder.c_str());
}

void MakeFolder() {
  char name[] = "/tmp/fields-fuzz-XXXXXX";
  if (::mkdtemp(name) == nullptr) std::abort();
  folder = name;
  std::atexit(RemoveFolder);
}

void ReadFields(const uint8_t* data, size_t size) {
  std::FILE* file = std::fopen("IN.TXT", "wb");
  if (file == nullptr) std::abort();
  bool written = std::fwrite(data, 1, size, file) == size;
  if (std::fclose(file) != 0 || !written) std::abort();

  NoDisplay display;
  NoKeys keys;
  platform::Drives drives;
  console::Screen screen{display};
  console::KeyboardFiles io{screen, keys, drives};
  try {
    io.OpenFile("IN.TXT", "I", 1, 128);
    while (io.AtEndOfFile(1) == console::kFalse) {
      if (io.ReadField(1).size() > 255) std::abort();
    }
  } catch (const console::Failure& failure) {
    if (failure.number != platform::kInputPastEnd) std::abort();
  }
  io.CloseAllFiles();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool made = (MakeFolder(), true);
  (void)made;
  int back = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (back < 0 || ::chdir(folder.c_str()) != 0) std::abort();
  ReadFields(data, size);
  if (::fchdir(back) != 0) std::abort();
  ::close(back);
  return 0;
}
