// The directory listing: the entries of a disk directory in 18-column fields,
// four to a row, then the free space of the drive.
#pragma once

#include <functional>
#include <vector>

#include "console/screen.h"
namespace platform {
class Drives;
}  // namespace platform

namespace console {

// Called when the screen holds a full page of entries (rows 2 to 22) and
// another entry follows; it reads the page back from the screen.
using PageReader = std::function<void()>;

constexpr int kPageRows = 21;
constexpr int kFieldsPerRow = 4;

// Lists `path` on the screen; the paths of the directories listed (but "."
// and "..") go to `directories` when given.
void ListDirectory(Screen& screen, platform::Drives& drives, const Text& path,
                   const PageReader& page_reader = nullptr, Location where = Location::current(),
                   std::vector<Text>* directories = nullptr);

// The entries at every depth below `directories` ("B:\\DOCS\\OLD"), as a
// listing shows them (hidden and system ones left out). The count stops at
// kMostEntriesCounted entries or at a directory that cannot be read, and
// enters no directory more than kDeepestCounted levels down (a DOS path
// holds 64 characters): it is then the least there are.
struct EntriesBelow {
  long count = 0;
  bool complete = true;
};
constexpr long kMostEntriesCounted = 100000;
constexpr int kDeepestCounted = 32;
EntriesBelow CountEntriesBelow(platform::Drives& drives, const std::vector<Text>& directories);

}  // namespace console
