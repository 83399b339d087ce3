// The words of the status line and the window title: which disk is in
// drive B:, and its place among the disks given.
#pragma once

#include <string>

#include "platform/drives.h"
#include "platform/files.h"
#include "platform/status_line.h"

namespace console {

// "B: box/disk7.img (7 of 20)", "B: empty, all 20 disks given are
// catalogued", "B: no disk given"; the same with what Ctrl+C does while it
// waits; and the title, after the program's name. Each line fits 80
// columns: a long name loses its start.
platform::RunStatus DriveStatus(const std::string& program, const platform::Drives& drives);

}  // namespace console
