// The disk cataloguer: catalogues one disk in drive B: after another into
// "cat.cat", keeps each disk's free-space line in "free.spc" and, while
// labels are on, a label record per disk in "LABELS.DAT".
#pragma once

#include <vector>

#include "console/program.h"
#include "details/catalogue.h"

namespace cataloguer {

using console::Text;

class Cataloguer {
 public:
  explicit Cataloguer(console::Console& console);
  void RunCataloguer();
  // The same flow driven by a batch run, which answers the dialogue itself
  // (console.batch() gives the answers).
  void RunBatch();

  // Where a batch run stands after each disk of its collection that it has
  // finished (written whole, found blank or left out): the one place a
  // resume of the run reads.
  struct BatchState {
    size_t place = 0;  // the disk's place in the collection (from 1); 0 before the first
    Text number;       // its disk number as the notes show it
    // The bytes handed to each file since the run opened it.
    uint64_t catalogue = 0, free_space = 0, labels = 0, left_out = 0;
  };
  const BatchState& batch_state() const { return Batch; }

 private:
  // Main flow.
  void ShowTitleScreen();
  void AskSwitches();
  Text AskSwitch(const Text& question);
  void OpenOutputFiles();
  void StartDisk();
  void AdvanceAutoNumber();
  void AskLastDiskNumber();
  void AlignDiskNumber();
  void WriteLabelHeader();
  void FinishDisk();
  bool AskAnotherDisk();
  void Shutdown();
  // The run's notes on standard error.
  void NoteDisk();
  void NoteSummary();
  Text ShownDiskNumber() const;
  void CountDeeperEntries();
  static Text DeeperWords(long count, bool complete);
  bool AutoNumberingOn() const { return AutoNumbering == "Y" || AutoNumbering == "y"; }

  // Root directory and free-space capture.
  void CaptureRootDirectory();
  void ScanListing();
  void ScanRootFields(bool whole_page);
  void CaptureFreeSpace();
  void WriteRootEntries();

  // Subdirectory capture.
  void CaptureSubdirectories();
  void ScanSubdirFields(bool whole_page);

  // Disk label entry.
  void AskLabelName();
  void TakeLabelName(const Text& typed);

  // The batch run.
  void CatalogueBatchDisk(const console::BatchDisk& disk);
  Text BatchLabelName();
  long NextAfterCatalogue();
  void ForgetDisk();
  void NoteBlank(const console::BatchDisk& disk);
  void LeaveOut(const console::BatchDisk& disk, const Text& why);
  void BatchDiskDone(const console::BatchDisk& disk);
  void OpenLeftOutList();
  // What the journal keeps of the run after each disk, and a resumed run
  // takes back (resume.cpp).
  console::RunState BatchRunState() const;
  void GoOnFrom(const console::ResumePoint& at);
  void ResumeDetails(const console::ResumePoint& at);
  static Text DiskNumbers(const std::vector<Text>& numbers, long count);

  // Reads the name field at (ScreenRow, FieldColumn) into EntryTable(EntryIndex);
  // true when it is the end field.
  bool ReadNameField();
  void NextField();
  bool ScanPage(bool whole_page, bool note_subdirs);

  console::Console& console_;
  console::Screen& screen_;
  console::KeyboardFiles& io_;
  // The details catalogue (--details), fed when a disk is done; none of
  // the run's own files or screens depend on it.
  details::Catalogue details_;

  // The run state.
  Text DiskNumber;
  float LastDiskNumber = 0;
  Text AutoNumbering;
  Text LabelPrompt;
  float LabelsOn = 0;
  Text LabelName;
  float LabelCount = 0;
  // Slot 0 unused; the tables grow with the directory (a listing may span
  // several screens).
  std::vector<Text> EntryTable;
  std::vector<Text> SubdirNames{Text()};
  long SubdirCount = 0;
  std::vector<Text> SubdirShortNames{Text()};

  // Working values of the screen read-back.
  int ScreenRow = 0;
  int FieldColumn = 0;
  int ScreenColumn = 0;
  long EntryIndex = 0;
  int CellCode = 0;
  Text CellChar;
  long WriteIndex = 0;
  long SubdirIndex = 0;
  int ListingEnded = 0;
  bool FirstPage = true;
  std::vector<Text> FreeSpaceLines = std::vector<Text>(11);
  int FreeSpaceIndex = 1;
  // For the summary at the end of the run: the disks done, and which files
  // the run has written (none before they are opened; FREE.SPC is kept
  // unless the run ends normally).
  enum class Written { kNothing, kWithFreeSpace, kCatalogue };
  Written FilesWritten = Written::kNothing;
  long DisksCatalogued = 0;
  long EntriesCatalogued = 0;
  long EntriesBeforeDisk = 0;
  // Entries below the directories of the subdirectories, which one level
  // leaves out: of the disk under way, and of the disks done.
  long DiskDeeperEntries = 0;
  bool DiskDeeperComplete = true;
  long DeeperEntries = 0;
  bool DeeperCountComplete = true;
  // Whether the root listing is under way: error 53 there is a blank disk.
  bool ListingRoot = false;
  // The batch run: its disks found blank and left out (the first numbers of
  // each, for the summary), whether the list of those left out is open, the
  // places of the first and last disk of its collection, and its state.
  long BlankDisks = 0;
  long LeftOutDisks = 0;
  std::vector<Text> BlankNumbers;
  std::vector<Text> LeftOutNumbers;
  bool LeftOutListOpen = false;
  Text FirstBatchNumber;
  Text LastBatchNumber;
  BatchState Batch;
  // The number of the collection's first disk.
  long BatchFirst = 1;
};

}  // namespace cataloguer
