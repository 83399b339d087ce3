// korvel: the catalogue converter.
#include "console/program.h"
#include "converter/converter.h"

namespace {

// The text is one plain line, while the long help below is made of adjacent string literals that
// the language joins into one; each of those lines needs its own "\n", or it would run into the
// next.
constexpr const char* kUsage = "korvel [-h] [-V] [--order natural] [--disk] PATH...";
constexpr const char* kHelp =
    "Usage: korvel [-h|--help] [-V|--version] [--order natural|given]\n"
    "              [[--disk] PATH]... [-- PATH...]\n"
    "\n"
    "Converts a catalogue file written by vellimore into lines of exactly 35\n"
    "characters. The program asks for the input and the output file on the\n"
    "screen; every field of 17 to 33 characters becomes one line.\n"
    "\n"
    "  --disk PATH  puts a disk into drive B:, so that a file can be named as\n"
    "               B:\\NAME: PATH is a folder, a floppy device, or an image in\n"
    "               any form vellimore reads (vellimore --help lists them); it\n"
    "               is only ever read. Given several times, the first is used\n"
    "               (the first in natural name order with --order natural).\n"
    "  --same-disk DUMP  reads the disk given before it from DUMP too, another\n"
    "               dump of it: each sector from the first dump that holds it whole.\n"
    "\n"
    "Run without a terminal, it reads its keys from standard input and writes\n"
    "its last screen to standard output when it ends.\n"
    "\n"
    "Exit status: 0 at a normal end, the error number after an error,\n"
    "130 after Ctrl+C or the end of the input, 2 for a bad command line.\n";

}  // namespace

int main(int argc, char** argv) {
  // PROGRAM_VERSION is joined to the literal before it, so it has to be a macro that expands to a
  // string literal.
  console::ProgramInfo program{"korvel", "korvel " PROGRAM_VERSION, kUsage, kHelp};
  return console::Main(argc, argv, program, [](console::Console& console) {
    // The Converter is a temporary that lives for this one call. It holds references to the
    // console's screen and files, so the console has to outlive it.
    converter::Converter(console).RunConverter();
  });
}
