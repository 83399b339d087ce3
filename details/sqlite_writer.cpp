/*
 * Stores a run, its disks, their catalogue entries and their unreadable sectors as rows of an
 * SQLite database. Begin comes first: it opens the database, creates what the schema lacks, finds
 * or inserts the row of the run and prepares the statements that Disk then reuses. Disk writes one
 * disk and all that hangs on it in a transaction of its own, and End stamps the run as finished.
 * The id in run_ ties the disks to their run, and a run without the stamp can be taken up again.
 * Failures come back as 29, with the text left in why_ by Fail.
 */
#include "details/sqlite_writer.h"

#include <sqlite3.h>

#include <ctime>

namespace details {

// Every statement has IF NOT EXISTS, so the text can run on a database that already holds earlier
// runs. Both views compare the first digest present, in the order sha256, sha1, md5, crc32; rows
// without a digest give NULL, which equals nothing, and so never pair. A pair shows up once from
// each side: a file on disks 1 and 2 gives two rows. The digest indexes repeat the coalesce of the
// views exactly, as SQLite uses an index on an expression only where the query has the same
// expression.
const char* const kSqliteSchema = R"(CREATE TABLE IF NOT EXISTS runs (
  id INTEGER PRIMARY KEY,
  program TEXT NOT NULL,
  started TEXT NOT NULL,
  finished TEXT,
  arguments TEXT NOT NULL,
  hashes TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS disks (
  id INTEGER PRIMARY KEY,
  run INTEGER NOT NULL REFERENCES runs(id),
  number INTEGER NOT NULL,
  image TEXT NOT NULL,
  within TEXT NOT NULL,
  partition INTEGER NOT NULL,
  forms TEXT NOT NULL,
  image_size INTEGER NOT NULL,
  host_folder INTEGER NOT NULL,
  sectors_md5 TEXT, sectors_sha1 TEXT, sectors_sha256 TEXT, sectors_crc32 TEXT,
  root_label TEXT NOT NULL,
  boot_label TEXT NOT NULL,
  serial INTEGER,
  oem_name TEXT NOT NULL,
  fat_type TEXT NOT NULL,
  bytes_per_sector INTEGER NOT NULL,
  sectors INTEGER NOT NULL,
  sectors_per_track INTEGER NOT NULL,
  heads INTEGER NOT NULL,
  bytes_per_cluster INTEGER NOT NULL,
  free_bytes INTEGER NOT NULL,
  catalogue_entries INTEGER NOT NULL,
  all_entries INTEGER NOT NULL,
  blank INTEGER NOT NULL,
  left_out INTEGER NOT NULL,
  left_out_reason TEXT NOT NULL,
  root_unreadable TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS entries (
  id INTEGER PRIMARY KEY,
  disk INTEGER NOT NULL REFERENCES disks(id),
  path TEXT NOT NULL,
  long_path TEXT NOT NULL,
  short_name TEXT NOT NULL,
  long_name TEXT NOT NULL,
  host_name TEXT NOT NULL,
  kind TEXT NOT NULL,
  attributes INTEGER NOT NULL,
  size INTEGER NOT NULL,
  modified TEXT, created TEXT, accessed TEXT,
  first_cluster INTEGER NOT NULL,
  clusters INTEGER NOT NULL,
  chain_matches INTEGER NOT NULL,
  chain_problem TEXT NOT NULL,
  deleted INTEGER NOT NULL,
  md5 TEXT, sha1 TEXT, sha256 TEXT, crc32 TEXT,
  unreadable TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS unreadable_sectors (
  disk INTEGER NOT NULL REFERENCES disks(id),
  sector INTEGER NOT NULL,
  cylinder INTEGER, head INTEGER, number INTEGER,
  reason TEXT NOT NULL,
  PRIMARY KEY (disk, sector)
);
CREATE TABLE IF NOT EXISTS entry_sectors (
  entry INTEGER NOT NULL REFERENCES entries(id),
  disk INTEGER NOT NULL,
  sector INTEGER NOT NULL
);
CREATE VIEW IF NOT EXISTS duplicates AS
  SELECT e.id AS entry, d.number AS disk, e.long_path AS path, e.size AS size,
         o.id AS copy_entry, od.number AS copy_disk, o.long_path AS copy_path
  FROM entries e JOIN disks d ON d.id = e.disk
  JOIN entries o ON coalesce(o.sha256, o.sha1, o.md5, o.crc32) =
                    coalesce(e.sha256, e.sha1, e.md5, e.crc32)
                AND o.size = e.size AND o.disk <> e.disk
  JOIN disks od ON od.id = o.disk
  WHERE e.kind = 'file' AND e.deleted = 0 AND e.size > 0 AND o.kind = 'file' AND o.deleted = 0;
CREATE VIEW IF NOT EXISTS duplicate_disks AS
  SELECT d.number AS disk, d.image AS image, o.number AS copy_disk, o.image AS copy_image
  FROM disks d JOIN disks o
    ON coalesce(o.sectors_sha256, o.sectors_sha1, o.sectors_md5, o.sectors_crc32) =
       coalesce(d.sectors_sha256, d.sectors_sha1, d.sectors_md5, d.sectors_crc32)
   AND o.id <> d.id;
CREATE INDEX IF NOT EXISTS entries_by_disk ON entries(disk);
CREATE INDEX IF NOT EXISTS entries_by_digest
  ON entries(coalesce(sha256, sha1, md5, crc32), size)
  WHERE coalesce(sha256, sha1, md5, crc32) IS NOT NULL;
CREATE INDEX IF NOT EXISTS disks_by_digest
  ON disks(coalesce(sectors_sha256, sectors_sha1, sectors_md5, sectors_crc32))
  WHERE coalesce(sectors_sha256, sectors_sha1, sectors_md5, sectors_crc32) IS NOT NULL;
)";

namespace {

// Gives the present time in UTC as twenty characters ending in Z, which with the closing zero fit
// the 32 bytes. Texts of this form sort in order of time.
std::string NowUtc() {
  time_t now = std::time(nullptr);
  struct tm parts;
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// The parts between `sep`.
std::string Joined(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  // The separator goes before each part but the first: "a" and "b" with "," give "a,b", and no
  // parts give an empty text.
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// The text stays where it is until the statement has run.
void BindText(sqlite3_stmt* s, int i, const std::string& text) {
  // SQLITE_STATIC makes SQLite keep the pointer without copying, so callers must pass a string
  // that outlives the step, not a temporary. An empty string is bound as an empty text, not as
  // NULL, which the NOT NULL columns rely on.
  sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}
// An absent value becomes NULL, which the coalesce in the views and indexes skips. The optional
// itself must live until the step, as BindText keeps a pointer into it.
void BindOptional(sqlite3_stmt* s, int i, const std::optional<std::string>& text) {
  if (text) {
    BindText(s, i, *text);
  } else {
    sqlite3_bind_null(s, i);
  }
}
// For columns that may be NULL, where an empty text means that there is no value, such as the
// times of an entry.
void BindEmptyAsNull(sqlite3_stmt* s, int i, const std::string& text) {
  if (text.empty()) {
    sqlite3_bind_null(s, i);
  } else {
    BindText(s, i, text);
  }
}
void BindInt(sqlite3_stmt* s, int i, int64_t v) {
  sqlite3_bind_int64(s, i, v);
}
// A negative number stands for an unknown place and becomes NULL; 0 is kept as a real value.
void BindPlace(sqlite3_stmt* s, int i, int v) {
  if (v < 0) {
    sqlite3_bind_null(s, i);
  } else {
    sqlite3_bind_int(s, i, v);
  }
}

// The views select on the text 'file', so these names are part of the database's format. They are
// literals, so they can be bound without a copy.
const char* KindName(EntryKind kind) {
  switch (kind) {
    case EntryKind::kFile:
      return "file";
    case EntryKind::kDirectory:
      return "directory";
    case EntryKind::kVolumeLabel:
      return "label";
  }
  return "";
}

}  // namespace

// Keeps the path and no more; the database is opened in Begin.
SqliteWriter::SqliteWriter(std::string path) : path_(std::move(path)) {}

SqliteWriter::~SqliteWriter() {
  // The statements go before the connection, since sqlite3_close refuses to close while one is
  // left. Finalizing a null pointer does nothing, so this also serves when Begin stopped half way.
  for (sqlite3_stmt* s : {disk_, entry_, sector_, entry_sector_, begin_, commit_})
    sqlite3_finalize(s);
  if (db_ != nullptr) sqlite3_close(db_);
}

int SqliteWriter::Fail(const std::string& what) {
  // There is no handle here only if sqlite3_open_v2 could not allocate one, hence the fixed text
  // in its place.
  why_ = "'" + path_ + "': " + what + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
  return 29;  // write fault
}

// Runs all the statements in the text in turn and stops at the first that fails.
int SqliteWriter::Exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : Fail("cannot write");
}

// Compiles one statement, or returns null for the caller to report through Fail. The caller owns
// the result and has to finalize it.
sqlite3_stmt* SqliteWriter::Prepare(const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) return nullptr;
  return s;
}

// Reads resuming_, continue_run_ and kept_, so these must be set before the call. A positive
// continue_run_ names the run to go on with; 0 while resuming has it looked up here.
int SqliteWriter::Begin(const RunRecord& run) {
  // One thread writes it: no mutexes.
  if (sqlite3_open_v2(path_.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // A failed open usually still leaves a handle in db_, which gives Fail its message and which
    // the destructor closes.
    return Fail("cannot be opened");
  }
  // A lock held by another program is waited for up to five seconds before a call fails.
  sqlite3_busy_timeout(db_, 5000);
  // A write-ahead log, handed to the system at each commit and never
  // synced (as CAT.CAT is not): each disk committed outlives the program
  // killed (not the machine stopped), at no wait for the disk. Its pages
  // are copied into the database every 16 MiB of log. The run holds the
  // database alone, keeping the log's index in its own memory, so that a
  // commit takes no lock: another program reads it once the run has ended
  // (or was killed).
  if (sqlite3_exec(
          db_,
          "PRAGMA synchronous=OFF; PRAGMA journal_mode=WAL; PRAGMA locking_mode=EXCLUSIVE; "
          "PRAGMA wal_autocheckpoint=4096;",
          nullptr, nullptr, nullptr) != SQLITE_OK) {
    // SQLite reads the file only when first needed, so a file that is no database passes the open
    // and is found out here.
    return Fail("is not a database that can be written");
  }
  // The tables must exist before the statements below are prepared, as preparing checks their
  // names and columns.
  if (int e = Exec(kSqliteSchema)) return e;
  // A resumed run's row holds the arguments of the run begun, which had no
  // --resume.
  std::vector<std::string> begun;
  for (const std::string& a : run.arguments) {
    if (!resuming_ || a != "--resume") begun.push_back(a);
  }
  std::string arguments = Joined(begun, " "), hashes = Joined(run.hashes, ",");
  // Only the newest run is a candidate, and only if it is unfinished and has the same joined
  // arguments. Otherwise no row comes back, continue_run_ stays 0 and a new run is inserted below.
  if (resuming_ && continue_run_ == 0) {
    sqlite3_stmt* s = Prepare(
        "SELECT id FROM runs WHERE id = (SELECT max(id) FROM runs) AND finished IS NULL AND "
        "arguments = ?1");
    if (s == nullptr) return Fail("cannot be read");
    BindText(s, 1, arguments);
    if (sqlite3_step(s) == SQLITE_ROW)
      continue_run_ = static_cast<long>(sqlite3_column_int64(s, 0));
    sqlite3_finalize(s);
  }
  if (continue_run_ > 0) {
    run_ = continue_run_;
    if (int e = CutBack()) return e;
  } else {
    // The column finished is left out and so is NULL, which marks the run as open until End.
    sqlite3_stmt* s =
        Prepare("INSERT INTO runs (program, started, arguments, hashes) VALUES (?1, ?2, ?3, ?4)");
    if (s == nullptr) return Fail("cannot write");
    BindText(s, 1, run.program);
    BindText(s, 2, run.started);
    BindText(s, 3, arguments);
    BindText(s, 4, hashes);
    int rc = sqlite3_step(s);
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) return Fail("cannot write");
    run_ = static_cast<long>(sqlite3_last_insert_rowid(db_));
  }
  // The parameter numbers follow the order of the columns, and Disk binds by these numbers: a
  // column added here shifts those after it there too.
  disk_ = Prepare(
      "INSERT INTO disks (run, number, image, within, partition, forms, image_size, host_folder, "
      "sectors_md5, sectors_sha1, sectors_sha256, sectors_crc32, root_label, boot_label, serial, "
      "oem_name, fat_type, bytes_per_sector, sectors, sectors_per_track, heads, "
      "bytes_per_cluster, free_bytes, catalogue_entries, all_entries, blank, left_out, "
      "left_out_reason, root_unreadable) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
      "?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29)");
  entry_ = Prepare(
      "INSERT INTO entries (disk, path, long_path, short_name, long_name, host_name, kind, "
      "attributes, size, modified, created, accessed, first_cluster, clusters, chain_matches, "
      "chain_problem, deleted, md5, sha1, sha256, crc32, unreadable) VALUES (?1, ?2, ?3, ?4, ?5, "
      "?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22)");
  // A sector listed twice for a disk meets the primary key; OR IGNORE keeps the first row and lets
  // the step succeed.
  sector_ = Prepare(
      "INSERT OR IGNORE INTO unreadable_sectors (disk, sector, cylinder, head, number, reason) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  entry_sector_ = Prepare("INSERT INTO entry_sectors (entry, disk, sector) VALUES (?1, ?2, ?3)");
  begin_ = Prepare("BEGIN");
  commit_ = Prepare("COMMIT");
  // Whichever of them were prepared are finalized by the destructor.
  if (!disk_ || !entry_ || !sector_ || !entry_sector_ || !begin_ || !commit_) {
    return Fail("cannot write");
  }
  return 0;
}

// Deletes the rows of the run's disks after its first kept_ (the rows of a
// run's disks follow one another), in one transaction.
int SqliteWriter::CutBack() {
  // OFFSET skips the disks to keep. With ids 10 to 14 and kept_ at 3 this finds 13, so 13 and 14
  // are deleted; with five or more kept there is no row and nothing to delete.
  sqlite3_stmt* s = Prepare("SELECT id FROM disks WHERE run = ?1 ORDER BY id LIMIT 1 OFFSET ?2");
  if (s == nullptr) return Fail("cannot be read");
  BindInt(s, 1, run_);
  BindInt(s, 2, static_cast<int64_t>(kept_));
  int rc = sqlite3_step(s);
  // 0 can stand for no row, since the ids SQLite hands out here start at 1.
  int64_t first = rc == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
  sqlite3_finalize(s);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Fail("cannot be read");
  if (first == 0) return 0;
  const std::string past = "(SELECT id FROM disks WHERE run = " + std::to_string(run_) +
                           " AND id >= " + std::to_string(first) + ")";
  // The disks go last, because the subquery that picks the rows of the other tables reads them.
  const std::string sql = "BEGIN; DELETE FROM entry_sectors WHERE disk IN " + past +
                          "; DELETE FROM unreadable_sectors WHERE disk IN " + past +
                          "; DELETE FROM entries WHERE disk IN " + past +
                          "; DELETE FROM disks WHERE id IN " + past + "; COMMIT;";
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    // Execution stops at the failing statement, before the COMMIT, so the transaction has to be
    // closed here.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return Fail("cannot be cut back to the disks of the journal");
  }
  return 0;
}

// Writes the disk whole or not at all: any failed step after BEGIN rolls everything back. Needs a
// Begin that succeeded.
int SqliteWriter::Disk(const DiskRecord& d, const std::vector<EntryRecord>& entries) {
  if (db_ == nullptr) return 29;
  sqlite3_reset(begin_);
  if (sqlite3_step(begin_) != SQLITE_DONE) return Fail("cannot write a disk");
  auto fail = [this] {
    sqlite3_reset(commit_);
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return Fail("cannot write a disk");
  };
  sqlite3_stmt* s = disk_;
  // A statement that has been stepped must be reset before it takes new values. The old bindings
  // survive a reset and may point to text long gone, so every parameter is bound again before the
  // step.
  sqlite3_reset(s);
  BindInt(s, 1, run_);
  BindInt(s, 2, d.number);
  BindText(s, 3, d.image);
  // Named variables, not temporaries, as the bound text must last until the step.
  std::string within = Joined(d.within, "\n"), forms = Joined(d.forms, ",");
  BindText(s, 4, within);
  BindInt(s, 5, d.partition);
  BindText(s, 6, forms);
  BindInt(s, 7, static_cast<int64_t>(d.image_size));
  BindInt(s, 8, d.host_folder);
  BindOptional(s, 9, d.sectors.md5);
  BindOptional(s, 10, d.sectors.sha1);
  BindOptional(s, 11, d.sectors.sha256);
  BindOptional(s, 12, d.sectors.crc32);
  BindText(s, 13, d.root_label);
  BindText(s, 14, d.boot_label);
  // A serial of 0 is stored as 0; only a missing one becomes NULL.
  if (d.serial) {
    BindInt(s, 15, *d.serial);
  } else {
    sqlite3_bind_null(s, 15);
  }
  BindText(s, 16, d.oem_name);
  BindText(s, 17, d.fat_type);
  BindInt(s, 18, d.bytes_per_sector);
  BindInt(s, 19, static_cast<int64_t>(d.sectors_count));
  BindInt(s, 20, d.sectors_per_track);
  BindInt(s, 21, d.heads);
  BindInt(s, 22, d.bytes_per_cluster);
  BindInt(s, 23, static_cast<int64_t>(d.free_bytes));
  BindInt(s, 24, d.catalogue_entries);
  BindInt(s, 25, d.all_entries);
  BindInt(s, 26, d.blank);
  BindInt(s, 27, d.left_out);
  BindText(s, 28, d.left_out_reason);
  BindText(s, 29, d.root_unreadable);
  if (sqlite3_step(s) != SQLITE_DONE) return fail();
  // Taken at once, because the inserts that follow change the last row id.
  int64_t disk_id = sqlite3_last_insert_rowid(db_);
  for (const SectorFault& f : d.unreadable) {
    s = sector_;
    sqlite3_reset(s);
    BindInt(s, 1, disk_id);
    BindInt(s, 2, static_cast<int64_t>(f.index));
    BindPlace(s, 3, f.cylinder);
    BindPlace(s, 4, f.head);
    BindPlace(s, 5, f.sector);
    BindText(s, 6, f.reason);
    if (sqlite3_step(s) != SQLITE_DONE) return fail();
  }
  for (const EntryRecord& e : entries) {
    s = entry_;
    sqlite3_reset(s);
    BindInt(s, 1, disk_id);
    BindText(s, 2, e.path);
    BindText(s, 3, e.long_path);
    BindText(s, 4, e.short_name);
    BindText(s, 5, e.long_name);
    BindText(s, 6, e.host_name);
    sqlite3_bind_text(s, 7, KindName(e.kind), -1, SQLITE_STATIC);
    BindInt(s, 8, e.attributes);
    BindInt(s, 9, static_cast<int64_t>(e.size));
    BindEmptyAsNull(s, 10, e.modified);
    BindEmptyAsNull(s, 11, e.created);
    BindEmptyAsNull(s, 12, e.accessed);
    BindInt(s, 13, e.first_cluster);
    BindInt(s, 14, static_cast<int64_t>(e.clusters));
    BindInt(s, 15, e.chain_matches);
    BindText(s, 16, e.chain_problem);
    BindInt(s, 17, e.deleted);
    BindOptional(s, 18, e.digests.md5);
    BindOptional(s, 19, e.digests.sha1);
    BindOptional(s, 20, e.digests.sha256);
    BindOptional(s, 21, e.digests.crc32);
    BindText(s, 22, e.unreadable);
    if (sqlite3_step(s) != SQLITE_DONE) return fail();
    // Read before the loop below, whose inserts into entry_sectors replace it with row ids of
    // their own.
    int64_t entry_id = sqlite3_last_insert_rowid(db_);
    for (uint64_t sector : e.unreadable_sectors) {
      s = entry_sector_;
      sqlite3_reset(s);
      BindInt(s, 1, entry_id);
      BindInt(s, 2, disk_id);
      BindInt(s, 3, static_cast<int64_t>(sector));
      if (sqlite3_step(s) != SQLITE_DONE) return fail();
    }
  }
  sqlite3_reset(commit_);
  // A COMMIT that fails can leave the transaction open, so this path rolls back too.
  if (sqlite3_step(commit_) != SQLITE_DONE) return fail();
  sqlite3_reset(commit_);
  return 0;
}

// Without a database there is no run to finish, which counts as success. Once the time is set,
// Begin no longer picks this run by its arguments.
int SqliteWriter::End() {
  if (db_ == nullptr) return 0;
  sqlite3_stmt* s = Prepare("UPDATE runs SET finished = ?1 WHERE id = ?2");
  if (s == nullptr) return Fail("cannot write");
  std::string now = NowUtc();
  BindText(s, 1, now);
  BindInt(s, 2, run_);
  int rc = sqlite3_step(s);
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) return Fail("cannot write");
  return 0;
}

}  // namespace details
