// vellimore: the disk cataloguer.
#include "cataloguer/cataloguer.h"
#include "console/program.h"

namespace {

constexpr const char* kUsage = "vellimore [-h] [-V] [--check-sectors] [--disk] PATH...";
constexpr const char* kHelp =
    "Usage: vellimore [-h|--help] [-V|--version] [--check-sectors] [[--disk] PATH]...\n"
    "       [-- PATH...]\n"
    "\n"
    "Catalogues floppy disks: for each disk in drive B: it lists the root and\n"
    "every subdirectory of the root on the screen, reads the names back and\n"
    "appends one line per entry to cat.cat in the current directory. The free\n"
    "space of each disk goes to free.spc during the run, and label records to\n"
    "LABELS.DAT when asked for.\n"
    "\n"
    "  --disk PATH  puts a disk into drive B:. PATH is a folder (a mounted floppy\n"
    "               or any folder), a FAT disk image, or a floppy device such as\n"
    "               /dev/sdb. Given several times, the disks follow one another:\n"
    "               each 'Y' to \"CATALOG ANOTHER DISK\" puts the next one in the\n"
    "               drive. Given once, the disk stays in the drive, and you change\n"
    "               the medium behind PATH by hand.\n"
    "  --check-sectors  reads every sector of every disk given (every track of a\n"
    "               track or flux image decoded) before the run, and names each\n"
    "               one that cannot be read on standard error.\n"
    "\n"
    "Run without a terminal, it reads its keys from standard input and writes\n"
    "its last screen to standard output when it ends.\n"
    "\n"
    "Exit status: 0 at a normal end, the error number after an error (71: no\n"
    "disk in drive B:), 130 after Ctrl+C or the end of the input, 2 for a bad\n"
    "command line.\n";

}  // namespace

int main(int argc, char** argv) {
  console::ProgramInfo program{
      "vellimore", "vellimore 1.0", kUsage, kHelp, {"cat.cat", "free.spc", "LABELS.DAT"}, true};
  return console::Main(argc, argv, program, [](console::Console& console) {
    cataloguer::Cataloguer(console).RunCataloguer();
  });
}
