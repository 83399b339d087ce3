// vellimore: the disk cataloguer.
#include "cataloguer/cataloguer.h"
#include "console/program.h"
#include "details/options.h"

namespace {

// Refuse in the command line code puts this text after the reason and "; usage: ", as in "--order
// takes 'natural' or 'given'; usage: vellimore [-h] ...". It therefore holds no line breaks and
// starts with the program's name. The compiler joins the pieces with nothing between them, so each
// piece but the last must end in a blank, or two options would run together.
constexpr const char* kUsage =
    "vellimore [-h] [-V] [--batch [--first N|next] [--labels] [--label-name TEXT|volume|file] "
    "[--shard K/N] [--resume]] [--order natural] [--check-sectors] [-j N] [--details FILE] "
    "[--hash LIST] ([--disk] PATH [--same-disk DUMP]... ... | --from DIR | --list FILE)";
// ParseCommandLine writes this with fputs, which adds no newline and reads no format, so the text
// must end with its own "\n" and a percent sign needs no doubling. Arguments are taken from left
// to right: "-h --order x" prints the help and gives 0, while "--order x -h" is refused with 2
// before the help is reached. After "--", "-h" is the path of a disk. The parser does not read
// this text, so a changed option, default or range has to be changed in both places.
constexpr const char* kHelp =
    "Usage: vellimore [-h|--help] [-V|--version] [--order natural|given]\n"
    "                 [--check-sectors] [-j N|--jobs N] [--details FILE]...\n"
    "                 [--hash LIST] [[--disk] PATH [--same-disk DUMP]...]... [-- PATH...]\n"
    "                 [--from DIR | --list FILE]\n"
    "       vellimore --batch [--first N|next] [--labels]\n"
    "                 [--label-name TEXT|volume|file] [--shard K/N] [--resume]\n"
    "                 [--order natural|given] [--details FILE]... [--hash LIST]\n"
    "                 (PATH... | --from DIR | --list FILE)\n"
    "\n"
    "Catalogues floppy disks: for each disk in drive B: it lists the root and\n"
    "every subdirectory of the root on the screen, reads the names back and\n"
    "appends one line per entry to CAT.CAT in the current folder. The free\n"
    "space of each disk goes to FREE.SPC during the run (deleted at a normal\n"
    "end), and label records to LABELS.DAT when asked for. The three files are\n"
    "in code page 437: iconv -f CP437 -t UTF-8 CAT.CAT shows them in UTF-8.\n"
    "\n"
    "  --disk PATH  puts a disk into drive B:; every argument that is not an\n"
    "               option is one too. Given several times, the disks follow one\n"
    "               another: each 'Y' to \"CATALOG ANOTHER DISK\" puts the next one\n"
    "               in the drive. Given once, the disk stays in the drive, and you\n"
    "               change the medium behind PATH by hand.\n"
    "  --same-disk DUMP  adds DUMP (in any form a disk takes) as another dump of\n"
    "               the disk given before it; given again, another. Each sector is\n"
    "               read from the first dump that holds it whole; two whole copies\n"
    "               that differ, and a sector no dump holds whole, are a sector\n"
    "               that cannot be read. The dumps must be of one size. Not with\n"
    "               --batch, --from or --list.\n"
    "  --order natural\n"
    "               takes the disks in natural name order (disk2 before disk10)\n"
    "               instead of the order given (--order given).\n"
    "  --check-sectors  reads every sector of every disk given (every track of a\n"
    "               track or flux image decoded) before the run, and names each\n"
    "               one that cannot be read on standard error.\n"
    "  -j N, --jobs N  opens, decodes and checks up to N disks at once (by\n"
    "               default, the cores it may use), each taken in its turn: what\n"
    "               is written and said is the same for every N. A folder or a\n"
    "               device is opened only when it goes in. A batch run, which\n"
    "               looks at one path of its collection at a time, reads none\n"
    "               ahead.\n"
    "  --details FILE  writes the details catalogue beside CAT.CAT: every entry\n"
    "               of every disk at every depth, with its long name, times,\n"
    "               clusters and digests, deleted ones too, and each disk's\n"
    "               facts, in the form FILE's name ends with: .sqlite or .db (a\n"
    "               SQLite database). May be given more than once.\n"
    "  --hash LIST  the digests of the details: md5, sha1, sha256 and crc32\n"
    "               between commas, or none; md5,sha1 without it.\n"
    "  --from DIR   the disks are every image, archive and capture under DIR at\n"
    "               any depth, told by content, in natural order of their paths;\n"
    "               a folder of KryoFlux streams is one disk, other folders are\n"
    "               walked; links are not followed out of DIR, loops are passed\n"
    "               over, other files are passed over and named at the end.\n"
    "  --list FILE  the disks are the paths in FILE, one a line ('-': standard\n"
    "               input, with --batch only).\n"
    "\n"
    "A batch run catalogues a whole collection without a question:\n"
    "  --batch      answers the dialogue itself: automatic numbering, no label\n"
    "               name asked, 'Y' after every disk and 'N' after the last. The\n"
    "               lines are those the dialogue writes with the same answers;\n"
    "               standard input is not read and no screen is drawn. A disk is\n"
    "               written whole or not at all: a blank disk (no entry in its\n"
    "               root) adds no line, and one that cannot be read is left out\n"
    "               and listed in LEFTOUT.TXT (number, disk, why, apart by tabs);\n"
    "               either keeps its number and the run goes on. On a terminal,\n"
    "               standard error shows a progress line.\n"
    "  --first N|next  the first disk number (1), or one after the highest in\n"
    "               the CAT.CAT there is.\n"
    "  --labels     writes label records to LABELS.DAT.\n"
    "  --label-name TEXT|volume|file  each label record's name: TEXT, the disk's\n"
    "               volume label (Misc without one), or the image's file name\n"
    "               without its extension; without it the name line is empty.\n"
    "  --shard K/N  catalogues the K-th of N contiguous slices of the paths,\n"
    "               each disk numbered as in the whole collection: the files of\n"
    "               shards 1 to N, concatenated in order, are the whole run's.\n"
    "  --resume     goes on with a batch run (--batch) that ended early in this\n"
    "               folder in any way (Ctrl+C, a kill, a power cut, a full disk),\n"
    "               after its last whole disk, given with the same arguments\n"
    "               (only -j may differ): the files end byte for byte as those of\n"
    "               a run never stopped. Refused, with the reason, when the\n"
    "               arguments, the disks done or the files differ from the run's\n"
    "               journal, CAT.JNL, which a batch run keeps while it runs.\n"
    "\n"
    "A disk is any of these, told by its content, never by its name:\n"
    "  - a folder: a mounted floppy or any folder (names get 8.3 short names);\n"
    "  - a floppy device such as /dev/sdb (read only);\n"
    "  - a FAT12, FAT16 or FAT32 image, bare or with an MBR partition table;\n"
    "  - a sector image: ImageDisk (.IMD), Teledisk (.TD0), CopyQM (.CQM),\n"
    "    DiskCopy 4.2 of a PC disk, SaveDskF (.DSK);\n"
    "  - an Atari, PC-98 or MSX disk: MSA (.MSA), D88 (.D88, .D77, .1DD; each\n"
    "    disk of a file of several a disk of its own, in their order), PC-98\n"
    "    FDI (.FDI), a raw PC-98 image (.HDM) of 1,024-byte sectors;\n"
    "  - a track or flux image: HFE, SCP, KryoFlux stream files (a folder of\n"
    "    them, or an archive holding one), DMK, 86F, HxC MFM, DFI, MAME MFI;\n"
    "  - a virtual machine's disk: VHD, fixed or dynamic (VMDK, qcow2, VHDX,\n"
    "    QED and VDI are named with the qemu-img command that converts them);\n"
    "  - an archive: zip (and .IMZ), 7z, tar (plain, .tar.gz, .tar.xz, .tar.bz2,\n"
    "    .tar.zst), each image in it a disk of its own in natural name order;\n"
    "  - a single compressed image: gzip, xz, bzip2 or zstd.\n"
    "\n"
    "Where the terminal has rows to spare, a status line below the screen (and\n"
    "the window title) names the disk in drive B:. At the end, standard error\n"
    "names the image behind each disk number (and the further dumps it was read\n"
    "from) and each sector of it that was read and could not be read (its\n"
    "cylinder, head, sector and why).\n"
    "\n"
    "Run without a terminal, it reads its keys from standard input and writes\n"
    "its last screen to standard output when it ends.\n"
    "\n"
    "Exit status: 0 at a normal end, 1 at the end of a batch run that left disks\n"
    "out, the error number after an error (71: no disk in drive B:), 130 after\n"
    "Ctrl+C or the end of the input, 2 for a bad command line, disk or terminal,\n"
    "or a folder where CAT.CAT cannot be made.\n"
    "\n"
    "More: man vellimore.\n";

}  // namespace

