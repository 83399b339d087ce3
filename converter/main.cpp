// korvel: the catalogue converter.
#include <cstdio>
#include <cstring>

#include "console/program.h"
#include "converter/converter.h"
#include "platform/files.h"
#include "platform/session.h"

namespace {

constexpr const char* kVersion = "korvel 1.0";

void PrintHelp() {
  std::printf(
      "Usage: korvel [--help] [--version]\n"
      "\n"
      "Converts a catalogue file written by vellimore into lines of exactly 35\n"
      "characters. The program asks for the input and the output file on the\n"
      "screen; every field of 17 to 33 characters becomes one line.\n"
      "\n"
      "Run without a terminal, it reads its keys from standard input and writes\n"
      "its last screen to standard output when it ends.\n"
      "\n"
      "Exit status: 0 at a normal end, the error number after an error,\n"
      "130 after Ctrl+C or the end of the input.\n");
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      PrintHelp();
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", kVersion);
      return 0;
    }
    std::fprintf(stderr, "korvel: unknown argument '%s'; usage: korvel [--help] [--version]\n",
                 argv[i]);
    return 2;
  }
  platform::Drives drives;
  auto session = platform::Session::Open();
  return console::RunProgram(*session, drives, [](console::Console& console) {
    converter::Converter(console).RunConverter();
  });
}
