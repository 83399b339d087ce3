// Runs a program on the console layer: the command line, the drives, the
// session (the terminal or the headless form), the program's flow, the error
// stop, and the line on standard error that tells how the run ended.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/batch.h"
#include "console/keyboard_files.h"
#include "console/listing.h"
#include "console/run_state.h"
#include "console/screen.h"

namespace platform {
class Collection;
class Session;
}  // namespace platform

namespace console {

class RunJournal;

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
  // Whether it takes the options of collections and batch runs (--batch,
  // --from, --list, --shard, ...).
  bool runs_batches = false;
  // The files a batch run writes, which its journal keeps (see
  // run_journal.h); none for a program that keeps no journal and takes no
  // --resume.
  std::vector<std::string> journal_files = {};
  // Of those, the ones a normal end deletes.
  std::vector<std::string> deleted_at_end = {};
  // Whether it takes --details FILE and --hash LIST: the program's words
  // for a value it refuses ("" for one it takes). None: it takes neither.
  std::string (*details_refusal)(const std::string& option, const std::string& value) = nullptr;
};

// What --details and --hash asked for: the files in their order, the list of
// digests as given (empty for the default), and the whole command line.
struct DetailsOptions {
  std::vector<std::string> files;
  std::string hashes;
  std::vector<std::string> arguments;
};

class ProgressLine;

// What a program has of the console layer: the screen, the keyboard and
// files, and the disks in drive B:.
class Console {
 public:
  // `program` names it in the window title.
  Console(const char* program, platform::Session& session, platform::Drives& drives);
  ~Console();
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
  // The drives, for the details catalogue to read the disk in drive B:.
  platform::Drives& drives() { return drives_; }
  // What the command line asked of the details catalogue.
  DetailsOptions details;

  // A batch run: its options (none in a dialogue), and its collection.
  const BatchOptions* batch() const { return batch_; }
  void SetBatch(const BatchOptions* options, platform::Collection* collection);
  // Puts the next disk of the collection into drive B:, after
  // NoteUnreadSectors for the one that was in it: false after the last.
  // What the collection met on the way goes to the run's notes.
  bool InsertNextDisk(BatchDisk& disk);
  // The volume label of the disk in drive B: (its root's label entry, its
  // blanks at the end dropped), empty for none or a disk that cannot be read.
  Text VolumeLabel();
  // The file name of the disk in drive B: without its extension, in the
  // code page ("box/Disk 7.img" gives "Disk 7"; an image in an archive its
  // own name).
  Text DiskFileName() const;
  // The notes of the collection for the end of the run.
  std::vector<Text> CollectionEndNotes() const;
  // The progress line: the disks done and left out so far.
  void ShowProgress(size_t disks, size_t left_out);
  // Writes a note to standard error at once, the progress line out of its
  // way.
  void SayNow(const Text& note);
  // Takes the progress line away for good.
  void EndProgress();
  // A failure in the words of the line after the error stop ("error 72
  // (the disk cannot be read) while listing B:\GAMES on disk 3 (x.img)").
  static Text FailureWords(const Failure& failure);
  // `text` with its control characters escaped, for a line of its own.
  static Text Safe(const Text& text);

  // The journal of a batch run (see run_journal.h), for a program that has
  // journal files. Where a resumed run goes on: null for a new run.
  const ResumePoint* ResumedAt() const { return resumed_at_; }
  // After each disk of the run's list, whether catalogued whole, blank or
  // left out, once its lines are written: the program's counters, asked
  // for only when a point of the journal is due.
  void JournalDisk(const std::function<RunState()>& state, Location where = Location::current());
  // At the normal end, with the files whole and before any is deleted, with
  // the counters as they end; the journal goes once the run has ended.
  void JournalRunWhole(const std::function<RunState()>& state,
                       Location where = Location::current());
  void UseJournal(RunJournal* journal, const ResumePoint* resumed_at);

 private:
  // Tells the status line and the window title which disk is in drive B:.
  void ShowDriveStatus();

  const char* program_;
  platform::Session& session_;
  platform::Drives& drives_;
  std::vector<Text> listed_directories_;
  Text disk_number_;
  const BatchOptions* batch_ = nullptr;
  platform::Collection* collection_ = nullptr;
  std::unique_ptr<ProgressLine> progress_;  // of a batch run
  RunJournal* journal_ = nullptr;
  const ResumePoint* resumed_at_ = nullptr;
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
// A batch run is given its options and collection.
// `journal`, when given, is the batch run's, and `resumed_at` where a
// resumed run goes on; the journal is removed once a run has ended whole.
int RunProgram(const char* program, platform::Session& session, platform::Drives& drives,
               const Flow& flow, const std::vector<Text>& start_notes = {},
               const BatchOptions* batch = nullptr, platform::Collection* collection = nullptr,
               RunJournal* journal = nullptr, const ResumePoint* resumed_at = nullptr,
               const DetailsOptions& details = {});

}  // namespace console
