// The one choice of a writer by the form of the file's name.
#pragma once

#include <memory>
#include <string>

#include "details/options.h"
#include "details/records.h"

namespace details {

// The form's name as users know it ("SQLite").
const char* FormName(Form form);
// The writer of the form that `path` ends with, writing `path`; none for an
// ending that is no form's.
std::unique_ptr<Writer> MakeWriter(const std::string& path);

}  // namespace details
