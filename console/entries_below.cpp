// The entries that lie below the directories a listing showed, at every
// depth: what a catalogue of one level leaves out.
#include <string>
#include <utility>
#include <vector>

#include "console/listing.h"
#include "platform/drives.h"
#include "platform/files.h"

namespace console {

EntriesBelow CountEntriesBelow(platform::Drives& drives, const std::vector<Text>& directories) {
  EntriesBelow below;
  // The directories still to count, each with its depth below those given.
  std::vector<std::pair<Text, int>> waiting;
  for (const Text& directory : directories) waiting.emplace_back(directory, 0);
  while (!waiting.empty()) {
    // Plain variables, not a structured binding: the lambda below captures
    // them, which clang 14 does not allow of a binding.
    Text directory = std::move(waiting.back().first);
    const int depth = waiting.back().second;
    waiting.pop_back();
    if (directory.back() != '\\' && directory.back() != ':') directory += '\\';
    auto count = [&](const platform::DirEntryView& entry) {
      std::string name = platform::FullName(std::string(entry.name), std::string(entry.extension));
      if (name == "." || name == "..") return;
      ++below.count;
      if (entry.attributes & platform::attribute::kDirectory) {
        waiting.emplace_back(directory + name, depth + 1);
      }
    };
    // A tree past the bounds (one whose links lead back into itself has no
    // end), or a directory that cannot be read: the count is the least
    // there are.
    if (depth > kDeepestCounted) {
      below.complete = false;
      continue;
    }
    if (below.count >= kMostEntriesCounted) {
      below.complete = false;
      break;
    }
    if (drives.Visit(platform::WithEveryName(directory), platform::attribute::kDirectory, count)) {
      below.complete = false;
    }
  }
  return below;
}

}  // namespace console
