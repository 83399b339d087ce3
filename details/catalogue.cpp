#include "details/catalogue.h"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <ctime>
#include <new>

#include "details/collector.h"
#include "details/writers.h"
#include "platform/drives.h"

namespace details {
namespace {

constexpr size_t kDiskSetsNamed = 20;

std::string NowUtc() {
  time_t now = std::time(nullptr);
  struct tm parts;
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace

Catalogue::Catalogue(Request request) : request_(std::move(request)) {
  std::optional<HashSet> hashes =
      request_.hashes.empty() ? DefaultHashes() : ParseHashes(request_.hashes);
  hashes_ = hashes.value_or(DefaultHashes());
}

Catalogue::~Catalogue() {
  Stop();
}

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
    }
    changed_.notify_all();
    for (Form& form : forms_) {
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
  }
}

std::string Catalogue::Begin() {
  RunRecord run;
  run.program = request_.program;
  run.started = NowUtc();
  run.arguments = request_.arguments;
  run.hashes = hashes_.Names();
  for (const std::string& path : request_.files) {
    Form& form = forms_.emplace_back();
    form.path = path;
    form.writer = MakeWriter(path);
    if (!form.writer) return "'" + path + "': no writer of its form";
    if (form.writer->Begin(run) != 0) {
      std::string why = form.writer->Why();
      return why.empty() ? "'" + path + "' cannot be written" : why;
    }
  }
  // The writers' thread takes no signal: the run's handlers stay on the
  // thread that reads the keys.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  writer_ = std::thread([this] { Write(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return "";
}

void Catalogue::Failed(Form& form, const std::string& when) {
  std::string why = form.writer->Why();
  form.failure = "details '" + form.path + "' " + when + (why.empty() ? "" : ": " + why);
  form.writer.reset();
}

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
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return queue_.size() < kQueued; });
  queue_.push_back({std::move(disk), std::move(entries), number});
  lock.unlock();
  changed_.notify_all();
}

void Catalogue::End() {
  if (!on() || ended_) return;
  ended_ = true;
  Stop();
  for (Form& form : forms_) {
    if (form.writer && form.writer->End() != 0) Failed(form, "could not be ended");
  }
  summary_.clear();
  for (const Form& form : forms_) {
    if (!form.failure.empty()) summary_ += "\n" + form.failure;
  }
  if (!duplicates_.any_digest()) return;
  uint64_t files = duplicates_.CopiedFiles();
  summary_ += "\n" + std::to_string(files) +
              (files == 1 ? " file is a copy" : " files are copies") + " of a file on another disk";
  std::vector<std::vector<std::string>> disks = duplicates_.CopiedDisks();
  for (size_t i = 0; i < disks.size() && i < kDiskSetsNamed; ++i) {
    std::string line = "disks";
    for (size_t k = 0; k < disks[i].size(); ++k) {
      line += (k == 0 ? " " : k + 1 == disks[i].size() ? " and " : ", ") + disks[i][k];
    }
    summary_ += "\n" + line + " hold the same sectors";
  }
  if (disks.size() > kDiskSetsNamed) {
    summary_ += "\nand " + std::to_string(disks.size() - kDiskSetsNamed) +
                " more sets of disks that hold the same sectors";
  }
}

std::string Catalogue::SummaryLines() const {
  return summary_;
}

}  // namespace details
