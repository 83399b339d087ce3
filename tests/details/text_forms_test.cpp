// The text forms of the details catalogue, written from records made here
// and read back by each form's own reader (Python's csv, json and
// xml.etree), names with every byte value among them; and what a file holds
// when the disk it is on fills or the run is killed between disks.
#include "details/text_forms.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>

#include "platform/errors.h"
#include "support/images.h"
#include "support/support.h"

namespace {

using details::DiskRecord;
using details::EntryKind;
using details::EntryRecord;
using details::RunRecord;
using details::Writer;

// Each form goes through the same tests, which branch on the name where the forms differ in what
// they hold.
struct Form {
  const char* name;  // the reader's and the file's ending
  // Makes a writer for the path and hands it to the caller to own. Making it reports no failure: a
  // path that cannot be opened shows up as the error of Begin().
  std::unique_ptr<Writer> (*make)(const std::string&);
};
// Tests also pick a form by index (0 is CSV, 1 JSON Lines, 2 DFXML), so a new form goes at the
// end. The name is passed to the reading script as well, and has to be a word that script takes.
const Form kForms[] = {{"csv", details::MakeCsvWriter},
                       {"jsonl", details::MakeJsonLinesWriter},
                       {"xml", details::MakeDfxmlWriter}};

// Two lowercase digits for each byte, high half first, so "1" becomes "31". Values are compared as
// strings, so this spelling has to match what the reading script prints.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (char c : bytes) {
    // Without the cast, a byte such as 0xC3 is negative where char is signed, and the shift would
    // index before the table.
    hex += kDigits[static_cast<uint8_t>(c) >> 4];
    hex += kDigits[static_cast<uint8_t>(c) & 15];
  }
  return hex;
}

// A record of the reader's: its kind ("disk", "entry", "run") and its
// values, each text as the hex of its bytes.
struct ReadRecord {
  std::string kind;
  // Not every value is hex: from JSON Lines, numbers, booleans, nulls and lists come as bare JSON,
  // such as 1, true, null or [40,41].
  std::map<std::string, std::string> values;
  std::string operator[](const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? "<none>" : it->second;
  }
};

// Runs the reading script on the file and parses its output, one record to a line: the kind, then
// key=value words parted by white space. The line "entry deleted=true" gives kind "entry" and
// values["deleted"] == "true". A value therefore can hold no white space, which hex ensures for
// names.
std::vector<ReadRecord> ReadBack(const std::string& form, const std::string& path) {
  support::RunResult run =
      support::Run("/usr/bin/python3", {READ_BACK_SCRIPT, form, path}, "", ".");
  // An ASSERT cannot be used in a function that returns a value, so after a failed reader the
  // caller gets whatever was printed before the failure.
  EXPECT_EQ(run.status, 0) << form << " reader: " << run.err;
  std::vector<ReadRecord> records;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    ReadRecord record;
    words >> record.kind;
    for (std::string word; words >> word;) {
      size_t equals = word.find('=');
      // Splits at the first '=', so a later one stays in the value, and "md5=" stores an empty
      // text rather than no key.
      record.values[word.substr(0, equals)] = word.substr(equals + 1);
    }
    records.push_back(record);
  }
  return records;
}

// Keeps the order of the file, so index i is the i-th entry written, counted across all disks.
std::vector<ReadRecord> Entries(const std::vector<ReadRecord>& records) {
  std::vector<ReadRecord> entries;
  for (const ReadRecord& r : records) {
    if (r.kind == "entry") entries.push_back(r);
  }
  return entries;
}

// The same values at each call, so that two files of one form start with the same bytes; the test
// of full and killed files compares them byte by byte.
RunRecord TheRun() {
  RunRecord run;
  run.program = "vellimore 1.2.0";
  run.started = "2027-01-04T09:00:00Z";
  // The last argument has a space in it, to show that the DFXML command line quotes it.
  run.arguments = {"vellimore", "--details", "out.xml", "a disk.img"};
  run.hashes = {"md5", "sha1"};
  return run;
}

DiskRecord Disk(long number, const std::string& image, const std::string& label) {
  DiskRecord disk;
  disk.number = number;
  disk.image = image;
  disk.root_label = label;
  disk.fat_type = "FAT12";
  disk.bytes_per_sector = 512;
  disk.sectors_count = 2880;
  // One sector to a cluster, which the expected size of a directory rests on: 2 clusters of 512
  // bytes are 1024.
  disk.bytes_per_cluster = 512;
  disk.serial = 0x1234ABCD;
  return disk;
}

