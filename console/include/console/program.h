// Runs a program on the console layer: the command line, the drives, the
// session (the terminal or the headless form), the program's flow, the error
// stop, and the line on standard error that tells how the run ended.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "console/keyboard_files.h"
#include "console/listing.h"
#include "console/screen.h"

namespace platform {
class Session;
}

namespace console {

// What a program gives the console layer to run it.
struct ProgramInfo {
  const char* name;     // "vellimore"
  const char* version;  // "vellimore 1.2.0"
  const char* usage;    // the synopsis line
  const char* help;     // the text of --help
  // Files the program writes in the current folder, which no disk may be.
  std::vector<std::string> own_files = {};
  // Of those, the ones that must be creatable or appendable at start.
  std::vector<std::string> start_files = {};
  // Whether the program lists every subfolder of a folder disk's root, so
  // that one that cannot be read is refused at start.
  bool lists_subfolders = false;
  // Whether it takes --check-sectors.
  bool checks_sectors = false;
};

// What a program has of the console layer: the screen, the keyboard and
// files, and the disks in drive B:.
class Console {
 public:
  // `program` names it in the window title.
  Console(const char* program, platform::Session& session, platform::Drives& drives);
  Screen screen;
  KeyboardFiles files;

  // The directory listing of `path` on the screen (see listing.h).
  void ListDirectory(const Text& path, const std::function<void()>& page_reader = nullptr,
                     Location where = Location::current());
  // Puts the next disk given into drive B: (a single disk stays in it),
  // after NoteUnreadSectors for the one that was in it.
  void NextDisk();
  // The user's number of the disk in drive B: ("16"), by which the run's
  // notes name it from now on; without one they name it by its path.
  void NumberDisk(const Text& number) { disk_number_ = number; }
  // Notes for standard error each sector that the disk in drive B: could
  // not read since the last notes: "disk 16: disk5.img: sector 14 (cylinder
  // 0, head 1, sector 6) fails its data CRC", the first 20 of them, and how
  // many more.
  void NoteUnreadSectors();
  // Ends the run with status 2, as a refusal at start does, when `name`
  // cannot be created or appended to in the current folder.
  void RequireWritable(const Text& name);
  // The disk in drive B: as it was given ("box/disk7.img"), with the
  // further dumps it is read from ("a.img (read with the dumps b.hfe and
  // c.scp)"); empty when the drive is empty.
  Text DiskInDrive() const;
  // The entries at every depth below the directories that the last listing
  // showed (see listing.h).
  EntriesBelow EntriesBelowListedDirectories();

 private:
  // Tells the status line and the window title which disk is in drive B:.
  void ShowDriveStatus();

  const char* program_;
  platform::Session& session_;
  platform::Drives& drives_;
  std::vector<Text> listed_directories_;
  Text disk_number_;
};

using Flow = std::function<void(Console&)>;

// The whole program: gives the exit status for main. 0 at a normal end, the
// error number after the error stop, 130 after Ctrl+Break or the end of the
// keys, 2 for a refused command line, disk or terminal.
int Main(int argc, char** argv, const ProgramInfo& program, const Flow& flow);

// Runs the flow in a session; gives the exit status as Main does. Once the
// session is given back, the line that tells how the run ended goes to
// standard error, after the program's name, with the run's notes before it:
// `start_notes` first (what the start found, named again at the end).
int RunProgram(const char* program, platform::Session& session, platform::Drives& drives,
               const Flow& flow, const std::vector<Text>& start_notes = {});

}  // namespace console
