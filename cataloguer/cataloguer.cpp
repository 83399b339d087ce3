#include "cataloguer/cataloguer.h"

#include <algorithm>
#include <string>

#include "console/listing.h"
#include "console/program.h"

namespace cataloguer {
namespace {

constexpr int kCatalogueFile = 1;
constexpr int kFreeSpaceFile = 2;
constexpr int kLabelFile = 3;
constexpr int kLeftOutFile = 4;
constexpr int kOldCatalogueFile = 5;
constexpr int kRecordLength = 128;
constexpr int kMostLabelNames = 24;
constexpr long kLongestLabelName = 24;
// Fields start at columns 1, 19, 37 and 55; the next step gives 73, which is past this limit, so a
// row holds four fields.
constexpr int kLastFieldColumn = 72;
constexpr int kNameFieldWidth = 12;

const Text kBanner = "***************>   Vellimore   <***************";
const Text kTitle1 = "THIS PROGRAM SUBROUTINE WILL READ DIRECTORIES IN DRIVE B:";
const Text kTitle2 = "AND WILL WRITE THE INDEX CATALOG IN THE DEFAULT DRIVE";
const Text kTitlePrompt = "PRESS RETURN TO CONTINUE";
const Text kIdentification[4] = {
    "VELLIMORE " PROGRAM_VERSION " - FLOPPY DISK CATALOGUER",
    "HELP: RUN vellimore --help",
    "MANUAL: RUN man vellimore",
    "DISKS GO INTO DRIVE B: WITH --disk PATH",
};
const Text kDiskRequest = "PLACE SOURCE DISK IN DRIVE B:";
const Text kLastNumber = "LAST DISK NUMBER CATALOGED ";
const Text kNumberPrompt = "INSERT INDEX NUMBER OF DISK";
const Text kSeedPrompt = "INSERT LAST DISK NUMBER, NEXT DISK NUMBER WILL BE INCREMENTED BY 1";
const Text kQuestion = "DO YOU WANT TO CATALOG ANOTHER DISK ?";
const Text kReminder = " IF 'Y' NEW DISK MUST BE IN DRIVE B:    AUTO-NUMBERING";
const Text kAnswerKeys = "  'Y' OR 'N' ";
const Text kEnd = "END";
const Text kAutoQuestion = "AUTOMATIC DISK NUMBERING (Y/N)";
const Text kLabelsQuestion = "WRITE LABEL RECORDS TO LABELS.DAT (Y/N)";
const Text kLabelPromptQuestion = "ASK A LABEL NAME FOR EACH DISK (Y/N)";
const Text kLabelNamePrompt = "NAME OF LABEL (TOP LINE) CR=Misc";
const Text kDefaultLabel = "Misc";
const Text kLeftOutList = "LEFTOUT.TXT";
// The error of a file that is not there, and of a directory listing that
// finds no entry: in the root, a blank disk.
constexpr int kFileNotFound = 53;
// The exit status of a batch run that left some disks out.
constexpr int kLeftOutStatus = 1;
// The disk numbers a summary line names, and how many more it counts.
constexpr size_t kNumbersNamed = 20;

}  // namespace

Cataloguer::Cataloguer(console::Console& console)
    : console_(console),
      screen_(console.screen),
      io_(console.files),
      details_({console.details.files, console.details.hashes, "vellimore " PROGRAM_VERSION,
                console.details.arguments, console.details.report}) {}

// --- Main flow -------------------------------------------------------------

void Cataloguer::RunCataloguer() {
  if (details_.on()) {
    Text why = details_.Begin(console_.drives());
    if (!why.empty()) io_.EndRefused(why);
  }
  NoteSummary();
  screen_.ClearScreen();
  ShowTitleScreen();
  AskSwitches();
  if (AutoNumberingOn()) AskLastDiskNumber();
  OpenOutputFiles();
  for (;;) {
    StartDisk();
    if (LabelPrompt == "Y" || LabelPrompt == "y") AskLabelName();
    AlignDiskNumber();
    console_.NumberDisk(ShownDiskNumber());
    if (LabelsOn > 0) WriteLabelHeader();
    CaptureRootDirectory();
    FinishDisk();
    details_.DiskDone(console_.drives(), ShownDiskNumber(), EntriesCatalogued - EntriesBeforeDisk);
    ++DisksCatalogued;
    NoteDisk();
    if (!AskAnotherDisk()) {
      Shutdown();
      return;
    }
    SubdirNames.assign(1, Text());
    SubdirCount = 0;
    console_.NextDisk();
  }
}

void Cataloguer::ShowTitleScreen() {
  screen_.PrintBlanks(15);
  screen_.PrintText(kBanner);
  screen_.EndLine();
  screen_.EndLine();
  screen_.PrintText(kTitle1);
  screen_.EndLine();
  screen_.PrintText(kTitle2);
  screen_.EndLine();
  screen_.EndLine();
  screen_.PrintText(console::RepeatChar(78, 45));
  screen_.EndLine();
  for (int i = 0; i < 3; ++i) screen_.EndLine();
  for (const Text& line : kIdentification) {
    screen_.PrintText(line);
    screen_.EndLine();
  }
  screen_.EndLine();
  screen_.PrintText(console::RepeatChar(78, 45));
  screen_.EndLine();
  // The bars fill rows 7 to 14, between the two rules of hyphens (character 45); 179 is the
  // vertical line of code page 437.
  for (int k = 1; k <= 8; ++k) {
    screen_.MoveCursor(k + 6, 56);
    screen_.PrintText(console::CharText(179));
    screen_.EndLine();
  }
  screen_.MoveCursor(16, 3);
  screen_.EndLine();
  screen_.PrintText(kTitlePrompt);
  io_.AskLine("", true, false);
  io_.TakeTextItem();
}

Text Cataloguer::AskSwitch(const Text& question) {
  screen_.EndLine();
  screen_.PrintText(question);
  io_.AskLine("", true, false);
  return io_.TakeTextItem();
}

void Cataloguer::AskSwitches() {
  screen_.ClearScreen();
  screen_.SetColours(7, 0);
  AutoNumbering = AskSwitch(kAutoQuestion);
  Text labels = AskSwitch(kLabelsQuestion);
  LabelsOn = labels == "Y" || labels == "y" ? 1 : 0;
  // Refused at once, as CAT.CAT would have been at start.
  if (LabelsOn > 0) console_.RequireWritable("LABELS.DAT");
  LabelPrompt = AskSwitch(kLabelPromptQuestion);
}

void Cataloguer::OpenOutputFiles() {
  io_.OpenFile("cat.cat", "A", kCatalogueFile, kRecordLength);
  io_.OpenFile("free.spc", "A", kFreeSpaceFile, kRecordLength);
  if (LabelsOn > 0) io_.OpenFile("LABELS.DAT", "A", kLabelFile, kRecordLength);
  FilesWritten = Written::kWithFreeSpace;
  NoteSummary();
}

void Cataloguer::StartDisk() {
  if (AutoNumberingOn()) {
    AdvanceAutoNumber();
    screen_.SetColours(7, 0);
    return;
  }
  screen_.ClearScreen();
  screen_.SetColours(0, 7);
  screen_.EndLine();
  screen_.PrintText(kDiskRequest);
  screen_.EndLine();
  screen_.EndLine();
  screen_.SetColours(7, 0);
  screen_.MoveCursor(24, 10);
  screen_.PrintText(kLastNumber);
  screen_.SetColours(0, 7);
  screen_.PrintText(DiskNumber);
  screen_.EndLine();
  screen_.PrintText(kNumberPrompt);
  io_.AskLine("", true, false);
  DiskNumber = io_.TakeTextItem();
  screen_.SetColours(7, 0);
}

void Cataloguer::AdvanceAutoNumber() {
  // Counts up before use: a last number of 15 makes the next disk 16.
  LastDiskNumber += 1;
  DiskNumber = console::NumberText(LastDiskNumber);
}

void Cataloguer::AskLastDiskNumber() {
  screen_.ClearScreen();
  screen_.SetColours(0, 7);
  screen_.PrintText(kDiskRequest);
  screen_.EndLine();
  screen_.EndLine();
  screen_.SetColours(7, 0);
  screen_.EndLine();
  screen_.PrintText(kSeedPrompt);
  screen_.EndLine();
  io_.AskLine("", true, false);
  LastDiskNumber = static_cast<float>(io_.TakeNumberItem());
}

// Pads on the left so that numbers of one to three characters come out five wide: 7 gets four
// blanks, 16 three and 123 two.
void Cataloguer::AlignDiskNumber() {
  long n = console::TextLength(DiskNumber);
  if (n <= 1) {
    DiskNumber = "    " + DiskNumber;
  } else if (n == 2) {
    DiskNumber = "   " + DiskNumber;
  } else if (n == 3) {
    DiskNumber = "  " + DiskNumber;
  }
}

// Two lines open a label record. WriteRootEntries adds up to 24 names and the empty line from
// FinishDisk closes it, so this must run before the root is captured.
void Cataloguer::WriteLabelHeader() {
  io_.WriteText(kLabelFile, LabelName);
  io_.WriteLineEnd(kLabelFile);
  io_.WriteText(kLabelFile, DiskNumber);
  io_.WriteLineEnd(kLabelFile);
}

void Cataloguer::FinishDisk() {
  screen_.ClearScreen();
  EntryTable.clear();
  LabelCount = 0;
  if (LabelsOn > 0) {
    io_.WriteText(kLabelFile, "");
    io_.WriteLineEnd(kLabelFile);
  }
  if (SubdirCount > 0) CaptureSubdirectories();
  screen_.MoveCursor(24, 10);
  screen_.PrintText(kLastNumber);
  screen_.SetColours(0, 7);
  screen_.PrintText(DiskNumber);
  screen_.EndLine();
  screen_.SetColours(7, 0);
  screen_.MoveCursor(4, 10);
  screen_.PrintText(kQuestion);
  screen_.EndLine();
  if (AutoNumbering == "Y") {
    screen_.EndLine();
    screen_.SetColours(31);
    screen_.PrintText(kReminder);
    screen_.EndLine();
    screen_.SetColours(7, 0);
  }
  screen_.MoveCursor(8, 10);
  screen_.PrintText(kAnswerKeys);
  screen_.EndLine();
}

bool Cataloguer::AskAnotherDisk() {
  for (;;) {
    Text key = io_.PollKey();
    if (key == "Y" || key == "y") return true;
    if (key == "N" || key == "n") return false;
  }
}

void Cataloguer::Shutdown() {
  screen_.SetColours(7, 0);
  screen_.ClearScreen();
  io_.CloseAllFiles();
  console_.JournalRunWhole([this] { return BatchRunState(); });
  io_.DeleteFiles("FREE.SPC");
  screen_.PrintText(kEnd);
  screen_.EndLine();
  FilesWritten = Written::kCatalogue;
  details_.End();
  NoteSummary();
  io_.EndProgram();
}

// --- The run's notes on standard error -------------------------------------

// "3 entries deeper than one level are not in the catalogue".
Text Cataloguer::DeeperWords(long count, bool complete) {
  return Text(complete ? "" : "at least ") + std::to_string(count) +
         (count == 1 ? " entry deeper than one level is" : " entries deeper than one level are") +
         " not in the catalogue";
}

// The summary of the run so far, which ends the notes at any end: "2 disks
// and 19 entries catalogued; written: CAT.CAT", and the entries deeper than
// one level left out. It counts the disks done; FREE.SPC is named where the
// run would keep it.
void Cataloguer::NoteSummary() {
  Text summary = std::to_string(DisksCatalogued) + (DisksCatalogued == 1 ? " disk" : " disks") +
                 " and " + std::to_string(EntriesBeforeDisk) +
                 (EntriesBeforeDisk == 1 ? " entry" : " entries") + " catalogued";
  if (FilesWritten == Written::kNothing) {
    summary += "; nothing written";
  } else {
    summary += "; written: CAT.CAT";
    if (FilesWritten == Written::kWithFreeSpace) summary += ", FREE.SPC";
    if (LabelsOn > 0) summary += ", LABELS.DAT";
  }
  if (LeftOutListOpen) summary += ", " + kLeftOutList;
  if (DeeperEntries > 0) summary += "\n" + DeeperWords(DeeperEntries, DeeperCountComplete);
  if (const console::BatchOptions* batch = console_.batch()) {
    if (BlankDisks > 0) {
      summary +=
          "\n" + std::to_string(BlankDisks) + (BlankDisks == 1 ? " disk" : " disks") +
          " blank (no entry in the root), without a line: " + DiskNumbers(BlankNumbers, BlankDisks);
    }
    if (LeftOutDisks > 0) {
      summary += "\n" + std::to_string(LeftOutDisks) + (LeftOutDisks == 1 ? " disk" : " disks") +
                 " left out, listed in " + kLeftOutList + ": " +
                 DiskNumbers(LeftOutNumbers, LeftOutDisks);
    }
    if (batch->shards > 0) {
      summary += "\nshard " + std::to_string(batch->shard) + "/" + std::to_string(batch->shards) +
                 (LastBatchNumber.empty() ? ": no disk of the collection"
                  : FirstBatchNumber == LastBatchNumber
                      ? ": the disk numbered " + FirstBatchNumber
                      : ": the disks numbered " + FirstBatchNumber + " to " + LastBatchNumber);
    }
  }
  summary += details_.SummaryLines();
  io_.SetSummary(summary);
}

// The disk number as the notes show it: without its blanks, or "(no
// number)" for none.
Text Cataloguer::ShownDiskNumber() const {
  // In "   16" the first non-blank is at 3 and the last at 4, so two characters are taken. Text of
  // blanks alone is caught first, since substr would throw on npos.
  size_t first = DiskNumber.find_first_not_of(' ');
  if (first == Text::npos) return "(no number)";
  return DiskNumber.substr(first, DiskNumber.find_last_not_of(' ') - first + 1);
}

// One line per disk catalogued, whatever the end of the run: the disk
// number, the disk that was in drive B:, and what was catalogued of it
// ("disk 16: disk5.img, 6 entries").
void Cataloguer::NoteDisk() {
  long entries = EntriesCatalogued - EntriesBeforeDisk;
  Text note = "disk " + ShownDiskNumber() + ": " + console_.DiskInDrive() + ", " +
              std::to_string(entries) + (entries == 1 ? " entry" : " entries");
  if (DiskDeeperEntries > 0) note += "; " + DeeperWords(DiskDeeperEntries, DiskDeeperComplete);
  io_.AddRunNote(note);
  EntriesBeforeDisk = EntriesCatalogued;
  DeeperEntries += DiskDeeperEntries;
  DeeperCountComplete = DeeperCountComplete && DiskDeeperComplete;
  DiskDeeperEntries = 0;
  DiskDeeperComplete = true;
  NoteSummary();
}

// --- Screen read-back ------------------------------------------------------

bool Cataloguer::ReadNameField() {
  // The table starts with 101 slots, enough for indexes 1 to 100; index 101 makes it grow by one.
  if (EntryIndex >= static_cast<long>(EntryTable.size())) EntryTable.resize(EntryIndex + 1);
  // A blank first cell is the end field: it is read alone. Otherwise the
  // 12 cells of the name field, at once.
  CellCode = screen_.ReadScreenChar(ScreenRow, FieldColumn);
  // The lone blank stored here is more than a sign to the caller: WriteRootEntries stops at the
  // slot that equals it. As it is appended, the slot must be empty beforehand.
  if (CellCode == ' ') {
    console::Append(EntryTable[EntryIndex], console::CharText(CellCode));
    return true;
  }
  screen_.ReadScreenText(ScreenRow, FieldColumn, kNameFieldWidth, EntryTable[EntryIndex]);
  return false;
}

// Reads the page on the screen field by field from (ScreenRow, FieldColumn):
// a whole page of 21 rows handed over by the listing, or the last page up to
// the end field. Gives true when it met the end field. The root scan notes
// the fields that show "<DIR>" in SubdirNames.
bool Cataloguer::ScanPage(bool whole_page, bool note_subdirs) {
  for (;;) {
    // Pages start at row 2, so 21 rows end at row 22. Reaching row 23 ends the scan with
    // EntryIndex already on the next free slot, where the next page continues.
    if (whole_page && ScreenRow > 1 + console::kPageRows) return false;
    if (ReadNameField()) return true;
    // Character 60 is '<', the start of "<DIR>" in the cell just after the 12 of the name.
    if (note_subdirs && screen_.ReadScreenChar(ScreenRow, FieldColumn + 12) == 60) {
      ++SubdirCount;
      SubdirNames.resize(SubdirCount + 1);
      SubdirNames[SubdirCount] = EntryTable[EntryIndex];
    }
    NextField();
  }
}

void Cataloguer::NextField() {
  FieldColumn += 18;
  ++EntryIndex;
  if (FieldColumn > kLastFieldColumn) {
    ++ScreenRow;
    FieldColumn = 1;
  }
}

// --- Root directory capture ------------------------------------------------

void Cataloguer::CaptureRootDirectory() {
  ScanListing();
  CaptureFreeSpace();
  WriteRootEntries();
}

// Reads a page of the root listing from row 2.
void Cataloguer::ScanRootFields(bool whole_page) {
  ScreenRow = 2;
  FieldColumn = 1;
  ScanPage(whole_page, true);
}

void Cataloguer::ScanListing() {
  screen_.ClearScreen();
  EntryTable.assign(101, Text());
  EntryIndex = 1;
  ListingRoot = true;
  console_.ListDirectory("B:", [this] { ScanRootFields(true); });
  ListingRoot = false;
  ScanRootFields(false);
}

// --- Free-space capture ----------------------------------------------------

void Cataloguer::CaptureFreeSpace() {
  FreeSpaceIndex = 1;
  // The scan stopped at the end field, normally in the last row of entries. With 3 entries that is
  // row 2, column 55, so the free-space line is tried at row 3.
  ++ScreenRow;
  FieldColumn = 1;
  auto read_row = [this] {
    for (ScreenColumn = FieldColumn; ScreenColumn <= FieldColumn + 18; ++ScreenColumn) {
      CellCode = screen_.ReadScreenChar(ScreenRow, ScreenColumn);
      CellChar = console::CharText(CellCode);
      console::Append(FreeSpaceLines[FreeSpaceIndex], CellChar);
    }
  };
  read_row();
  // A fourth entry fills its row, so the end field is met at row 3, column 1, on the free-space
  // line itself. Row 4 then shows a blank in its second cell, and the row above is read instead.
  if (console::MidPart(FreeSpaceLines[FreeSpaceIndex], 2, 1) == " ") {
    FreeSpaceLines[FreeSpaceIndex].clear();
    --ScreenRow;
    FieldColumn = 1;
    read_row();
  }
  io_.WriteText(kFreeSpaceFile, FreeSpaceLines[FreeSpaceIndex]);
  io_.WriteText(kFreeSpaceFile, "  ");
  io_.WriteText(kFreeSpaceFile, DiskNumber);
  io_.WriteLineEnd(kFreeSpaceFile);
  // The cells were appended one by one, so without this the next disk's line would be added to
  // this one's.
  FreeSpaceLines[FreeSpaceIndex].clear();
}

void Cataloguer::WriteRootEntries() {
  // Runs up to the lone blank of the end field, so the scan must have met that field first.
  for (WriteIndex = 1; EntryTable[WriteIndex] != " "; ++WriteIndex) {
    io_.WriteText(kCatalogueFile, EntryTable[WriteIndex]);
    io_.WriteText(kCatalogueFile, "\\");
    io_.WriteText(kCatalogueFile, DiskNumber);
    io_.WriteLineEnd(kCatalogueFile);
    ++EntriesCatalogued;
    if (LabelsOn > 0 && LabelCount < kMostLabelNames) {
      io_.WriteText(kLabelFile, EntryTable[WriteIndex]);
      io_.WriteLineEnd(kLabelFile);
      LabelCount += 1;
    }
  }
}

// --- Subdirectory capture --------------------------------------------------

// Reads the fields of a page from row 2; on the first page of a listing the
// scan begins with the third field, passing over "." and "..".
void Cataloguer::ScanSubdirFields(bool whole_page) {
  ScreenRow = 2;
  // Column 37 is the third field (1, 19, 37). The two fields passed over use no slot, so the first
  // name kept still goes to slot 1.
  FieldColumn = FirstPage ? 37 : 1;
  FirstPage = false;
  if (ScanPage(whole_page, false)) ListingEnded = 1;
}

void Cataloguer::CaptureSubdirectories() {
  screen_.ClearScreen();
  for (SubdirIndex = 1; SubdirIndex <= SubdirCount; ++SubdirIndex) {
    EntryTable.assign(101, Text());
    EntryIndex = 1;
    // Set anew for each subdirectory; ScanSubdirFields clears it on the first page, so later pages
    // are read from column 1.
    FirstPage = true;
    console_.ListDirectory("B:\\" + SubdirNames[SubdirIndex] + "\\",
                           [this] { ScanSubdirFields(true); });
    if (SubdirIndex >= static_cast<long>(SubdirShortNames.size())) {
      SubdirShortNames.resize(SubdirIndex + 1);
    }
    SubdirShortNames[SubdirIndex] = console::LeftPart(SubdirNames[SubdirIndex], 8);
    ScanSubdirFields(false);
    // Asks about the directories of the latest listing, so it has to come before the next
    // ListDirectory.
    CountDeeperEntries();
    // EntryIndex rests on the end field, so the last name is one slot before it. These lines have
    // up to 8 characters of the directory name between the backslash and the disk number; root
    // lines have nothing there.
    for (WriteIndex = 1; WriteIndex <= EntryIndex - 1; ++WriteIndex) {
      io_.WriteText(kCatalogueFile, EntryTable[WriteIndex]);
      io_.WriteText(kCatalogueFile, "\\");
      io_.WriteText(kCatalogueFile, SubdirShortNames[SubdirIndex]);
      io_.WriteText(kCatalogueFile, DiskNumber);
      io_.WriteLineEnd(kCatalogueFile);
      ++EntriesCatalogued;
    }
    screen_.ClearScreen();
    EntryTable.clear();
    ListingEnded = 0;
  }
}

// What lies below the directories of the subdirectory just listed is not
// catalogued; the run's notes say how much.
void Cataloguer::CountDeeperEntries() {
  console::EntriesBelow below = console_.EntriesBelowListedDirectories();
  DiskDeeperEntries += below.count;
  if (!below.complete) DiskDeeperComplete = false;
}

// --- The batch run ---------------------------------------------------------
//
// A second driver of the flow above: it gives the answers a user would type.
// Automatic numbering on ("Y"), the last disk number the first number less
// one, labels and the label-name question as asked, the label name of each
// disk, "Y" after every disk and "N" after the last; so the lines written
// are the dialogue's. Each disk's lines are held until the disk is whole: a
// disk that cannot be catalogued whole leaves none, and a run that ends
// early in any way ends its files after the last whole disk.

void Cataloguer::RunBatch() {
  const console::BatchOptions& batch = *console_.batch();
  if (details_.on()) {
    if (const console::ResumePoint* at = console_.ResumedAt()) ResumeDetails(*at);
    Text why = details_.Begin(console_.drives());
    if (!why.empty()) io_.EndRefused(why);
  }
  NoteSummary();
  screen_.ClearScreen();
  screen_.SetColours(7, 0);
  AutoNumbering = "Y";
  LabelsOn = batch.labels ? 1 : 0;
  if (LabelsOn > 0) console_.RequireWritable("LABELS.DAT");
  LabelPrompt = batch.label_name == console::BatchOptions::LabelName::kNone ? "" : "Y";
  BatchFirst = batch.first_next ? NextAfterCatalogue() : batch.first;
  OpenOutputFiles();
  if (const console::ResumePoint* at = console_.ResumedAt()) GoOnFrom(*at);
  const long first = BatchFirst;
  console::BatchDisk disk;
  bool another = false;
  while (console_.InsertNextDisk(disk)) {
    if (another) {
      SubdirNames.assign(1, Text());
      SubdirCount = 0;
    }
    another = true;
    // Disk k of the collection has the k-th number, whatever became of
    // the disks before it.
    LastDiskNumber = static_cast<float>(first - 1) + static_cast<float>(disk.place - 1);
    CatalogueBatchDisk(disk);
    console_.ShowProgress(static_cast<size_t>(DisksCatalogued + BlankDisks + LeftOutDisks),
                          static_cast<size_t>(LeftOutDisks));
  }
  for (const Text& note : console_.CollectionEndNotes()) io_.AddRunNote(note);
  Shutdown();
  if (LeftOutDisks > 0) io_.EndProgram(kLeftOutStatus);
}

void Cataloguer::CatalogueBatchDisk(const console::BatchDisk& disk) {
  StartDisk();
  if (disk.refused) {
    AlignDiskNumber();
    LeaveOut(disk, disk.why);
    return;
  }
  io_.HoldLines();
  try {
    if (LabelPrompt == "Y") TakeLabelName(BatchLabelName());
    AlignDiskNumber();
    console_.NumberDisk(ShownDiskNumber());
    if (LabelsOn > 0) WriteLabelHeader();
    CaptureRootDirectory();
    FinishDisk();
  } catch (const console::Failure& failure) {
    // Nothing of the disk is written: it failed while it was read.
    io_.DropHeld();
    bool blank = ListingRoot && failure.number == kFileNotFound;
    ForgetDisk();
    if (blank) {
      details_.DiskDone(console_.drives(), ShownDiskNumber(), 0);
      NoteBlank(disk);
    } else {
      LeaveOut(disk, console_.FailureWords(failure));
    }
    return;
  }
  io_.WriteHeld();
  details_.DiskDone(console_.drives(), ShownDiskNumber(), EntriesCatalogued - EntriesBeforeDisk);
  ++DisksCatalogued;
  NoteDisk();
  BatchDiskDone(disk);
}

// The answer to the label-name question of the disk in drive B:.
Text Cataloguer::BatchLabelName() {
  using Name = console::BatchOptions::LabelName;
  switch (console_.batch()->label_name) {
    case Name::kVolume:
      return console_.VolumeLabel();
    case Name::kFile:
      return console_.DiskFileName();
    case Name::kText:
      return console_.batch()->label_text;
    case Name::kNone:
      break;
  }
  return Text();
}

// One after the highest disk number in the CAT.CAT there is; 1 without
// one. A line's disk number follows the name field and "\", or the
// subdirectory field of a subdirectory's entry (whose first character is
// never a blank, where a disk number of fewer than 4 characters begins with
// one).
long Cataloguer::NextAfterCatalogue() {
  double highest = 0;
  try {
    io_.OpenFile("cat.cat", "I", kOldCatalogueFile, kRecordLength);
  } catch (const console::Failure& failure) {
    if (failure.number != kFileNotFound) throw;
    return 1;
  }
  while (io_.AtEndOfFile(kOldCatalogueFile) == console::kFalse) {
    Text line(io_.ReadField(kOldCatalogueFile));
    if (line.size() < 14 || line[12] != '\\') continue;
    size_t at = line.size() >= 22 && line[13] != ' ' ? 21 : 13;
    Text number = line.substr(at);
    number.erase(0, std::min(number.find_first_not_of(' '), number.size()));
    number.erase(number.find_last_not_of(' ') + 1);
    if (number.empty() || number.size() > 9 ||
        number.find_first_not_of("0123456789") != Text::npos) {
      continue;
    }
    highest = std::max(highest, std::stod(number));
  }
  io_.CloseAllFiles();
  return static_cast<long>(highest) + 1;
}

// The state of a disk that failed half-way, as a disk leaves it that was
// never begun.
void Cataloguer::ForgetDisk() {
  EntryTable.clear();
  LabelCount = 0;
  EntriesCatalogued = EntriesBeforeDisk;
  DiskDeeperEntries = 0;
  DiskDeeperComplete = true;
  ListingRoot = false;
  ListingEnded = 0;
  FirstPage = true;
  FreeSpaceLines[FreeSpaceIndex].clear();
  screen_.SetColours(7, 0);
}

void Cataloguer::NoteBlank(const console::BatchDisk& disk) {
  ++BlankDisks;
  if (BlankNumbers.size() < kNumbersNamed) BlankNumbers.push_back(ShownDiskNumber());
  io_.AddRunNote("disk " + ShownDiskNumber() + ": " + disk.name +
                 ", blank (no entry in its root): no line");
  BatchDiskDone(disk);
}

// A disk that cannot be catalogued whole: named on standard error, in the
// summary and in the list beside the catalogue (one line a disk: the disk
// number, the disk, why, apart by tabs).
void Cataloguer::LeaveOut(const console::BatchDisk& disk, const Text& why) {
  ++LeftOutDisks;
  if (LeftOutNumbers.size() < kNumbersNamed) LeftOutNumbers.push_back(ShownDiskNumber());
  OpenLeftOutList();
  io_.WriteText(kLeftOutFile,
                ShownDiskNumber() + "\t" + console_.Safe(disk.name) + "\t" + console_.Safe(why));
  io_.WriteLineEnd(kLeftOutFile);
  io_.AddRunNote("disk " + ShownDiskNumber() + ": " + disk.name + ", left out: " + why);
  details_.DiskLeftOut(ShownDiskNumber(), disk.name, why);
  BatchDiskDone(disk);
}

void Cataloguer::OpenLeftOutList() {
  if (LeftOutListOpen) return;
  io_.OpenFile(kLeftOutList, "A", kLeftOutFile, kRecordLength);
  LeftOutListOpen = true;
}

void Cataloguer::BatchDiskDone(const console::BatchDisk& disk) {
  if (FirstBatchNumber.empty()) FirstBatchNumber = ShownDiskNumber();
  LastBatchNumber = ShownDiskNumber();
  Batch.place = disk.place;
  Batch.number = ShownDiskNumber();
  Batch.catalogue = io_.BytesWritten(kCatalogueFile);
  Batch.free_space = io_.BytesWritten(kFreeSpaceFile);
  Batch.labels = LabelsOn > 0 ? io_.BytesWritten(kLabelFile) : 0;
  Batch.left_out = LeftOutListOpen ? io_.BytesWritten(kLeftOutFile) : 0;
  NoteSummary();
  console_.JournalDisk([this] { return BatchRunState(); });
}

// "4, 17, 20" or "4, 17, ... and 80 more".
Text Cataloguer::DiskNumbers(const std::vector<Text>& numbers, long count) {
  Text words;
  for (const Text& number : numbers) words += (words.empty() ? "" : ", ") + number;
  if (count > static_cast<long>(numbers.size())) {
    words += " and " + std::to_string(count - static_cast<long>(numbers.size())) + " more";
  }
  return words;
}

// --- Disk label entry ------------------------------------------------------

void Cataloguer::AskLabelName() {
  screen_.MoveCursor(10, 10);
  screen_.PrintText(kLabelNamePrompt);
  TakeLabelName(io_.AskWholeLine("", false, false));
}

void Cataloguer::TakeLabelName(const Text& typed) {
  LabelName = typed;
  if (LabelName.empty()) LabelName = kDefaultLabel;
  if (console::TextLength(LabelName) > kLongestLabelName) {
    LabelName = console::LeftPart(LabelName, kLongestLabelName);
  }
}

}  // namespace cataloguer
