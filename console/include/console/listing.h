// The directory listing: the entries of a disk directory in 18-column fields,
// four to a row, then the free space of the drive.
#pragma once

#include <functional>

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

void ListDirectory(Screen& screen, platform::Drives& drives, const Text& path,
                   const PageReader& page_reader = nullptr, Location where = Location::current());

}  // namespace console
