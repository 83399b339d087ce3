#include "details/catalogue.h"

#include <cstdlib>
#include <ctime>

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

Catalogue::~Catalogue() = default;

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
  for (Form& form : forms_) {
    if (form.writer && form.writer->Disk(disk, entries) != 0) {
      Failed(form, "stopped at disk " + number);
    }
  }
  duplicates_.Add(disk, entries);
}

void Catalogue::End() {
  if (!on() || ended_) return;
  ended_ = true;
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
