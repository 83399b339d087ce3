// The journal of a batch run, CAT.JNL beside the catalogue: what --resume
// needs to go on after the last whole disk of a run that ended early in any
// way (Ctrl+C, SIGKILL, a power cut, a full disk).
//
// It holds the run's arguments, the names of the files the run writes, and
// points:
// after so many disks of the list, a digest of those disks (their paths, and
// the size and time of change of each file), the program's counters, and
// each file's length and a digest of its bytes up to there.
//
// Points come at most once each interval (the disks may come faster than the
// disk syncs them), each synced: the files' new bytes are synced before the
// point is written, and the point before the run goes on, so that no synced
// point claims bytes the disk does not hold. Two points are written without
// a sync, so that a short run waits for the disk no more than a dialogue
// does: the first, when every file is empty (where the run begins is then
// their start), and the last, at the normal end. A resume takes the last
// point the files hold; one not synced that they do not hold (a power cut)
// gives way to the one before it, while a synced one they do not hold
// means they were changed since. The files are cut back to that point and
// the run goes on from there. The normal end marks the journal whole after
// its last point, before it deletes any file, and removes the journal once
// the run has ended: a run stopped in between is resumed at that point and
// ends as it would have (a file its end deletes may be gone).
//
//   vellimore batch journal 1
//   argument --batch
//   argument --from
//   argument /srv/floppy%20box
//   file CAT.CAT
//   ...
//   point u 0 cbf29ce484222325 0 4 0:cbf29ce484222325 ... #9e3d...
//   point s 37 51c0... 2 disks 37 entries 412 4 1240:... #...
//   whole #...
//
// (a point: synced or not, the disks done and their digest, the counters
// by name and value, the files' lengths and digests).
//
// A word is written with %XX for '%' and for each byte that is not a
// printable ASCII character other than a blank; each point line ends with
// " #" and the digest of what comes before it, so that a line cut short by
// the end of the run is not taken.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "console/run_state.h"
#include "platform/journal_files.h"

namespace console {

class RunJournal {
 public:
  static constexpr const char* kFileName = "CAT.JNL";

  // `files`: the names of the files the run writes in the current folder
  // (upper case), of which `deleted_at_end` are deleted by a normal end;
  // `arguments`: the command line that must be given again
  // to go on; `disks`: how many disks are in the run's list (0 where that
  // is not known before the run). Points come at most once every `interval`
  // (zero: after every disk).
  RunJournal(std::vector<std::string> files, std::vector<std::string> deleted_at_end,
             std::vector<std::string> arguments, std::chrono::milliseconds interval);

  // A new run: the first point, of the files as they are before the run
  // writes. Gives why the run cannot start: a journal is already here.
  std::string Start();
  // A resumed run: checks the journal against the arguments, the number of
  // disks and the files, and gives its last point in `point`. Gives why it
  // cannot go on, or empty.
  std::string Resume(ResumePoint& point);
  // Each disk of the run's list in turn, as the run takes it (a resumed run
  // takes those before its point too, without cataloguing them).
  void TakeDisk(const platform::DiskRef& disk);
  // Once a resumed run has taken the disks up to its point: whether they
  // are those of the run that ended (why not, or empty); then the files are
  // cut back to the point.
  std::string GoOn();

  // Whether the interval since the last point has passed.
  bool Due() const;
  // A point after the disks taken, the last of them done, with `state`.
  // Gives 0 or the DOS error number of the write that failed.
  int WritePoint(const RunState& state);
  // At the normal end, once the files are whole and before any is deleted:
  // a last point with `state`, then the journal marked whole. Gives 0 or
  // an error.
  int MarkWhole(const RunState& state);
  // After a normal end: the journal removed. Gives 0 or an error.
  int Remove();
  bool whole() const { return whole_; }

  // The words of a journal line's parts, as written.
  static std::string Escape(const std::string& word);
  static bool Unescape(const std::string& word, std::string& out);

 private:
  struct Header;
  std::string HeaderText() const;
  // A point's line; `synced`: the files' bytes it claims were synced
  // before it, and it is synced before the run goes on.
  std::string PointLine(uint64_t disks_done, const RunState& state, bool synced) const;
  // The marks of the files moved on to their lengths now, and with `sync`
  // the bytes since synced; gives 0 or an error.
  int MarkFiles(bool sync);
  // Why the files do not hold what the point says they held, or empty.
  std::string CheckFiles(const std::vector<platform::FileMark>& marks) const;

  bool IsDeletedAtEnd(const std::string& name) const;
  static std::string WholeLine();

  std::vector<std::string> files_;  // as the program names them
  std::vector<std::string> deleted_at_end_;
  std::vector<std::string> host_names_;  // as they lie in the folder
  std::vector<std::string> arguments_;
  std::chrono::milliseconds interval_;
  // The digest of the disks taken, and of the file last looked at.
  uint64_t disks_digest_ = platform::FileMark::kEmptyDigest;
  std::string last_path_;
  bool last_is_file_ = false;
  platform::FileChange last_change_;
  uint64_t disks_taken_ = 0;
  // What a resumed run's point says: its disks and their digest.
  uint64_t point_disks_ = 0;
  uint64_t point_digest_ = 0;
  std::vector<platform::FileMark> point_marks_;
  bool ended_whole_ = false;
  ResumePoint resumed_at_;
  std::chrono::steady_clock::time_point last_point_{};
  std::vector<platform::FileMark> marks_;
  bool whole_ = false;
};

}  // namespace console
