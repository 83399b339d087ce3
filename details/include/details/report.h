// The report page: one self-contained HTML file (its styles, pictures and
// script inside it, no request leaving it) drawn from a details database:
// the collection at a glance, each disk with its entries folded, and a
// sector map of each disk with an unreadable sector. It reads without its
// script, which only filters and folds.
#pragma once

#include <string>

namespace details {

// Whether `path` names a report page: it ends in .html or .htm (case
// ignored).
bool IsReportName(const std::string& path);

// What a report drew, for the run's summary.
struct ReportResult {
  std::string why;  // empty when the page was written
  long disks = 0;
  long run = 0;
};

// Writes the report of the run `run` of the SQLite details database
// `database` (0: its last run) to `page`, through a file beside it that
// takes its name once whole. The database is only read.
ReportResult WriteReport(const std::string& database, long run, const std::string& page);

// The program's words for a page's name it refuses ("--report takes a file
// ending in .html or .htm, not 'x'"), or empty.
std::string ReportRefusal(const std::string& page);

// --details-in: the report of the last run of `database` written to `page`;
// whether it was, and in `words` the line that says so or why not.
bool ReportFromDatabase(const std::string& database, const std::string& page, std::string& words);

}  // namespace details
