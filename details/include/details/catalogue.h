// The details catalogue of a run: the writers of the forms asked for, fed
// by the cataloguer when a disk is done, and what the run's summary says of
// the copies among the disks and their files.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "details/duplicates.h"
#include "details/options.h"
#include "details/records.h"

namespace platform {
class Drives;
}

namespace details {

struct Request {
  std::vector<std::string> files;  // --details, in their order
  std::string hashes;              // --hash; empty for the default
  std::string program;             // "vellimore 1.2.0"
  std::vector<std::string> arguments;
  // --report: the page drawn at the end from the run's SQLite details (a
  // temporary database where no --details FILE.sqlite was given); empty
  // for none.
  std::string report;
};

class Catalogue {
 public:
  explicit Catalogue(Request request);
  ~Catalogue();
  bool on() const { return !request_.files.empty() || !request_.report.empty(); }
  // Opens each form's file: empty, or why one cannot be written (a disk
  // given, a file inside a folder disk given, one file given twice).
  std::string Begin(platform::Drives& drives);
  // A run resumed from a journal: before Begin(), the point's words of
  // ResumeState(). Each database goes on in the run row it began, holding
  // the disks the point had written and none after.
  void ResumeFrom(const std::string& runs, uint64_t disks);
  // What a journal's point keeps of the forms, once every disk handed is
  // written: the run row of each database ("runs", in the forms' order, 0
  // for a text form) and the disks handed ("disks").
  std::vector<std::pair<std::string, std::string>> ResumeState() const;
  // Reads the disk in drive B: for its records and hands them to each form.
  // `number` is its disk number as the notes show it, `catalogue_entries`
  // its lines in CAT.CAT. The forms write on a thread of their own, a few
  // disks behind at most, while the run goes on with the next disk. A form
  // that fails is written no further; the summary says why.
  void DiskDone(platform::Drives& drives, const std::string& number, long catalogue_entries);
  // A disk a batch run left out whole: its record says why, with no entry.
  void DiskLeftOut(const std::string& number, const std::string& image, const std::string& why);
  // Ends each form, finds the copies for the summary, and draws the report
  // page where one was asked for.
  void End();
  // The lines the run's summary ends with ("" for none), each after a
  // newline.
  std::string SummaryLines() const;

 private:
  struct Form {
    std::string path;
    std::unique_ptr<Writer> writer;
    std::string failure;
  };
  struct Done {
    DiskRecord disk;
    std::vector<EntryRecord> entries;
    std::string number;
  };
  void Failed(Form& form, const std::string& when);
  void Hand(DiskRecord disk, std::vector<EntryRecord> entries, const std::string& number);
  void Write();  // the writers' thread
  void Stop();
  // Draws the report from the run's SQLite form, once the forms are ended.
  void DrawReport();

  // The disks read and not yet written, at most kQueued.
  static constexpr size_t kQueued = 4;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<Done> queue_;
  bool writing_ = false;  // a disk taken from the queue and not yet written
  bool stopping_ = false;
  uint64_t handed_ = 0;
  bool resuming_ = false;
  std::vector<long> resumed_runs_;
  std::thread writer_;

  Request request_;
  HashSet hashes_;
  std::vector<Form> forms_;
  // The SQLite database the report is drawn from, and its run.
  std::string report_database_;
  long report_run_ = 0;
  bool report_database_temporary_ = false;
  Duplicates duplicates_;
  std::string summary_;
  bool ended_ = false;
};

}  // namespace details
