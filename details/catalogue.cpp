/*
 * Keeps the details of a run's disks in files and, when asked, draws a report from them. Begin
 * opens a writer for each file and starts one thread; DiskDone and DiskLeftOut then put records
 * into a bounded queue, and Write passes each record to every form that still works. mutex_ guards
 * the queue, its flags and the count of disks handed over, and changed_ wakes whoever waits on
 * them. End joins the thread before it closes the writers, draws the report and builds the
 * summary. ResumeFrom has to come before Begin, which uses what it stored.
 */
#include "details/catalogue.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <new>

#include "details/collector.h"
#include "details/report.h"
#include "details/sqlite_writer.h"
#include "details/writers.h"
#include "platform/drives.h"

namespace details {
namespace {

// The sets of disks that hold the same sectors the summary names, and the
// disks it names of each.
constexpr size_t kDiskSetsNamed = 20;
constexpr size_t kDisksNamed = 10;

std::string NowUtc() {
  time_t now = std::time(nullptr);
  struct tm parts;
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace

// An empty list of hashes means the defaults, and so does a list for which ParseHashes gives no
// set.
Catalogue::Catalogue(Request request) : request_(std::move(request)) {
  std::optional<HashSet> hashes =
      request_.hashes.empty() ? DefaultHashes() : ParseHashes(request_.hashes);
  hashes_ = hashes.value_or(DefaultHashes());
}

// The order matters: the thread is joined before the forms it uses go, and the writers are
// destroyed before the temporary database and its side files are unlinked.
Catalogue::~Catalogue() {
  Stop();
  forms_.clear();
  if (report_database_temporary_) {
    for (const char* end : {"", "-wal", "-shm", "-journal"}) {
      ::unlink((report_database_ + end).c_str());
    }
  }
}

// Does nothing when no thread runs, so End and the destructor may both call it. Disks still queued
// are written before the join returns, since Write leaves only on an empty queue.
void Catalogue::Stop() {
  if (!writer_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

void Catalogue::Write() {
  for (;;) {
    Done done;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      done = std::move(queue_.front());
      queue_.pop_front();
      // Set under the same lock as the pop, so that ResumeState cannot see an empty queue while
      // this disk is still being written.
      writing_ = true;
    }
    // The pop made room, which a caller blocked in Hand may be waiting for.
    changed_.notify_all();
    for (Form& form : forms_) {
      // An exception that left the thread's function would end the whole process. Caught here, it
      // costs only this form: its writer is dropped and the other forms go on.
      try {
        if (form.writer && form.writer->Disk(done.disk, done.entries) != 0) {
          Failed(form, "stopped at disk " + done.number);
        }
      } catch (const std::bad_alloc&) {
        form.failure = "details '" + form.path + "' stopped at disk " + done.number +
                       ": there is not enough memory (error 7, out of memory)";
        form.writer.reset();
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      writing_ = false;
    }
    changed_.notify_all();
  }
}

// Takes one run number for each form, in the order of the files: "3 0 5" gives 3, 0 and 5. The
// count of disks goes on from the stored one.
void Catalogue::ResumeFrom(const std::string& runs, uint64_t disks) {
  resuming_ = true;
  handed_ = disks;
  size_t at = 0;
  while (at < runs.size()) {
    size_t end = runs.find(' ', at);
    if (end == std::string::npos) end = runs.size();
    resumed_runs_.push_back(std::strtol(runs.substr(at, end - at).c_str(), nullptr, 10));
    at = end + 1;
  }
}

// Waits until the queue is empty and no disk is half written, so that the count matches what the
// writers have been given. A form without a live SQLite writer gives run 0, which keeps the later
// numbers in their places.
std::vector<std::pair<std::string, std::string>> Catalogue::ResumeState() const {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return queue_.empty() && !writing_; });
  std::string runs;
  for (const Form& form : forms_) {
    auto* db = dynamic_cast<SqliteWriter*>(form.writer.get());
    runs += (runs.empty() ? "" : " ") + std::to_string(db ? db->Run() : 0);
  }
  return {{"runs", runs}, {"disks", std::to_string(handed_)}};
}

std::string Catalogue::Begin(platform::Drives& drives) {
  RunRecord run;
  run.program = request_.program;
  run.started = NowUtc();
  run.arguments = request_.arguments;
  run.hashes = hashes_.Names();
  std::vector<std::pair<dev_t, ino_t>> opened;
  std::vector<std::string> files = request_.files;
  if (!request_.report.empty()) {
    const std::string& page = request_.report;
    // The slash stays in the folder, so "/a.html" gives "/" and "out/a.html" gives "out/"; a bare
    // name gives ".".
    std::string folder =
        page.find('/') == std::string::npos ? "." : page.substr(0, page.rfind('/') + 1);
    if (drives.IsDiskFile(page) || !drives.FolderDiskHolding(folder).empty()) {
      return "report '" + page + "' is, or lies inside, a disk given; write it elsewhere";
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
      return "report '" + page + "' cannot be written: its folder cannot be written in";
    }
    for (const std::string& path : files) {
      if (FormOf(path) == details::Form::kSqlite) {
        report_database_ = path;
        break;
      }
    }
  }
  for (const std::string& path : files) {
    // The disks are only ever read.
    std::string folder =
        path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/') + 1);
    if (drives.IsDiskFile(path) || !drives.FolderDiskHolding(folder).empty()) {
      return "details '" + path + "' is, or lies inside, a disk given; write it elsewhere";
    }
    struct stat st;
    // Device and inode are compared, not the path, so two spellings or links of one file are
    // caught. A new file has no inode until its writer has begun, hence the second stat after
    // Begin.
    if (::stat(path.c_str(), &st) == 0 &&
        std::find(opened.begin(), opened.end(), std::make_pair(st.st_dev, st.st_ino)) !=
            opened.end()) {
      return "details '" + path + "' is given twice";
    }
    Form& form = forms_.emplace_back();
    form.path = path;
    form.writer = MakeWriter(path);
    if (!form.writer) return "'" + path + "': no writer of its form";
    if (resuming_) {
      auto* db = dynamic_cast<SqliteWriter*>(form.writer.get());
      // The command line lets only databases go on with --resume.
      if (db == nullptr) return "details '" + path + "' cannot go on where the run stopped";
      size_t k = forms_.size() - 1;
      db->ContinueRun(k < resumed_runs_.size() ? resumed_runs_[k] : 0, handed_);
    }
    if (form.writer->Begin(run) != 0) {
      std::string why = form.writer->Why();
      return why.empty() ? "'" + path + "' cannot be written" : why;
    }
    if (::stat(path.c_str(), &st) == 0) opened.emplace_back(st.st_dev, st.st_ino);
  }
  // Without a SQLite form of its own, the report is drawn from a database
  // in the temporary folder, removed at the end.
  if (!request_.report.empty() && report_database_.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/vellimore-details-XXXXXX";
    // mkstemp replaces the X's in the name itself and creates the file; the descriptor is not
    // needed, as the writer opens the database by name.
    int fd = ::mkstemp(name.data());
    if (fd < 0) return "report '" + request_.report + "': no temporary database can be made";
    ::close(fd);
    report_database_ = name;
    report_database_temporary_ = true;
    Form& form = forms_.emplace_back();
    form.path = name;
    form.writer = std::make_unique<SqliteWriter>(name);
    if (form.writer->Begin(run) != 0) return form.writer->Why();
  }
  // The writers' thread takes no signal: the run's handlers stay on the
  // thread that reads the keys.
  sigset_t all, before;
  sigfillset(&all);
  // A new thread inherits the mask of the thread that starts it, so the signals are blocked just
  // before the start and the old mask is put back after it.
  pthread_sigmask(SIG_SETMASK, &all, &before);
  writer_ = std::thread([this] { Write(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return "";
}

// Needs a live writer, whose reason is read before it is dropped. The null writer left behind
// makes Write and End pass over this form.
void Catalogue::Failed(Form& form, const std::string& when) {
  std::string why = form.writer->Why();
  form.failure = "details '" + form.path + "' " + when + (why.empty() ? "" : ": " + why);
  form.writer.reset();
}

// The disk is read here, on the caller's thread, and only finished records cross to the writers.
// Write does not touch duplicates_, so adding to it needs no lock.
void Catalogue::DiskDone(platform::Drives& drives, const std::string& number,
                         long catalogue_entries) {
  if (!on()) return;
  platform::Volume* volume = drives.DiskVolume();
  const platform::DiskRef* ref = drives.DiskInDrive();
  if (volume == nullptr || ref == nullptr) return;
  DiskRecord disk;
  disk.number = std::strtol(number.c_str(), nullptr, 10);
  disk.catalogue_entries = catalogue_entries;
  std::vector<EntryRecord> entries;
  CollectDisk(*volume, *ref, hashes_, disk, entries);
  duplicates_.Add(disk, entries);
  Hand(std::move(disk), std::move(entries), number);
}

void Catalogue::DiskLeftOut(const std::string& number, const std::string& image,
                            const std::string& why) {
  if (!on()) return;
  DiskRecord disk;
  disk.number = std::strtol(number.c_str(), nullptr, 10);
  disk.image = image;
  disk.left_out = true;
  disk.left_out_reason = why;
  Hand(std::move(disk), {}, number);
}

// To the writers' thread, once fewer than kQueued disks wait there.
void Catalogue::Hand(DiskRecord disk, std::vector<EntryRecord> entries, const std::string& number) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Blocks the caller while the queue is full, which bounds the memory held when the writers are
  // slower than the reading.
  changed_.wait(lock, [this] { return queue_.size() < kQueued; });
  queue_.push_back({std::move(disk), std::move(entries), number});
  ++handed_;
  lock.unlock();
  changed_.notify_all();
}

void Catalogue::End() {
  if (!on() || ended_) return;
  ended_ = true;
  Stop();
  for (Form& form : forms_) {
    if (form.writer && form.writer->End() != 0) Failed(form, "could not be ended");
    auto* sqlite = dynamic_cast<SqliteWriter*>(form.writer.get());
    // The run number is taken before the writer is dropped. If ending failed, Failed has already
    // dropped it, the cast gives null and report_run_ is not set here.
    if (sqlite != nullptr && form.path == report_database_) report_run_ = sqlite->run();
    // Each database is closed, for the report to read it.
    form.writer.reset();
  }
  summary_.clear();
  for (const Form& form : forms_) {
    // A failure of the temporary database is left to the report's own line, since the user never
    // named that file.
    bool own = !(report_database_temporary_ && form.path == report_database_);
    if (!form.failure.empty() && own) summary_ += "\n" + form.failure;
  }
  DrawReport();
  if (!duplicates_.any_digest()) return;
  uint64_t files = duplicates_.CopiedFiles();
  summary_ += "\n" + std::to_string(files) +
              (files == 1 ? " file is a copy" : " files are copies") + " of a file on another disk";
  std::vector<Duplicates::DiskSet> sets = duplicates_.CopiedDisks(kDisksNamed);
  for (size_t i = 0; i < sets.size() && i < kDiskSetsNamed; ++i) {
    const Duplicates::DiskSet& set = sets[i];
    // A set may hold more disks than it names: with 12 disks and 10 named, the line ends in "and 2
    // more". With all of three named it reads "disks 1, 4 and 7".
    size_t more = set.count - set.numbers.size();
    std::string line = "disks";
    for (size_t k = 0; k < set.numbers.size(); ++k) {
      bool last = k + 1 == set.numbers.size() && more == 0;
      line += (k == 0 ? " " : last ? " and " : ", ") + std::to_string(set.numbers[k]);
    }
    if (more > 0) line += " and " + std::to_string(more) + " more";
    summary_ += "\n" + line + " hold the same sectors";
  }
  if (sets.size() > kDiskSetsNamed) {
    summary_ += "\nand " + std::to_string(sets.size() - kDiskSetsNamed) +
                " more sets of disks that hold the same sectors";
  }
}

void Catalogue::DrawReport() {
  if (request_.report.empty()) return;
  const std::string& page = request_.report;
  std::string failure;
  for (const Form& form : forms_) {
    if (form.path == report_database_) failure = form.failure;
  }
  if (!failure.empty() || report_run_ == 0) {
    summary_ += "\nreport '" + page +
                "' not written: " + (failure.empty() ? "the details could not be kept" : failure);
    return;
  }
  ReportResult result = WriteReport(report_database_, report_run_, page);
  if (!result.why.empty()) {
    summary_ += "\nreport '" + page + "' not written: " + result.why;
  } else {
    summary_ += "\nreport '" + page + "' written: " + std::to_string(result.disks) +
                (result.disks == 1 ? " disk" : " disks");
  }
}

std::string Catalogue::SummaryLines() const {
  return summary_;
}

}  // namespace details
