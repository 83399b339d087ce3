// The command line both programs share: -h/--help, -V/--version, and disks
// for drive B: (--disk PATH, --disk=PATH, or any argument that is not an
// option; "--" ends the options), each checked before the screen starts.
// --order natural takes the disks in natural name order, --order given (the
// default) as they were given; the images of an archive keep their place.
// -j N / --jobs N opens, decodes and checks up to N disks at once, each
// handed over in the order of the disks: what is said and written is the
// same for every N.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "console/batch.h"
#include "console/program.h"
#include "platform/collection.h"
#include "platform/disks.h"
#include "platform/files.h"

namespace console {

struct CommandLine {
  std::vector<platform::DiskRef> disks;
  bool check_sectors = false;  // --check-sectors, where the program takes it
  // -j N / --jobs N: how many disks are opened, decoded and checked at
  // once; by default the cores the process may use.
  size_t jobs = 1;
  // What --check-sectors found, named again at the end of the run.
  std::vector<std::string> sector_notes;
  // --details and --hash, where the program takes them.
  DetailsOptions details;
  // A batch run: its answers, and the collection it catalogues (taken one
  // disk at a time during the run, not expanded into `disks`).
  BatchOptions batch;
  platform::CollectionSpec collection;
  // --resume: goes on with the batch run whose journal is in this folder.
  bool resume = false;
  // The arguments that a resumed run must give again: all but --resume and
  // those that change only how fast the run goes (-j N).
  std::vector<std::string> journal_arguments;
};

// Parses the arguments. Gives an exit status when the program must end at
// once: 0 after --help or --version, 2 after a refused argument or disk
// (one line on standard error, naming the path and the reason). With
// --check-sectors every sector of every disk is read once parsed, and each
// that cannot be read named on standard error.
std::optional<int> ParseCommandLine(int argc, char** argv, const ProgramInfo& program,
                                    CommandLine& line);

// Opens /dev/null on any of descriptors 0 to 2 that is closed, so that no
// file the program opens later takes one of them (and no screen text ever
// lands in a data file).
void OpenStandardDescriptors();

}  // namespace console
