// The journal of a batch run: a run cut short anywhere goes on from its last
// point with the files cut back to it, and a resume that differs from the
// run is refused with the reason.
#include "console/run_journal.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/support.h"

namespace console {
namespace {

using std::chrono::milliseconds;
using support::ReadFile;
using support::WriteFile;

const std::vector<std::string> kFiles = {"CAT.CAT", "FREE.SPC"};
const std::vector<std::string> kArguments = {"--batch", "--from", "box of disks"};

platform::DiskRef Disk(const std::string& path, const std::string& entry = "") {
  platform::DiskRef disk;
  disk.path = path;
  disk.entry = entry;
  return disk;
}

void Append(const std::string& name, const std::string& bytes) {
  WriteFile(name, (support::FileExists(name) ? ReadFile(name) : "") + bytes);
}

// A run of three disks, a.img to c.img, each adding a line to both files
// and a point after it; `stop` disks are done, and a line of the next is
// under way, when it ends.
void RunCutShort(int stop) {
  RunJournal journal(kFiles, {"FREE.SPC"}, kArguments, milliseconds(0));
  ASSERT_EQ(journal.Start(), "");
  for (int k = 1; k <= 3; ++k) {
    journal.TakeDisk(Disk(std::string(1, static_cast<char>('a' + k - 1)) + ".img"));
    Append("CAT.CAT", "ENTRY" + std::to_string(k) + "\r\n");
    if (k > stop) return;  // the line of a disk not done
    Append("FREE.SPC", "free " + std::to_string(k) + "\r\n");
    ASSERT_EQ(journal.WritePoint({{"entries", std::to_string(k)}}), 0);
  }
}

struct Resumed {
  std::string why;
  ResumePoint point;
};

// A resume over the disks `paths`: its refusal, or where it goes on.
Resumed Resume(const std::vector<std::string>& paths = {"a.img", "b.img", "c.img"},
               const std::vector<std::string>& arguments = kArguments) {
  RunJournal journal(kFiles, {"FREE.SPC"}, arguments, milliseconds(0));
  Resumed r;
  r.why = journal.Resume(r.point);
  if (!r.why.empty()) return r;
  for (uint64_t k = 0; k < r.point.disks_done && k < paths.size(); ++k) {
    journal.TakeDisk(Disk(paths[k]));
  }
  r.why = journal.GoOn();
  return r;
}

TEST(RunJournal, AResumeGoesOnAfterTheLastWholeDiskWithTheFilesCutBackToIt) {
  for (int stop = 0; stop <= 2; ++stop) {
    SCOPED_TRACE(stop);
    support::TempDir dir;
    WriteFile("CAT.CAT", "EARLIER\\    9\r\n");  // of a run before: kept
    RunCutShort(stop);
    Resumed r = Resume();
    ASSERT_EQ(r.why, "");
    EXPECT_EQ(r.point.disks_done, static_cast<uint64_t>(stop));
    EXPECT_EQ(r.point.Get("entries", "none"), stop == 0 ? "none" : std::to_string(stop));
    std::string cat = "EARLIER\\    9\r\n", free;
    for (int k = 1; k <= stop; ++k) {
      cat += "ENTRY" + std::to_string(k) + "\r\n";
      free += "free " + std::to_string(k) + "\r\n";
    }
    EXPECT_EQ(ReadFile("CAT.CAT"), cat);
    EXPECT_EQ(support::FileExists("FREE.SPC") ? ReadFile("FREE.SPC") : "", free);
    // The journal now ends at that point: a second resume finds the same.
    Resumed again = Resume();
    EXPECT_EQ(again.why, "");
    EXPECT_EQ(again.point.disks_done, static_cast<uint64_t>(stop));
  }
}

TEST(RunJournal, APointCutShortIsPassedOverAndAnyOtherBrokenLineRefused) {
  support::TempDir dir;
  RunCutShort(2);
  std::string whole = ReadFile(RunJournal::kFileName);
  size_t last = whole.rfind("point ");
  // The last point's line without its end, as a full disk leaves it.
  WriteFile(RunJournal::kFileName, whole.substr(0, whole.size() - 5));
  Resumed r = Resume();
  ASSERT_EQ(r.why, "");
  EXPECT_EQ(r.point.disks_done, 1u);
  // A point whose digest does not fit, before the last line.
  std::string broken = whole;
  broken[last - 3] = broken[last - 3] == '0' ? '1' : '0';
  WriteFile(RunJournal::kFileName, broken);
  EXPECT_NE(Resume().why.find("cannot be read: its line"), std::string::npos) << Resume().why;
}

TEST(RunJournal, AResumeThatDiffersFromTheRunIsRefusedWithTheReason) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> paths;
    std::vector<std::string> arguments;
    const char* why;
  };
  const std::vector<std::string> same = {"a.img", "b.img", "c.img"};
  const Case cases[] = {
      {"no journal", [] { std::remove(RunJournal::kFileName); }, same, kArguments,
       "there is no journal of a batch run in this folder"},
      {"other arguments",
       [] {},
       same,
       {"--batch", "--from", "box"},
       "the arguments differ from those of the run in this folder, which ran with: --batch "
       "--from 'box of disks'"},
      {"other disks",
       [] {},
       {"a.img", "x.img"},
       kArguments,
       "its first 2 disks are not those the run catalogued"},
      {"fewer disks", [] {}, {"a.img"}, kArguments, "it holds 1 disk, and the run had done 2"},
      {"a disk changed", [] { WriteFile("b.img", "changed"); }, same, kArguments,
       "its first 2 disks are not those the run catalogued"},
      {"a file cut", [] { WriteFile("FREE.SPC", "free 1\r\n"); }, same, kArguments,
       "FREE.SPC was changed since the run ended: it holds 8 bytes, fewer than the 16"},
      {"a file edited",
       [] {
         std::string cat = ReadFile("CAT.CAT");
         cat[0] = 'e';
         WriteFile("CAT.CAT", cat);
       },
       same, kArguments,
       "CAT.CAT was changed since the run ended: its first 16 bytes are not those the run"},
      {"not a journal", [] { WriteFile(RunJournal::kFileName, "CAT.CAT\r\n"); }, same, kArguments,
       "is not the journal of a batch run of this version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    WriteFile("b.img", "disk b");
    RunCutShort(2);
    std::string cat = ReadFile("CAT.CAT");
    c.change();
    if (testing::Test::HasFatalFailure()) return;
    std::string before = support::FileExists("CAT.CAT") ? ReadFile("CAT.CAT") : "";
    Resumed r = Resume(c.paths, c.arguments);
    EXPECT_NE(r.why.find(c.why), std::string::npos) << r.why;
    // Nothing is cut when the run cannot go on.
    EXPECT_EQ(ReadFile("CAT.CAT"), before);
  }
}

TEST(RunJournal, ARunStoppedAfterItEndedWholeIsResumedAfterItsLastDisk) {
  support::TempDir dir;
  RunCutShort(3);
  {
    RunJournal journal(kFiles, {"FREE.SPC"}, kArguments, milliseconds(0));
    ResumePoint point;
    ASSERT_EQ(journal.Resume(point), "");
    for (const char* path : {"a.img", "b.img", "c.img"}) journal.TakeDisk(Disk(path));
    ASSERT_EQ(journal.GoOn(), "");
    ASSERT_EQ(journal.MarkWhole({{"entries", "3"}, {"end", "yes"}}), 0);
  }
  std::string cat = ReadFile("CAT.CAT");
  // Stopped after the end deleted FREE.SPC, before the journal went.
  std::remove("FREE.SPC");
  // Twice: the resume stopped in its turn goes on the same way.
  for (int again = 0; again < 2; ++again) {
    Resumed r = Resume();
    ASSERT_EQ(r.why, "");
    EXPECT_EQ(r.point.disks_done, 3u);
    EXPECT_EQ(r.point.Get("end"), "yes");
    EXPECT_EQ(ReadFile("CAT.CAT"), cat);
    EXPECT_FALSE(support::FileExists("FREE.SPC"));
  }
  // A file the end does not delete, gone, is a change.
  std::remove("CAT.CAT");
  EXPECT_NE(Resume().why.find("CAT.CAT was changed since the run ended"), std::string::npos);
}

TEST(RunJournal, ALastPointNotSyncedThatAPowerCutTookGivesWayToTheOneBefore) {
  support::TempDir dir;
  RunCutShort(2);
  std::string cat, free;
  {
    RunJournal journal(kFiles, {"FREE.SPC"}, kArguments, milliseconds(0));
    ResumePoint point;
    ASSERT_EQ(journal.Resume(point), "");
    for (const char* path : {"a.img", "b.img"}) journal.TakeDisk(Disk(path));
    ASSERT_EQ(journal.GoOn(), "");
    cat = ReadFile("CAT.CAT");
    free = ReadFile("FREE.SPC");
    journal.TakeDisk(Disk("c.img"));
    Append("CAT.CAT", "ENTRY3\r\n");
    Append("FREE.SPC", "free 3\r\n");
    ASSERT_EQ(journal.MarkWhole({{"entries", "3"}}), 0);
  }
  // The end's point reached the disk; the bytes of the last disk did not.
  WriteFile("CAT.CAT", cat);
  WriteFile("FREE.SPC", free);
  Resumed r = Resume();
  ASSERT_EQ(r.why, "");
  EXPECT_EQ(r.point.disks_done, 2u);
  EXPECT_EQ(r.point.Get("entries"), "2");
  EXPECT_EQ(ReadFile("CAT.CAT"), cat);
}

TEST(RunJournal, ANewRunIsRefusedWhereARunThatDidNotEndLeftItsJournal) {
  support::TempDir dir;
  RunCutShort(1);
  RunJournal journal(kFiles, {"FREE.SPC"}, kArguments, milliseconds(0));
  EXPECT_NE(journal.Start().find("go on with it with --resume"), std::string::npos);
  ASSERT_EQ(journal.Remove(), 0);
  EXPECT_FALSE(support::FileExists(RunJournal::kFileName));
  EXPECT_EQ(journal.Start(), "");
}

TEST(RunJournal, PointsComeOnlyOnceTheIntervalHasPassed) {
  support::TempDir dir;
  RunJournal every(kFiles, {}, kArguments, milliseconds(0));
  EXPECT_TRUE(every.Due());
  RunJournal hourly(kFiles, {}, kArguments, std::chrono::hours(1));
  ASSERT_EQ(hourly.Start(), "");
  EXPECT_FALSE(hourly.Due());
}

TEST(RunJournal, WordsOfAnyBytesComeBackAsTheyWere) {
  for (const std::string& word :
       {std::string(), std::string("plain"), std::string("a b%c"), std::string("\x01\n\xff\x7f", 4),
        std::string("%"), std::string("100%")}) {
    std::string escaped = RunJournal::Escape(word), back;
    EXPECT_EQ(escaped.find_first_of(" \n\t"), std::string::npos);
    ASSERT_TRUE(RunJournal::Unescape(escaped, back)) << escaped;
    EXPECT_EQ(back, word);
  }
  std::string out;
  for (const char* bad : {"%4", "%zz", "a%"}) EXPECT_FALSE(RunJournal::Unescape(bad, out)) << bad;
}

}  // namespace
}  // namespace console
