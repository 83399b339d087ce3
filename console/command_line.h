// The command line both programs share: --help, --version and --disk PATH
// (given once or several times: the disks that go into drive B:).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {
class Drives;
}

namespace console {

struct CommandLine {
  std::vector<std::string> disks;
};

// Parses the arguments. Gives an exit status when the program must end at
// once: 0 after --help or --version, 2 after a refused argument or disk
// path (one line on standard error).
std::optional<int> ParseCommandLine(int argc, char** argv, const char* program, const char* version,
                                    const char* help, CommandLine& line);

// The line written below the last screen after error 71.
void ExplainEmptyDrive(const char* program, const platform::Drives& drives);

// Opens /dev/null on any of descriptors 0 to 2 that is closed, so that no
// file the program opens later takes one of them (and no screen text ever
// lands in a data file).
void OpenStandardDescriptors();

}  // namespace console
