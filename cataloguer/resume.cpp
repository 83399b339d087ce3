// What a batch run keeps in its journal after each disk, and takes back from
// it when --resume goes on after the last whole disk: the first disk
// number, the counts and the numbers the summary names. The files
// themselves the console layer has cut back to that disk's end; the disk
// numbers follow from the places in the collection.
#include <string>

#include "cataloguer/cataloguer.h"

namespace cataloguer {
namespace {

Text Joined(const std::vector<Text>& numbers) {
  Text text;
  for (const Text& number : numbers) text += (text.empty() ? "" : " ") + number;
  return text;
}

std::vector<Text> Split(const Text& text) {
  std::vector<Text> numbers;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == Text::npos) end = text.size();
    numbers.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return numbers;
}

long Number(const console::ResumePoint& at, const char* name) {
  Text value = at.Get(name, "0");
  try {
    return std::stol(value);
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

console::RunState Cataloguer::BatchRunState() const {
  console::RunState state = {
      {"first", std::to_string(BatchFirst)},
      {"disks", std::to_string(DisksCatalogued)},
      {"entries", std::to_string(EntriesCatalogued)},
      {"deeper", std::to_string(DeeperEntries)},
      {"deeper-complete", DeeperCountComplete ? "1" : "0"},
      {"blank", std::to_string(BlankDisks)},
      {"blank-numbers", Joined(BlankNumbers)},
      {"left-out", std::to_string(LeftOutDisks)},
      {"left-out-numbers", Joined(LeftOutNumbers)},
      {"left-out-list", LeftOutListOpen ? "1" : "0"},
      {"first-number", FirstBatchNumber},
      {"last-number", LastBatchNumber},
  };
  // The details catalogue, written up to the disk before this point.
  if (details_.on()) {
    for (auto& [name, value] : details_.ResumeState()) state.emplace_back("details-" + name, value);
  }
  return state;
}

void Cataloguer::ResumeDetails(const console::ResumePoint& at) {
  details_.ResumeFrom(at.Get("details-runs"), static_cast<uint64_t>(Number(at, "details-disks")));
}

void Cataloguer::GoOnFrom(const console::ResumePoint& at) {
  // A journal's first point comes before any disk: the run starts again.
  if (at.disks_done == 0) return;
  BatchFirst = Number(at, "first");
  DisksCatalogued = Number(at, "disks");
  EntriesCatalogued = EntriesBeforeDisk = Number(at, "entries");
  DeeperEntries = Number(at, "deeper");
  DeeperCountComplete = at.Get("deeper-complete") == "1";
  BlankDisks = Number(at, "blank");
  BlankNumbers = Split(at.Get("blank-numbers"));
  LeftOutDisks = Number(at, "left-out");
  LeftOutNumbers = Split(at.Get("left-out-numbers"));
  FirstBatchNumber = at.Get("first-number");
  LastBatchNumber = at.Get("last-number");
  // The list of disks left out goes on where the run left it.
  if (at.Get("left-out-list") == "1") OpenLeftOutList();
  NoteSummary();
}

}  // namespace cataloguer
