// The details catalogue's text forms: CSV (one row an entry), JSON Lines
// (one object a line, a disk then its entries) and DFXML (one volume a disk,
// one fileobject an entry). Each writer creates its file in Begin(), writes
// each disk whole when Disk() is called, and leaves the file holding whole
// disks only: a disk that cannot be written whole is cut off again, and
// every later call gives the same error.
#pragma once

#include <memory>
#include <string>

#include "details/records.h"

namespace details {

std::unique_ptr<Writer> MakeCsvWriter(const std::string& path);
std::unique_ptr<Writer> MakeJsonLinesWriter(const std::string& path);
std::unique_ptr<Writer> MakeDfxmlWriter(const std::string& path);

}  // namespace details