// The arguments go on exactly as given, because the journal depends on them. JournalArguments
// leaves out argv[0], --resume and the jobs option with its value, and keeps the rest in order:
// "--batch --resume -j 4 --from disks" becomes "--batch --from disks". A resumed run must give
// that same list again, so adding, dropping or reordering arguments here would change what it has
// to match.
int main(int argc, char** argv) {
  // The values are matched to ProgramInfo's members by position alone. The three bools in a row,
  // and the neighbouring lists of names, would still compile if swapped, so check the struct
  // before moving one. PROGRAM_VERSION has to be a string literal, since it is joined to
  // "vellimore " at compile time. Several members switch options on: without a details_refusal
  // function --details and --hash are not recognised, and with an empty journal_files list
  // --resume ends as an unknown option.
  console::ProgramInfo program{"vellimore",
                               "vellimore " PROGRAM_VERSION,
                               kUsage,
                               kHelp,
                               {"cat.cat", "free.spc", "LABELS.DAT", "LEFTOUT.TXT", "CAT.JNL"},
                               {"CAT.CAT", "FREE.SPC"},
                               true,
                               true,
                               true,
                               {"CAT.CAT", "FREE.SPC", "LABELS.DAT", "LEFTOUT.TXT"},
                               {"FREE.SPC"},
                               details::OptionRefusal};
  // The status Main returns becomes the exit status of the process. The lambda captures nothing,
  // so whatever a run needs from the command line has to reach it through the console it is
  // handed.
  return console::Main(argc, argv, program, [](console::Console& console) {
    // The object keeps references to the console, its screen and its keyboard files, so it must
    // not outlive the console; as a local it ends with this call. Its counts and tables start
    // empty here, and a resumed batch run fills the counts again from the journal.
    cataloguer::Cataloguer cataloguer(console);
    // The pointer both chooses the flow and carries the batch run's answers, so RunBatch must not
    // be reached when it is null.
    if (console.batch() != nullptr) {
      // For a batch run ParseCommandLine only stores the paths and returns before opening them, so
      // an unreadable disk turns up during the run and can be left out while the others go on. A
      // journal point with no disk done leaves the fresh counts as they are. Later points restore
      // them, and the text "3 7" becomes the two disk numbers 3 and 7 again.
      cataloguer.RunBatch();
    } else {
      // Here the disks were opened and checked while the command line was parsed, and the first
      // one refused ended the program with 2. The keys may come from standard input, which is why
      // "--list -" is refused without --batch.
      cataloguer.RunCataloguer();
    }
  });
}