// A live file with all its times and both digests. The digests are fixed and do not follow from
// the size; a test that wants an entry without them clears them.
EntryRecord File(long disk, const std::string& path, const std::string& long_path, uint64_t size) {
  EntryRecord entry;
  entry.disk = disk;
  entry.path = path;
  entry.long_path = long_path;
  // The part after the last backslash: "SUB\LONGFI~1.TXT" gives "LONGFI~1.TXT". With no backslash,
  // rfind gives npos, npos + 1 wraps to 0, and the whole path is taken.
  entry.short_name = path.substr(path.rfind('\\') + 1);
  entry.size = size;
  entry.attributes = 0x20;
  entry.modified = "1994-03-07T12:30:02";
  entry.created = "1994-03-06T08:01:10";
  // A date alone, since FAT keeps no time of day for the last access.
  entry.accessed = "1994-03-08";
  entry.digests.md5 = "d41d8cd98f00b204e9800998ecf8427e";
  entry.digests.sha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
  return entry;
}

// Names that each form has to carry exactly: every byte value, bytes that
// are not UTF-8 (stray, overlong, a surrogate, cut short at the end), the
// characters XML cannot carry, and each form's own special characters.
std::vector<std::string> HardNames() {
  std::string every;
  // The counter is an int because a char could never reach 256 and the loop would not end. The
  // name starts with a NUL byte, so code that treats it as a C string would see it as empty.
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  return {
      every,
      "caf\xC3\xA9 \xE6\xBC\xA2 \xF0\x9F\x98\x80.txt",    // é, a CJK character, an emoji
      "a,b\"c\r\nd\re\nf",                                // CSV's separators and quotes
      "<&>'\"]]>",                                        // XML's markup
      "\x01\x1F\x7F \xEF\xBF\xBE\xEF\xBF\xBF",            // controls, U+FFFE and U+FFFF
      "\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xE2\x82",  // overlong, surrogate, past U+10FFFF, cut
      "\\u0041 \\\\ %41 &#65;",                           // what looks like an escape
  };
}

// Takes a writer through its whole life in the order it needs: Begin(), each disk with its
// entries, End(). The writer is destroyed on return, before anything reads the file. A failed
// ASSERT leaves only this function, and the calling test goes on.
void WriteAll(const Form& form, const std::string& path, const RunRecord& run,
              const std::vector<std::pair<DiskRecord, std::vector<EntryRecord>>>& disks) {
  std::unique_ptr<Writer> writer = form.make(path);
  ASSERT_EQ(writer->Begin(run), 0);
  for (const auto& [disk, entries] : disks) ASSERT_EQ(writer->Disk(disk, entries), 0);
  ASSERT_EQ(writer->End(), 0);
}

TEST(TextForms, EachReaderGetsBackEveryByteOfEveryName) {
  support::TempDir dir;
  std::vector<std::string> names = HardNames();
  DiskRecord disk = Disk(7, names[0], names[1]);
  std::vector<EntryRecord> entries;
  for (const std::string& name : names) {
    // Only the long forms of the name are hard; the short path stays plain.
    EntryRecord entry = File(7, "DIR\\NAME.TXT", name, 12);
    entry.host_name = name;
    entry.long_name = name;
    entries.push_back(entry);
  }
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    std::string path = dir / (std::string("names.") + form.name);
    WriteAll(form, path, TheRun(), {{disk, entries}});
    std::vector<ReadRecord> read = ReadBack(form.name, path);
    std::vector<ReadRecord> got = Entries(read);
    // Has to stop the test here, as the loop indexes got by name. A line break in a name that
    // split a CSV record would show up as a wrong count.
    ASSERT_EQ(got.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(i);
      if (std::string(form.name) == "xml") {
        // The walkers' paths have slashes between levels where the records
        // have backslashes.
        std::string slashed = names[i];
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        EXPECT_EQ(got[i]["filename"], Hex(slashed));
      } else {
        EXPECT_EQ(got[i]["long_path"], Hex(names[i]));
        EXPECT_EQ(got[i]["long_name"], Hex(names[i]));
        EXPECT_EQ(got[i]["host_name"], Hex(names[i]));
        EXPECT_EQ(got[i]["path"], Hex("DIR\\NAME.TXT"));
      }
    }
    // The disk's own texts, as each form holds them.
    if (std::string(form.name) == "csv") {
      // CSV has no record for a disk: its image and label are repeated on each entry's row, so any
      // row would do.
      EXPECT_EQ(got[0]["image"], Hex(names[0]));
      EXPECT_EQ(got[0]["volume_label"], Hex(names[1]));
    } else {
      auto disk_line = std::find_if(read.begin(), read.end(),
                                    [](const ReadRecord& r) { return r.kind == "disk"; });
      ASSERT_NE(disk_line, read.end());
      EXPECT_EQ((*disk_line)["image"], Hex(names[0]));
      if (std::string(form.name) == "jsonl") {
        EXPECT_EQ((*disk_line)["root_label"], Hex(names[1]));
      }
    }
  }
}

