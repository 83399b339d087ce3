// The details catalogue as a SQLite database: tables of runs, disks,
// entries and unreadable sectors (with the entries each lies in), and views
// of the files and disks that are copies of others. A database that exists
// is continued: each run adds its own row and its disks. Each disk goes in
// with one transaction when it is done, so a run killed between disks
// leaves whole disks only.
#pragma once

#include <cstdint>
#include <string>

#include "details/records.h"

struct sqlite3;
struct sqlite3_stmt;

namespace details {

// The schema, as the manual page gives it.
extern const char* const kSqliteSchema;

class SqliteWriter final : public Writer {
 public:
  explicit SqliteWriter(std::string path);
  ~SqliteWriter() override;
  // The hook of a run that resumes an earlier one: its disks go on under
  // the run `run` (an id of the runs table) instead of a run of their own,
  // after the first `kept` disks of that run; Begin() deletes the rows of
  // the disks it wrote after them. A run 0 is one stopped before its
  // journal named its row: the last run of the database, where that one is
  // unfinished and of the same arguments (else a run of its own). Called
  // before Begin().
  void ContinueRun(long run, uint64_t kept) {
    continue_run_ = run;
    kept_ = kept;
    resuming_ = true;
  }
  // The runs row the disks go in, once begun.
  long Run() const { return run_; }
  int Begin(const RunRecord& run) override;
  int Disk(const DiskRecord& disk, const std::vector<EntryRecord>& entries) override;
  int End() override;
  std::string Why() const override { return why_; }
  // The run its disks go under (an id of the runs table), once begun.
  long run() const { return run_; }

 private:
  int Fail(const std::string& what);
  int Exec(const char* sql);
  sqlite3_stmt* Prepare(const char* sql);

  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* disk_ = nullptr;
  sqlite3_stmt* entry_ = nullptr;
  sqlite3_stmt* sector_ = nullptr;
  sqlite3_stmt* entry_sector_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;  // each disk's transaction
  sqlite3_stmt* commit_ = nullptr;
  long run_ = 0;
  int CutBack();
  long continue_run_ = 0;
  uint64_t kept_ = 0;
  bool resuming_ = false;
  std::string why_;
};

}  // namespace details