// Two disks, one left out, one with a directory, a deleted entry and the
// volume label: each form gives each entry with its disk and its facts.
TEST(TextForms, EachFormGivesEachDiskAndItsEntries) {
  support::TempDir dir;
  DiskRecord first = Disk(1, "one.img", "FIRST");
  DiskRecord second = Disk(2, "set.zip", "SECOND");
  second.within = {"disks/two.imd"};
  second.forms = {"zip", "ImageDisk"};
  second.root_unreadable = "sector 19 fails its data CRC";
  // Built bare rather than with File(), so this entry has no times and no digests set.
  EntryRecord label;
  label.disk = 1;
  label.kind = EntryKind::kVolumeLabel;
  label.short_name = label.path = label.long_path = "FIRST";
  label.attributes = 0x08;
  EntryRecord sub = File(1, "SUB", "Sub Folder", 0);
  sub.kind = EntryKind::kDirectory;
  sub.attributes = 0x10;
  // The size stays 0; the DFXML form is expected to work out 2 * 512 = 1024 from the clusters.
  sub.clusters = 2;
  sub.digests = {};
  EntryRecord inner = File(1, "SUB\\LONGFI~1.TXT", "Sub Folder\\Long File Name.txt", 5000);
  inner.long_name = "Long File Name.txt";
  inner.digests.md5 = "0123456789abcdef0123456789abcdef";
  // Deleting a FAT entry overwrites the first byte of its name, hence the '_' in its place.
  EntryRecord gone = File(1, "_EL.TXT", "_EL.TXT", 6);
  gone.deleted = true;
  gone.digests = {};
  EntryRecord bad = File(2, "BAD.DAT", "BAD.DAT", 1024);
  bad.digests = {};
  bad.unreadable = "sector 40 fails its data CRC";
  bad.unreadable_sectors = {40, 41};
  bad.chain_matches = false;
  bad.chain_problem = "its chain ends after 1 cluster";
  // A disk left out has no entries, so CSV shows nothing of it, while the other two forms still
  // give it a disk record.
  DiskRecord left = Disk(3, "left.img", "");
  left.left_out = true;
  left.left_out_reason = "a copy of disk 1";
  std::vector<std::pair<DiskRecord, std::vector<EntryRecord>>> disks = {
      {first, {label, sub, inner, gone}}, {second, {bad}}, {left, {}}};

  {
    std::string path = dir / "all.csv";
    WriteAll(kForms[0], path, TheRun(), disks);
    std::vector<ReadRecord> rows = Entries(ReadBack("csv", path));
    // Four entries of disk 1 and one of disk 2.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0]["kind"], Hex("volume label"));
    EXPECT_EQ(rows[1]["kind"], Hex("directory"));
    // CSV holds nothing but text, so numbers come back as hex here, where the JSON reader gives a
    // bare 1.
    EXPECT_EQ(rows[2]["disk"], Hex("1"));
    EXPECT_EQ(rows[2]["image"], Hex("one.img"));
    EXPECT_EQ(rows[2]["volume_label"], Hex("FIRST"));
    EXPECT_EQ(rows[2]["long_name"], Hex("Long File Name.txt"));
    EXPECT_EQ(rows[2]["size"], Hex("5000"));
    EXPECT_EQ(rows[2]["modified"], Hex("1994-03-07T12:30:02"));
    EXPECT_EQ(rows[2]["accessed"], Hex("1994-03-08"));
    EXPECT_EQ(rows[2]["md5"], Hex("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(rows[2]["sha1"], Hex("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    EXPECT_EQ(rows[3]["deleted"], Hex("1"));
    EXPECT_EQ(rows[3]["md5"], "");
    EXPECT_EQ(rows[4]["disk"], Hex("2"));
    EXPECT_EQ(rows[4]["image"], Hex("set.zip"));
    EXPECT_EQ(rows[4]["within"], Hex("disks/two.imd"));
    EXPECT_EQ(rows[4]["volume_label"], Hex("SECOND"));
    EXPECT_EQ(rows[4]["chain_matches"], Hex("0"));
    EXPECT_EQ(rows[4]["unreadable_sectors"], Hex("40 41"));
    EXPECT_EQ(rows[4]["unreadable"], Hex("sector 40 fails its data CRC"));
  }
  {
    std::string path = dir / "all.jsonl";
    WriteAll(kForms[1], path, TheRun(), disks);
    std::vector<ReadRecord> lines = ReadBack("jsonl", path);
    std::vector<std::string> kinds;
    for (const ReadRecord& line : lines) kinds.push_back(line.kind);
    // Each disk comes just before its own entries, which is what ties them together in reading
    // order: 1 run, 3 disks and 5 entries make 9 lines.
    EXPECT_EQ(kinds, (std::vector<std::string>{"run", "disk", "entry", "entry", "entry", "entry",
                                               "disk", "entry", "disk"}));
    EXPECT_EQ(lines[0]["hashes"], R"(["md5","sha1"])");
    EXPECT_EQ(lines[1]["number"], "1");
    // The serial 0x1234ABCD is written as two halves of four uppercase digits.
    EXPECT_EQ(lines[1]["serial"], Hex("1234-ABCD"));
    EXPECT_EQ(lines[1]["fat_type"], Hex("FAT12"));
    EXPECT_EQ(lines[4]["long_name"], Hex("Long File Name.txt"));
    EXPECT_EQ(lines[4]["digests.md5"], Hex("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(lines[5]["deleted"], "true");
    // A digest not taken has no key at all, whereas an empty label or long name is written as
    // null.
    EXPECT_EQ(lines[5]["digests.md5"], "<none>");
    EXPECT_EQ(lines[6]["within"], R"(["disks/two.imd"])");
    EXPECT_EQ(lines[6]["forms"], R"(["zip","ImageDisk"])");
    EXPECT_EQ(lines[6]["root_unreadable"], Hex("sector 19 fails its data CRC"));
    EXPECT_EQ(lines[1]["root_unreadable"], "null");
    EXPECT_EQ(lines[7]["unreadable_sectors"], "[40,41]");
    EXPECT_EQ(lines[7]["chain_problem"], Hex("its chain ends after 1 cluster"));
    EXPECT_EQ(lines[7]["long_name"], "null");
    EXPECT_EQ(lines[8]["left_out"], "true");
    EXPECT_EQ(lines[8]["root_label"], "null");
  }
  {
    std::string path = dir / "all.xml";
    WriteAll(kForms[2], path, TheRun(), disks);
    std::vector<ReadRecord> read = ReadBack("xml", path);
    std::vector<std::string> kinds;
    for (const ReadRecord& line : read) kinds.push_back(line.kind);
    EXPECT_EQ(kinds, (std::vector<std::string>{"run", "disk", "entry", "entry", "entry", "entry",
                                               "disk", "entry", "disk"}));
    EXPECT_EQ(read[0]["program"], Hex("vellimore"));
    EXPECT_EQ(read[0]["command_line"], Hex("vellimore --details out.xml 'a disk.img'"));
    EXPECT_EQ(read[1]["ftype_str"], Hex("fat12"));
    EXPECT_EQ(read[1]["block_count"], Hex("2880"));
    // The label is padded to the 11 characters of a FAT label and followed by one space: 5 letters
    // and 7 spaces before the bracket.
    EXPECT_EQ(read[2]["filename"], Hex("FIRST       (Volume Label Entry)"));
    EXPECT_EQ(read[3]["filename"], Hex("Sub Folder"));
    EXPECT_EQ(read[3]["name_type"], Hex("d"));
    EXPECT_EQ(read[3]["filesize"], Hex("1024"));  // its two clusters
    EXPECT_EQ(read[4]["filename"], Hex("Sub Folder/Long File Name.txt"));
    EXPECT_EQ(read[4]["name_type"], Hex("r"));
    EXPECT_EQ(read[4]["filesize"], Hex("5000"));
    EXPECT_EQ(read[4]["alloc"], Hex("1"));
    EXPECT_EQ(read[4]["mtime"], Hex("1994-03-07T12:30:02"));
    EXPECT_EQ(read[4]["crtime"], Hex("1994-03-06T08:01:10"));
    // The record has only the date; the form completes it with midnight.
    EXPECT_EQ(read[4]["atime"], Hex("1994-03-08T00:00:00"));
    EXPECT_EQ(read[4]["hashdigest.md5"], Hex("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(read[5]["unalloc"], Hex("1"));
    // A live entry carries alloc and a deleted one unalloc, never both.
    EXPECT_EQ(read[5]["alloc"], "<none>");
    EXPECT_EQ(read[5]["hashdigest.md5"], "<none>");
    // The image and the path within it are joined into one name.
    EXPECT_EQ(read[6]["image"], Hex("set.zip/disks/two.imd"));
    // The same element serves three cases: a root that cannot be read, a file that cannot be read,
    // and a disk left out, which has "left out: " before its reason.
    EXPECT_EQ(read[6]["error"], Hex("sector 19 fails its data CRC"));
    EXPECT_EQ(read[7]["error"], Hex("sector 40 fails its data CRC"));
    EXPECT_EQ(read[8]["error"], Hex("left out: a copy of disk 1"));
  }
}

// The DFXML form's elements come in the order the witness writes its own.
TEST(TextForms, DfxmlElementsComeInTheWitnessOrder) {
  support::TempDir dir;
  support::MakeImage(dir / "w.img", "-F 12 1440",
                     {"mcopy IMG /etc/hostname ::KEPT.TXT", "mcopy IMG /etc/hostname ::GONE.TXT",
                      "mdel IMG ::GONE.TXT"});
  support::Shell("cd " + dir.path() + " && TZ=UTC fiwalk -X witness.xml w.img");
  EntryRecord kept = File(1, "KEPT.TXT", "KEPT.TXT", 6);
  EntryRecord gone = File(1, "_ONE.TXT", "_ONE.TXT", 6);
  gone.deleted = true;
  // A directory is added so that the order is checked for all three kinds of entry: live, deleted
  // and folder.
  EntryRecord sub = File(1, "SUB", "SUB", 0);
  sub.kind = EntryKind::kDirectory;
  WriteAll(kForms[2], dir / "ours.xml", TheRun(), {{Disk(1, "w.img", ""), {kept, gone, sub}}});
  support::RunResult run =
      support::Run("/usr/bin/python3",
                   {READ_BACK_SCRIPT, "order", dir / "ours.xml", dir / "witness.xml"}, "", ".");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "in order\n");
}

// Disks numbered from 1, each with 20 entries of nearly equal length, so that each takes up about
// the same room in a file.
std::vector<std::pair<DiskRecord, std::vector<EntryRecord>>> ManyDisks(int count) {
  std::vector<std::pair<DiskRecord, std::vector<EntryRecord>>> disks;
  for (int n = 1; n <= count; ++n) {
    std::vector<EntryRecord> entries;
    for (int e = 0; e < 20; ++e) {
      entries.push_back(File(n, "F" + std::to_string(e) + ".DAT",
                             "File number " + std::to_string(e) + ".dat", 100));
    }
    disks.push_back({Disk(n, "disk" + std::to_string(n) + ".img", "D"), entries});
  }
  return disks;
}

// The length of the file after Begin() and after each disk.
std::vector<off_t> Boundaries(
    const Form& form, const std::string& path,
    const std::vector<std::pair<DiskRecord, std::vector<EntryRecord>>>& disks) {
  // Index 0 is the length after Begin() and index n the length after disk n. The lengths are read
  // by path while the writer is still open, so they hold only if each call has passed its bytes to
  // the system before it returns.
  std::vector<off_t> ends;
  std::unique_ptr<Writer> writer = form.make(path);
  struct stat st;
  EXPECT_EQ(writer->Begin(TheRun()), 0);
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  ends.push_back(st.st_size);
  for (const auto& [disk, entries] : disks) {
    EXPECT_EQ(writer->Disk(disk, entries), 0);
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    ends.push_back(st.st_size);
  }
  return ends;
}

// Runs `action` in a child process and gives its exit status, or 128 plus
// the signal that ended it.
int InChild(const std::function<int()>& action) {
  // A file size limit and SIGKILL strike a whole process, so they are kept to a child. It leaves
  // by _exit, which neither runs the exit handlers nor flushes the output buffers copied from the
  // parent. Only the low 8 bits of the action's result reach the parent.
  pid_t child = ::fork();
  if (child == 0) _exit(action());
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A file that can take no more (a file size limit) ends after the last
// disk that went in whole, and the writer says the disk is full from then
// on; a run killed between disks leaves the disks before.
TEST(TextForms, AFileHoldsWholeDisksOnlyWhenFullOrKilled) {
  support::TempDir dir;
  auto disks = ManyDisks(6);
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    std::string whole_path = dir / (std::string("whole.") + form.name);
    // ends[3] closes the third disk and ends[4] the fourth, so their midpoint cuts the fourth in
    // half.
    std::vector<off_t> ends = Boundaries(form, whole_path, disks);
    std::string whole = support::ReadFile(whole_path);
    // A limit that falls inside the fourth disk.
    off_t limit = (ends[3] + ends[4]) / 2;
    std::string full_path = dir / (std::string("full.") + form.name);
    // Going past the limit raises SIGXFSZ, which would end the child; with the signal ignored, the
    // write fails with an error the writer can report. The results 1 and 2 mark a failed start and
    // a wrong answer after the failure.
    int status = InChild([&] {
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit rl = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
      ::setrlimit(RLIMIT_FSIZE, &rl);
      std::unique_ptr<Writer> writer = form.make(full_path);
      if (writer->Begin(TheRun()) != 0) return 1;
      int error = 0;
      for (const auto& [disk, entries] : disks) {
        error = writer->Disk(disk, entries);
        if (error != 0) break;
      }
      // Once it has failed, the writer has to give the same error again, even for a disk that went
      // in before.
      if (writer->Disk(disks[0].first, disks[0].second) != error) return 2;
      // End() must add nothing after a failure: half a disk of room is left, enough for a closing
      // tag, yet the file is expected to stop at the third disk.
      writer->End();
      return error;
    });
    EXPECT_EQ(status, platform::kDiskFull);
    // Byte for byte the first three disks: nothing of the fourth may remain, though about half of
    // it would have fitted.
    EXPECT_EQ(support::ReadFile(full_path), whole.substr(0, static_cast<size_t>(ends[3])));

    std::string killed_path = dir / (std::string("killed.") + form.name);
    // SIGKILL cannot be caught, so neither End() nor a destructor runs, and the file holds only
    // what the two calls of Disk() had already handed to the system.
    status = InChild([&] {
      std::unique_ptr<Writer> writer = form.make(killed_path);
      if (writer->Begin(TheRun()) != 0) return 1;
      for (int i = 0; i < 2; ++i) writer->Disk(disks[i].first, disks[i].second);
      ::raise(SIGKILL);
      return 0;
    });
    EXPECT_EQ(status, 128 + SIGKILL);
    std::string killed = support::ReadFile(killed_path);
    EXPECT_EQ(killed, whole.substr(0, static_cast<size_t>(ends[2])));
    // What it holds reads as two whole disks (the XML once closed).
    if (std::string(form.name) == "xml") support::WriteFile(killed_path, killed + "</dfxml>\n");
    // Two disks of 20 entries. CSV and JSON Lines need no ending, but an XML parser refuses a
    // document whose root element is left open.
    EXPECT_EQ(Entries(ReadBack(form.name, killed_path)).size(), 40u);
  }
}

TEST(TextForms, AFileThatCannotBeMadeOrFilledGivesItsDosError) {
  support::TempDir dir;
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    EXPECT_EQ(form.make(dir / "no/such/folder.out")->Begin(TheRun()), platform::kPathNotFound);
    // /dev/full opens normally and fails each write for lack of space, so Begin() can report this
    // only if it writes its opening text out before it returns.
    EXPECT_EQ(form.make("/dev/full")->Begin(TheRun()), platform::kDiskFull);
    // A disk given before Begin() has to be answered with an error, as no file is open yet.
    std::unique_ptr<Writer> unopened = form.make(dir / "x");
    EXPECT_NE(unopened->Disk(Disk(1, "a.img", ""), {}), 0);
  }
  ::mkdir((dir / "shut").c_str(), 0555);
  // The folder's mode lets nobody write in it, but root passes over such modes, so the attempt is
  // made as an unprivileged user.
  EXPECT_EQ(support::AsNobody(dir.path(),
                              [&] { return kForms[0].make(dir / "shut/x.csv")->Begin(TheRun()); }),
            platform::kAccessDenied);
}

}  // namespace
