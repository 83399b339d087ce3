/*
 * Draws the HTML page of one run out of a SQLite database. WriteReport opens the database for
 * reading, makes a temporary file and hands both to Report, which first reads the run, its disks,
 * the totals and the copied files into memory and then writes the page through Page's buffer.
 * Entries and sector faults are read while their sections are being written. The order counts: the
 * disks are held by rising id and the copies by rising entry id, and later steps search and walk
 * them on that footing. Failures travel up as words, an empty string meaning success, and the page
 * gets its name only after success.
 */
#include "details/report.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

namespace details {
namespace {

// A map draws one cell a sector up to this many; a larger disk draws the
// cylinders that hold an unreadable sector, up to kMapCylinders of them.
constexpr uint64_t kMapCells = 23040;
constexpr size_t kMapCylinders = 64;
// The bytes gathered before they go to the file.
constexpr size_t kFlushAt = 1 << 20;
// The sets of disks with the same sectors shown unfolded.
constexpr size_t kDiskSetsShown = 12;
// The digits of an entry's digest shown.
constexpr size_t kDigestShown = 16;

// A prepared statement, finalised when it goes.
class Query {
 public:
  // The -1 has SQLite read the text up to its terminating zero. A statement that does not compile
  // leaves the pointer null, which ok() reports; finalising a null statement does nothing, so the
  // destructor needs no test.
  Query(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) s_ = nullptr;
  }
  ~Query() { sqlite3_finalize(s_); }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  bool ok() const { return s_ != nullptr; }
  // Parameters count from 1 (?1), while the columns read by Int, Null and Text count from 0.
  Query& Bind(int i, int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  // True only while there is a row to read. The end of the rows and an error both give false.
  bool Step() { return s_ != nullptr && sqlite3_step(s_) == SQLITE_ROW; }
  // A statement that has been stepped must be reset before it takes a new value, so Reset comes
  // before Bind whenever a statement is used again. The reset leaves the old bindings in place.
  void Reset() { sqlite3_reset(s_); }
  int64_t Int(int i) const { return sqlite3_column_int64(s_, i); }
  bool Null(int i) const { return sqlite3_column_type(s_, i) == SQLITE_NULL; }
  // The text is fetched before its length because fetching may convert the value, and the byte
  // count is then that of the converted text. NULL comes out as an empty string; use Null where
  // the two must be told apart.
  std::string Text(int i) const {
    const unsigned char* t = sqlite3_column_text(s_, i);
    return t ? std::string(reinterpret_cast<const char*>(t),
                           static_cast<size_t>(sqlite3_column_bytes(s_, i)))
             : std::string();
  }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// A comma goes before a digit when the digits from it to the end are a multiple of three. For
// 1234567 that is so at places 1 (six left) and 4 (three left), giving 1,234,567.
std::string Thousands(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string Plural(uint64_t n, const char* one, const char* many) {
  return Thousands(n) + " " + (n == 1 ? one : many);
}

// The page, gathered and written a megabyte at a time.
class Page {
 public:
  // The room past the flush point lets a piece of up to 64 KiB cross it without the buffer being
  // moved to a larger block.
  explicit Page(FILE* file) : file_(file) { buf_.reserve(kFlushAt + 65536); }
  // Takes markup and writes it unchanged, so text that may hold markup characters has to go
  // through Esc. Esc returns the page, and whatever is chained after it is raw again.
  Page& operator<<(std::string_view raw) {
    buf_.append(raw);
    if (buf_.size() >= kFlushAt) Flush();
    return *this;
  }
  Page& operator<<(int64_t n) { return *this << std::string_view(std::to_string(n)); }
  // Text as HTML: the markup's characters as references, bytes that are
  // not UTF-8 and controls as U+FFFD.
  Page& Esc(std::string_view t) {
    // ASCII is handled a byte at a time and longer characters as a unit. Tab and newline are the
    // control characters let through, since the entry lists and maps are laid out as preformatted
    // text.
    for (size_t i = 0; i < t.size();) {
      unsigned char c = static_cast<unsigned char>(t[i]);
      if (c < 0x80) {
        switch (c) {
          case '&':
            buf_ += "&amp;";
            break;
          case '<':
            buf_ += "&lt;";
            break;
          case '>':
            buf_ += "&gt;";
            break;
          case '"':
            buf_ += "&quot;";
            break;
          case '\'':
            buf_ += "&#39;";
            break;
          default:
            if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
              buf_ += "\xEF\xBF\xBD";
            } else {
              buf_ += static_cast<char>(c);
            }
        }
        ++i;
        continue;
      }
      // The lead byte tells the length. Bytes from 0x80 to 0xC1 give 0, as they cannot begin a
      // character: up to 0xBF they only continue one, and 0xC0 and 0xC1 could only spell ASCII in
      // two bytes.
      size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
      // The length is checked against the end of the text first, so a character cut short there is
      // never read past it.
      bool whole = n > 0 && i + n <= t.size();
      for (size_t k = 1; whole && k < n; ++k) {
        whole = (static_cast<unsigned char>(t[i + k]) & 0xC0) == 0x80;
      }
      // After 0xE0 a second byte below 0xA0 would be an overlong spelling of a code under 0x800,
      // and after 0xED one from 0xA0 up would be half of a surrogate pair. UTF-8 permits neither.
      if (whole && n == 3) {
        unsigned char d = static_cast<unsigned char>(t[i + 1]);
        whole = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);
      }
      // The same for four bytes: 0xF0 with a second byte below 0x90 is overlong, and 0xF4 with one
      // from 0x90 up lies past U+10FFFF, the last code point.
      if (whole && n == 4) {
        unsigned char d = static_cast<unsigned char>(t[i + 1]);
        whole = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
      }
      if (whole) {
        buf_.append(t.substr(i, n));
        i += n;
      } else {
        // Only the one byte is passed over, so that what follows can still begin a character: the
        // bytes C3 41 come out as U+FFFD and then "A".
        buf_ += "\xEF\xBF\xBD";
        ++i;
      }
    }
    if (buf_.size() >= kFlushAt) Flush();
    return *this;
  }
  // A short write sets failed_ for good, yet the buffer is emptied all the same, so the callers
  // may go on writing without memory growing and look at failed() now and then. With nothing to
  // write it still reports an earlier failure.
  bool Flush() {
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), file_) != buf_.size()) {
      failed_ = true;
    }
    buf_.clear();
    return !failed_;
  }
  bool failed() const { return failed_; }

 private:
  FILE* file_;
  std::string buf_;
  bool failed_ = false;
};

// A disk's row, held for the whole drawing. The text in within has one step a line and that in
// forms is parted by commas; unreadable is a count of sectors. The two copy fields can be set only
// after all the disks have been read, because a disk's twin may come later.
struct DiskRow {
  int64_t id = 0, number = 0;
  std::string image, within, forms, fat_type, label, left_out_reason, root_unreadable;
  int64_t partition = 0, free_bytes = 0, all_entries = 0, sectors = 0, unreadable = 0;
  int64_t spt = 0, heads = 0;
  bool blank = false, left_out = false, host_folder = false;
  int64_t copy_of = 0;  // the number of another disk with its sectors; 0 for none
  bool copied = false;
};

// The totals and groups of the first section. Each group is a name with its count, in the order
// its query gives; an empty name among the years stands for the files without a modified time.
struct Overview {
  int64_t disks = 0, blank = 0, left_out = 0, damaged = 0, files = 0, bytes = 0, directories = 0,
          copied_files = 0, copied_disks = 0;
  std::vector<std::pair<std::string, int64_t>> years, forms, fat_types;
  std::vector<std::string> disk_sets;  // "disks 3, 7 and 9 hold the same sectors"
};

// The 64-bit FNV-1a of a digest's text and the file's size.
uint64_t DigestKey(std::string_view digest, int64_t size) {
  // The size is mixed in last, as one 64-bit step, so that equal digests of different sizes give
  // different keys. The products wrap at 64 bits, which unsigned arithmetic defines.
  // ReadCopiedFiles compares these keys alone and not the digests' text.
  uint64_t h = 1469598103934665603ull;
  for (char c : digest) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return (h ^ static_cast<uint64_t>(size)) * 1099511628211ull;
}

// A host folder is named as such before its forms are looked at. Commas become arrows:
// "zip,ImageDisk" is shown as "zip › ImageDisk". The query for the forms in ReadOverview words
// them in the same way in SQL, so a change here needs one there for the table and the list to
// agree.
std::string FormsShown(const DiskRow& d) {
  if (d.host_folder) return "folder";
  if (d.forms.empty()) return "(none)";
  std::string out;
  for (char c : d.forms) {
    if (c == ',') {
      out += " \xE2\x80\xBA ";
    } else {
      out += c;
    }
  }
  return out;
}

// Goes into the page's style element as it stands. The widths set by nth-child follow the order of
// the eight cells that Disks writes in the heading and in each disk's line, so a cell added or
// moved there needs its width changed here. The content-visibility rule lets a browser put off
// laying out disks that are out of view.
const char* const kStyle = R"(
:root{--ok:#5a9a4a;--bad:#c62828;--never:#bbb;--ink:#1b1b1b;--line:#ccc}
body{font:14px/1.4 system-ui,sans-serif;color:var(--ink);margin:0 1.5em 2em;max-width:100em}
h1{font-size:1.6em;margin:.6em 0 .2em}h2{margin-top:1.4em;border-bottom:2px solid var(--line)}
table{border-collapse:collapse}th,td{padding:2px 8px;text-align:left;vertical-align:top}
.counts th{font-weight:normal}.counts td,.num{text-align:right;font-variant-numeric:tabular-nums}
.glance{display:flex;flex-wrap:wrap;gap:1em 3em;align-items:flex-start}
.list thead th{border-bottom:1px solid var(--line)}
#disk-list>.disk{content-visibility:auto;contain-intrinsic-size:auto 1.5em;border-top:1px solid #eee}
#disk-list>.dh{font-weight:600;padding-left:1.1em;border-bottom:1px solid var(--line)}
.cells>span{display:inline-block;vertical-align:top;padding:1px 6px;overflow-wrap:anywhere}
.cells>span:nth-child(1){width:3.5em;text-align:right}.cells>span:nth-child(2){width:22em}
.cells>span:nth-child(3){width:9em}.cells>span:nth-child(4){width:9em}
.cells>span:nth-child(5){width:3.5em}.cells>span:nth-child(6){width:6.5em;text-align:right}
.cells>span:nth-child(7){width:18em}.cells>span:nth-child(8){width:7em}
summary.cells{cursor:pointer}.disk>pre,.disk>p{margin:.2em 0 .6em 1.1em}
.dg{font-family:monospace;font-size:.9em}.del{color:#777}.cp{color:#8a4b00}
figure{margin:0}svg.bars rect{fill:#4a7ab8}svg.bars text{font-size:10px;fill:var(--ink)}
.scroll{overflow-x:auto;overflow-y:hidden}
.map{font:12px/1 "DejaVu Sans Mono",monospace;white-space:pre;color:var(--ok);letter-spacing:1px}
.map .c,.map .l{color:var(--ink)}.map b{color:#fff;background:var(--bad);font-weight:normal}
.map i{color:var(--never);font-style:normal}
.e{font-size:.88em;margin:.3em 0 .6em}.e::first-line{font-weight:600}
.tools{position:sticky;top:0;background:#fff;padding:.4em 0;margin:0}
.faults li{margin:.1em 0}
@media print{.tools{display:none}body{margin:0;font-size:10pt}h2{break-after:avoid}
 #disk-list>.disk{break-inside:avoid}.map{print-color-adjust:exact;-webkit-print-color-adjust:exact}}
)";

// The script only filters the disks and folds their entries; the page
// reads without it.
const char* const kScript = R"(
(function(){
var list=document.getElementById('disk-list');if(!list)return;
var rows=list.querySelectorAll('.disk'),keys=null;
var bar=document.createElement('p');bar.className='tools';
bar.innerHTML='<label>Filter the disks: <input type="search" id="filter" size="30"></label> '+
 '<button type="button" id="open-all">Open every disk</button> '+
 '<button type="button" id="close-all">Close every disk</button> <span id="shown"></span>';
list.parentNode.insertBefore(bar,list);
function fold(open){for(var i=0;i<rows.length;i++)rows[i].open=open;}
document.getElementById('open-all').onclick=function(){fold(true);};
document.getElementById('close-all').onclick=function(){fold(false);};
document.getElementById('filter').oninput=function(){
 var q=this.value.toLowerCase(),n=0;
 if(!keys){keys=[];for(var i=0;i<rows.length;i++){var c=rows[i].firstChild.children,t='';
  for(var k=0;k<c.length-1;k++)t+=c[k].textContent+' ';keys.push(t.toLowerCase());}}
 for(var i=0;i<rows.length;i++){var on=keys[i].indexOf(q)>=0;rows[i].hidden=!on;if(on)n++;}
 document.getElementById('shown').textContent=q?n+' of '+rows.length+' disks':'';};
var opened=[];
window.addEventListener('beforeprint',function(){var d=document.querySelectorAll('details:not([open])');
 opened=[];for(var i=0;i<d.length;i++){d[i].open=true;opened.push(d[i]);}});
window.addEventListener('afterprint',function(){for(var i=0;i<opened.length;i++)opened[i].open=false;});
})();
)";

// One drawing of one run. It holds the database handle and a reference to the page, and both must
// outlive it. Draw is meant to be called once, since it appends to the lists of disks and copies
// and moves through the copies without going back.
class Report {
 public:
  Report(sqlite3* db, long run, Page& out) : db_(db), run_(run), out_(out) {}

  std::string Draw() {
    // These four reads come before any markup: the title already needs the number of disks, the
    // totals need the disks, and finding the copies needs the disks' numbers.
    if (std::string why = ReadRun(); !why.empty()) return why;
    if (std::string why = ReadDisks(); !why.empty()) return why;
    if (std::string why = ReadOverview(); !why.empty()) return why;
    if (std::string why = ReadCopiedFiles(); !why.empty()) return why;
    Head();
    Glance();
    if (std::string why = Disks(); !why.empty()) return why;
    if (std::string why = Maps(); !why.empty()) return why;
    // The script stands after the list of disks because it looks that list up as soon as it runs.
    out_ << "</main>\n<script>" << kScript << "</script>\n</body>\n</html>\n";
    return "";
  }
  long disks() const { return static_cast<long>(disks_.size()); }
  long run() const { return run_; }

 private:
  // SQLite keeps the message of the latest call on the connection, so this has to be called
  // straight after the one that failed.
  std::string Broken() { return std::string("it cannot be read: ") + sqlite3_errmsg(db_); }

  std::string ReadRun() {
    // Run 0 asks for the last run, taken as the highest id. An aggregate over an empty table still
    // gives one row, holding NULL, hence the test of Null besides that of Step.
    if (run_ == 0) {
      Query q(db_, "SELECT max(id) FROM runs");
      if (!q.ok()) return "it is not a details database: " + std::string(sqlite3_errmsg(db_));
      if (!q.Step() || q.Null(0)) return "it holds no run";
      run_ = static_cast<long>(q.Int(0));
    }
    // A run that has not ended has no finishing time; it is read as an empty string, and Head then
    // leaves out the words about the end.
    Query q(db_, "SELECT program, started, coalesce(finished, ''), hashes FROM runs WHERE id = ?1");
    if (!q.ok()) return "it is not a details database: " + std::string(sqlite3_errmsg(db_));
    q.Bind(1, run_);
    if (!q.Step()) return "it holds no run " + std::to_string(run_);
    program_ = q.Text(0);
    started_ = q.Text(1);
    finished_ = q.Text(2);
    hashes_ = q.Text(3);
    return "";
  }

  std::string ReadDisks() {
    // The order by id is needed: NumberOf searches the disks by halves, and Disks walks them side
    // by side with the entries. The last column is the strongest sector digest that the run holds,
    // or NULL.
    Query q(db_,
            "SELECT id, number, image, within, partition, forms, fat_type, root_label, boot_label, "
            "free_bytes, all_entries, blank, left_out, left_out_reason, root_unreadable, sectors, "
            "(SELECT count(*) FROM unreadable_sectors u WHERE u.disk = d.id), host_folder, "
            "sectors_per_track, heads, "
            "coalesce(sectors_sha256, sectors_sha1, sectors_md5, sectors_crc32) "
            "FROM disks d WHERE run = ?1 ORDER BY id");
    if (!q.ok()) return Broken();
    q.Bind(1, run_);
    // Keeps places in disks_ and not pointers, because the vector may move its rows as it grows.
    std::map<std::string, std::vector<size_t>> by_sectors;
    while (q.Step()) {
      DiskRow& d = disks_.emplace_back();
      d.id = q.Int(0);
      d.number = q.Int(1);
      d.image = q.Text(2);
      d.within = q.Text(3);
      d.partition = q.Int(4);
      d.forms = q.Text(5);
      d.fat_type = q.Text(6);
      d.label = q.Text(7);
      // The label in the root is shown first, and the one in the boot sector only where the root
      // has none.
      if (d.label.empty()) d.label = q.Text(8);
      d.free_bytes = q.Int(9);
      d.all_entries = q.Int(10);
      d.blank = q.Int(11) != 0;
      d.left_out = q.Int(12) != 0;
      d.left_out_reason = q.Text(13);
      d.root_unreadable = q.Text(14);
      d.sectors = q.Int(15);
      d.unreadable = q.Int(16);
      d.host_folder = q.Int(17) != 0;
      d.spt = q.Int(18);
      d.heads = q.Int(19);
      // A disk without a digest joins no set; otherwise all such disks would pass for copies of
      // one another.
      if (!q.Null(20)) by_sectors[q.Text(20)].push_back(disks_.size() - 1);
    }
    // The sets of disks with one digest of their sectors, in the order of
    // their first disks.
    std::vector<std::vector<size_t>> sets;
    // A set of one disk is no copy. The members are moved out, so the map must not be used after
    // this.
    for (auto& [digest, members] : by_sectors) {
      if (members.size() > 1) sets.push_back(std::move(members));
    }
    // The members of a set are places in rising order and no disk is in two sets, so comparing the
    // lists compares their first disks.
    std::sort(sets.begin(), sets.end());
    for (const std::vector<size_t>& set : sets) {
      std::string line = "disks";
      for (size_t k = 0; k < set.size(); ++k) {
        DiskRow& d = disks_[set[k]];
        d.copied = true;
        // The first disk of a set names the second, and the others name the first. In a set of
        // disks 3, 7 and 9, disk 3 points to 7, and 7 and 9 point to 3.
        d.copy_of = disks_[set[k == 0 ? 1 : 0]].number;
        // The words before each number make "disks 3 and 7" or "disks 3, 7 and 9".
        line += (k == 0 ? " " : k + 1 == set.size() ? " and " : ", ") + std::to_string(d.number);
        ++overview_.copied_disks;
      }
      overview_.disk_sets.push_back(line + " hold the same sectors");
    }
    return "";
  }

  // Runs a query that takes the run as ?1 and gives a name and a count in its first two columns.
  // The rows are added in the query's own order, which the tables on the page then keep.
  std::string Groups(const char* sql, std::vector<std::pair<std::string, int64_t>>& into) {
    Query q(db_, sql);
    if (!q.ok()) return Broken();
    q.Bind(1, run_);
    while (q.Step()) into.emplace_back(q.Text(0), q.Int(1));
    return "";
  }

  std::string ReadOverview() {
    Overview& o = overview_;
    for (const DiskRow& d : disks_) {
      ++o.disks;
      o.blank += d.blank;
      o.left_out += d.left_out;
      // The two conditions add one between them, so a disk with both bad sectors and a bad root
      // counts once.
      o.damaged += d.unreadable > 0 || !d.root_unreadable.empty();
    }
    // A comparison in SQL is 1 or 0, so its sum is a count. Over no rows a sum is NULL, which
    // coalesce turns into 0 for a run without entries. The plus sign before disk keeps that term
    // from being answered through an index, in line with NOT INDEXED: the table is read straight
    // through.
    Query q(
        db_,
        "SELECT coalesce(sum(kind = 'file'), 0), coalesce(sum(CASE WHEN kind = 'file' THEN size "
        "END), 0), coalesce(sum(kind = 'directory'), 0) FROM entries NOT INDEXED "
        "WHERE deleted = 0 AND +disk IN (SELECT id FROM disks WHERE run = ?1)");
    if (!q.ok()) return Broken();
    q.Bind(1, run_);
    if (!q.Step()) return Broken();
    o.files = q.Int(0);
    o.bytes = q.Int(1);
    o.directories = q.Int(2);
    // The year is the first four characters of the stored time. Files without a time form a group
    // with an empty name, which YearChart takes out again.
    if (std::string why =
            Groups("SELECT coalesce(substr(modified, 1, 4), ''), count(*) FROM entries NOT INDEXED "
                   "WHERE kind = "
                   "'file' AND deleted = 0 AND +disk IN (SELECT id FROM disks WHERE run = ?1) "
                   "GROUP BY 1 ORDER BY 1",
                   o.years);
        !why.empty()) {
      return why;
    }
    // The commonest form comes first, and forms with equal counts go by name.
    if (std::string why =
            Groups("SELECT CASE WHEN host_folder THEN 'folder' WHEN forms = '' THEN '(none)' ELSE "
                   "replace(forms, ',', ' \xE2\x80\xBA ') END, count(*) FROM disks WHERE run = ?1 "
                   "GROUP BY 1 ORDER BY 2 DESC, 1",
                   o.forms);
        !why.empty()) {
      return why;
    }
    return Groups(
        "SELECT CASE WHEN fat_type = '' THEN 'none' ELSE fat_type END, count(*) FROM disks "
        "WHERE run = ?1 GROUP BY 1 ORDER BY 1",
        o.fat_types);
  }

  // The files with the digest and size of a file on another disk of the
  // run, each with the number of one such disk.
  // The tables are read in the order they were written (NOT INDEXED): a
  // scan through an index of digests would visit their pages at random.
  std::string ReadCopiedFiles() {
    // Both queries share this text, so that the count is the count of the very rows read after it.
    // Empty files are left out, since they would all be copies of each other, and so are files
    // without a digest.
    const char* const where =
        " FROM entries NOT INDEXED WHERE kind = 'file' AND deleted = 0 AND size > 0 AND "
        "coalesce(sha256, "
        "sha1, md5, crc32) IS NOT NULL AND +disk IN (SELECT id FROM disks WHERE run = ?1)";
    Query n(db_, (std::string("SELECT count(*)") + where).c_str());
    Query q(
        db_,
        (std::string("SELECT id, disk, size, coalesce(sha256, sha1, md5, crc32)") + where).c_str());
    if (!n.ok() || !q.ok()) return Broken();
    n.Bind(1, run_);
    if (!n.Step()) return Broken();
    // Held once: the files, then in their place the copies among them.
    std::vector<Copy>& files = copied_;
    // Room for the exact number is taken at once, because a vector growing by itself would for a
    // time hold an old and a new block of what may be millions of files.
    files.reserve(static_cast<size_t>(n.Int(0)));
    q.Bind(1, run_);
    while (q.Step()) files.push_back({DigestKey(q.Text(3), q.Int(2)), q.Int(0), q.Int(1)});
    // Files with one key come to lie together, and within such a group the disks rise, so that its
    // first and last members have the lowest and highest disk ids.
    std::sort(files.begin(), files.end(), [](const Copy& a, const Copy& b) {
      return a.key != b.key ? a.key < b.key : a.disk < b.disk;
    });
    size_t kept = 0;
    for (size_t at = 0; at < files.size();) {
      size_t end = at;
      while (end < files.size() && files[end].key == files[at].key) ++end;
      int64_t first = files[at].disk, last = files[end - 1].disk;
      // Where the lowest and highest ids are equal, the group lies on one disk and is dropped.
      // With files on disks 2, 2 and 5, both on disk 2 name disk 5, and the one on disk 5 names
      // disk 2.
      if (first != last) {
        for (size_t k = at; k < end; ++k) {
          Copy c = files[k];
          // From here on the field holds a disk's number as shown to the reader, no longer its id
          // in the database.
          c.disk = NumberOf(c.disk == first ? last : first);
          // The copies overwrite the front of the same vector. No more are kept than have been
          // read, so a file not yet looked at is never overwritten.
          files[kept++] = c;
        }
      }
      at = end;
    }
    files.resize(kept);
    // Back in the order of the entries' ids, the order in which EntryLine will ask for them.
    std::sort(files.begin(), files.end(), [](const Copy& a, const Copy& b) { return a.id < b.id; });
    overview_.copied_files = static_cast<int64_t>(kept);
    return "";
  }

  // Searches by halves, relying on the disks being sorted by id. Gives 0 for an id that is not
  // among this run's disks.
  int64_t NumberOf(int64_t disk_id) const {
    auto at = std::lower_bound(disks_.begin(), disks_.end(), disk_id,
                               [](const DiskRow& d, int64_t id) { return d.id < id; });
    return at != disks_.end() && at->id == disk_id ? at->number : 0;
  }

  void Head() {
    // The policy in the head has the browser refuse everything but inline styles, inline scripts
    // and pictures held in the page. A stylesheet, font or script linked from elsewhere would
    // therefore not load unless the policy is changed too.
    out_ << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
            "style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<link rel=\"icon\" href=\"data:,\">\n<title>The collection: "
         << Plural(disks_.size(), "disk", "disks") << "</title>\n<style>" << kStyle
         << "</style>\n</head>\n<body>\n<header>\n<h1>The collection: "
         << Plural(disks_.size(), "disk", "disks") << "</h1>\n<p>Read by ";
    out_.Esc(program_) << ", run " << static_cast<int64_t>(run_) << ", begun ";
    out_.Esc(started_);
    if (!finished_.empty()) out_.Esc(", ended " + finished_);
    out_ << "; digests: ";
    out_.Esc(hashes_.empty() ? "none" : hashes_);
    out_ << ".</p>\n<nav><a href=\"#overview\">At a glance</a> · <a href=\"#disks\">Each disk</a>"
         << " · <a href=\"#maps\">Sector maps</a></nav>\n</header>\n<main>\n";
  }

  // The key and the words are written as markup, unescaped, so they have to be constants of the
  // program.
  void Count(const char* key, const char* words, int64_t n) {
    out_ << "<tr><th scope=\"row\">" << words << "</th><td data-count=\"" << key << "\">"
         << Thousands(static_cast<uint64_t>(n)) << "</td></tr>\n";
  }

  // Only the names in the rows are escaped, as they come from the database; the id, the caption
  // and the headings are written as they stand. An empty group gets a row saying "none" in place
  // of an empty table.
  void GroupTable(const char* id, const char* caption, const char* what,
                  const std::vector<std::pair<std::string, int64_t>>& rows, const char* count) {
    out_ << "<table class=\"list\" id=\"" << id << "\"><caption>" << caption
         << "</caption>\n<thead><tr><th scope=\"col\">" << what << "</th><th scope=\"col\">"
         << count << "</th></tr></thead>\n<tbody>\n";
    for (const auto& [name, n] : rows) {
      out_ << "<tr><td>";
      out_.Esc(name) << "</td><td class=\"num\">" << Thousands(static_cast<uint64_t>(n))
                     << "</td></tr>\n";
    }
    if (rows.empty()) out_ << "<tr><td colspan=\"2\">none</td></tr>\n";
    out_ << "</tbody></table>\n";
  }

  void YearChart() {
    std::vector<std::pair<std::string, int64_t>> dated;
    // The largest count starts at 1 because it is the divisor for the bars' heights.
    int64_t undated = 0, most = 1;
    for (const auto& [year, n] : overview_.years) {
      if (year.empty()) {
        undated = n;
      } else {
        dated.emplace_back(year, n);
        most = std::max(most, n);
      }
    }
    out_ << "<figure id=\"years\">\n<figcaption>Files by the year they were last modified"
         << "</figcaption>\n";
    if (!dated.empty()) {
      // Each year takes 26 units, of which the bar fills 22, and 30 are for the margins: ten years
      // make a drawing 290 wide. The 40 added to the height below leaves room for the slanted
      // years under the bars.
      const int bar = 26, height = 120, top = 14, width = 30 + bar * static_cast<int>(dated.size());
      std::string words = "Files by year modified:";
      for (const auto& [year, n] : dated) words += " " + year + ": " + Thousands(n) + ";";
      out_ << "<svg class=\"bars\" role=\"img\" aria-label=\"";
      out_.Esc(words) << "\" width=\"" << int64_t{width} << "\" height=\""
                      << int64_t{height + top + 40} << "\" viewBox=\"0 0 " << int64_t{width} << " "
                      << int64_t{height + top + 40} << "\">\n";
      int x = 20;
      for (const auto& [year, n] : dated) {
        // Multiplied before dividing, since whole-number division would otherwise give 0 for all
        // but the tallest. With a most of 90, 30 files make a bar of 40 out of 120. A year with
        // very few files still gets a height of 1, to be seen at all.
        int h = std::max(1, static_cast<int>(n * height / most));
        // SVG counts y downwards, so a bar standing on the base line starts at its top edge: a
        // height of 40 gives 14 + 120 - 40 = 94.
        int y = top + height - h;
        out_ << "<g><title>" << year << ": " << Plural(n, "file", "files") << "</title><rect x=\""
             << int64_t{x} << "\" y=\"" << int64_t{y} << "\" width=\"" << int64_t{bar - 4}
             << "\" height=\"" << int64_t{h} << "\"/><text transform=\"translate("
             << int64_t{x + 12} << "," << int64_t{top + height + 6} << ") rotate(60)\">" << year
             << "</text></g>\n";
        x += bar;
      }
      out_ << "</svg>\n";
    }
    std::vector<std::pair<std::string, int64_t>> rows = dated;
    // Files without a date have no bar, so this last row of the table is where they are shown.
    if (undated > 0) rows.emplace_back("no date", undated);
    // The figures are folded under the chart, but stand open where there is no chart to see.
    out_ << "<details" << (dated.empty() ? " open" : "")
         << "><summary>The same in figures</summary>\n";
    GroupTable("year-table", "Files by year modified", "Year", rows, "Files");
    out_ << "</details>\n</figure>\n";
  }

  void Glance() {
    const Overview& o = overview_;
    out_ << "<section id=\"overview\">\n<h2>At a glance</h2>\n<div class=\"glance\">\n"
         << "<table class=\"counts\" id=\"counts\"><caption>The collection</caption>\n<tbody>\n";
    Count("disks", "Disks", o.disks);
    Count("files", "Files", o.files);
    Count("bytes", "Bytes in files", o.bytes);
    Count("directories", "Directories", o.directories);
    Count("blank", "Blank disks (nothing in the root)", o.blank);
    Count("left-out", "Disks left out", o.left_out);
    Count("damaged", "Damaged disks (a sector or the root unreadable)", o.damaged);
    Count("copied-files", "Files that are copies of a file on another disk", o.copied_files);
    Count("copied-disks", "Disks that hold the sectors of another", o.copied_disks);
    out_ << "</tbody></table>\n";
    YearChart();
    GroupTable("forms", "The forms the disks came in", "Form", o.forms, "Disks");
    GroupTable("fat-types", "The FAT types", "FAT", o.fat_types, "Disks");
    out_ << "</div>\n<h3>Disks that are copies of others</h3>\n";
    if (o.disk_sets.empty()) {
      // Without digests no disk can be matched with another, so the sentence is qualified to say
      // that the run could not tell.
      out_ << "<p id=\"disk-copies\">No two disks hold the same sectors"
           << (o.disks > 0 && hashes_.empty() ? " that the run could tell (it took no digests)"
                                              : "")
           << ".</p>\n";
    } else {
      // The first sets, and the others folded.
      out_ << "<ul id=\"disk-copies\">\n";
      for (size_t i = 0; i < o.disk_sets.size(); ++i) {
        // The open list is closed here and a second one begun inside a folded element. With 15
        // sets, 12 are shown and the summary says "3 more sets". The closing tags after the loop
        // depend on the same comparison.
        if (i == kDiskSetsShown) {
          out_ << "</ul>\n<details><summary>"
               << Plural(o.disk_sets.size() - kDiskSetsShown, "more set", "more sets")
               << "</summary>\n<ul>\n";
        }
        out_ << "<li>" << o.disk_sets[i] << "</li>\n";
      }
      out_ << (o.disk_sets.size() > kDiskSetsShown ? "</ul></details>\n" : "</ul>\n");
    }
    out_ << "</section>\n";
  }

  // Writes the notes with "; " between them and nothing where there are none. Disks tests the same
  // conditions to fill an empty cell, so a new note has to be added in both places.
  void DiskNotes(const DiskRow& d) {
    bool any = false;
    auto note = [&](const std::string& words) {
      if (any) out_ << "; ";
      out_.Esc(words);
      any = true;
    };
    if (d.blank) note("blank");
    if (d.left_out) note("left out" + (d.left_out_reason.empty() ? "" : ": " + d.left_out_reason));
    if (d.unreadable > 0) {
      // The link leads to the article that Map draws under the same id. Maps draws one for each
      // disk with a count above 0, the condition used here, so the link has its target.
      out_ << (any ? "; " : "") << "<a href=\"#map-" << d.id << "\">"
           << Plural(static_cast<uint64_t>(d.unreadable), "sector", "sectors") << " unreadable</a>";
      any = true;
    }
    if (!d.root_unreadable.empty()) note("the root not read whole: " + d.root_unreadable);
    if (d.copied) note("the same sectors as disk " + std::to_string(d.copy_of));
  }

  // One line of a disk's entries: its columns, padded when written.
  struct Line {
    std::string cells[5];    // path, long name, size, modified, digest
    // Written to the page unescaped, so only the program's own words and numbers may go in. The
    // reason from the database is kept apart in the next field, which is escaped when written.
    std::string notes;       // markup: deleted, a copy
    std::string unreadable;  // why it could not be read
  };

  // The width of `t` in characters (UTF-8 code points).
  static size_t Width(const std::string& t) {
    // Counts the bytes that do not continue a character: "é" is two bytes and counts as one.
    // Counting bytes would push the columns out of line after accented names.
    size_t n = 0;
    for (char c : t) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
  }

  Line EntryLine(const Query& e) {
    // e: disk, id, path, long_name, kind, size, modified, deleted, digest, unreadable
    Line line;
    std::string kind = e.Text(4);
    bool deleted = e.Int(7) != 0;
    line.cells[0] = e.Text(2);
    line.cells[1] = e.Text(3);
    // A kind that is neither file nor directory is shown as a label. The angle brackets are plain
    // text here and are escaped when the cell is written.
    line.cells[2] = kind == "file"        ? Thousands(static_cast<uint64_t>(e.Int(5)))
                    : kind == "directory" ? "<dir>"
                                          : "<label>";
    std::string when = e.Text(6);
    // Turns "1994-03-07T12:30:02" into "1994-03-07 12:30", the first 16 characters; an empty time
    // stays empty.
    std::replace(when.begin(), when.end(), 'T', ' ');
    line.cells[3] = when.substr(0, 16);
    line.cells[4] = e.Text(8).substr(0, kDigestShown);
    if (deleted) line.notes = "deleted";
    int64_t id = e.Int(1);
    while (copy_at_ < copied_.size() && copied_[copy_at_].id < id) ++copy_at_;
    // The copies and the entries both come by rising id, so the place among the copies only moves
    // forward, and marking them takes a single pass over the whole run. Calls with ids out of
    // order would miss copies.
    if (copy_at_ < copied_.size() && copied_[copy_at_].id == id) {
      line.notes += std::string(line.notes.empty() ? "" : "; ") + "<span class=\"cp\">copy: disk " +
                    std::to_string(copied_[copy_at_].disk) + "</span>";
    }
    std::string unreadable = e.Text(9);
    if (!unreadable.empty()) {
      // Only the separator is added here. EntryLines writes the reason itself straight after the
      // notes.
      line.notes += line.notes.empty() ? "" : "; ";
      line.unreadable = unreadable;
    }
    return line;
  }

  // A disk's entries as lines of text in columns, one element for them all
  // (and one a copy marked), so that a page of many disks stays light.
  void EntryLines(const std::vector<Line>& lines) {
    static const char* const kHeads[5] = {"Path", "Long name", "Size", "Modified", "Digest"};
    // The widths must be known before the first line is written, which is why a disk's lines are
    // gathered first. Each column starts as wide as its heading.
    size_t width[5];
    for (int c = 0; c < 5; ++c) width[c] = Width(kHeads[c]);
    for (const Line& l : lines) {
      for (int c = 0; c < 5; ++c) width[c] = std::max(width[c], Width(l.cells[c]));
    }
    // Column 2, the size, is padded on the left so that its digits line up; the others are padded
    // on the right. Two spaces part the columns.
    auto cell = [&](const std::string& t, int c) {
      size_t pad = width[c] - Width(t);
      if (c == 2) out_ << std::string(pad, ' ');
      out_.Esc(t);
      if (c != 2) out_ << std::string(pad, ' ');
      out_ << "  ";
    };
    out_ << "<pre class=\"e\">";
    for (int c = 0; c < 5; ++c) cell(kHeads[c], c);
    out_ << "Notes\n";
    for (const Line& l : lines) {
      for (int c = 0; c < 5; ++c) cell(l.cells[c], c);
      out_ << l.notes;
      out_.Esc(l.unreadable);
      out_ << "\n";
    }
    out_ << "</pre>";
  }

  std::string Disks() {
    out_ << "<section id=\"disks\">\n<h2>Each disk</h2>\n<p>Each disk's entries at every depth, "
            "deleted ones too, are folded under its line: open them by it. The digest is the "
            "first "
         << int64_t{kDigestShown}
         << " digits of the strongest the run took (the details database holds it whole).</p>\n"
            "<div id=\"disk-list\">\n<div class=\"dh cells\" "
            "aria-hidden=\"true\"><span>Disk</span><span>Image</span>"
            "<span>Label</span><span>Form</span><span>FAT</span><span>Free bytes</span>"
            "<span>Notes</span><span>Entries</span></div>\n";
    // One query serves all the disks, in place of one for each. The walk below needs the entries
    // to have been stored disk by disk, in the order of the disks' ids, so that sorting by entry
    // id keeps each disk's entries together.
    Query e(db_,
            "SELECT disk, id, path, long_name, kind, size, coalesce(modified, ''), deleted, "
            "coalesce(sha256, sha1, md5, crc32, ''), unreadable FROM entries NOT INDEXED "
            "WHERE +disk IN (SELECT id FROM disks WHERE run = ?1) ORDER BY id");
    if (!e.ok()) return Broken();
    e.Bind(1, run_);
    // Tells whether the query stands on a row not yet used. The row that ends one disk's entries
    // is the first of a later disk, so it is left in place and no step is made before it is read.
    bool more = e.Step();
    std::vector<Line> lines;
    for (const DiskRow& d : disks_) {
      while (more && e.Int(0) < d.id) more = e.Step();
      lines.clear();
      // The condition tests more first, because the columns may be read only while there is a row.
      while (more && e.Int(0) == d.id) {
        lines.push_back(EntryLine(e));
        more = e.Step();
      }
      out_ << "<details class=\"disk\" id=\"disk-" << d.id << "\"><summary class=\"cells\"><span>"
           << d.number << "</span><span>";
      out_.Esc(d.image);
      if (!d.within.empty()) {
        std::string within = d.within;
        // The steps through archives are stored one a line and shown with slashes.
        std::replace(within.begin(), within.end(), '\n', '/');
        out_ << " \xE2\x80\xBA ";
        out_.Esc(within);
      }
      if (d.partition > 0) out_ << ", partition " << d.partition;
      // An empty cell holds a space that does not break, to keep its place.
      auto cell = [this](const std::string& t) {
        // Closes the cell before and opens the next, so a cell stays open until the following call
        // or the closing tags written by hand.
        out_ << "</span><span>";
        if (t.empty()) {
          out_ << "&#160;";
        } else {
          out_.Esc(t);
        }
      };
      cell(d.label);
      cell(FormsShown(d));
      cell(d.fat_type);
      cell(Thousands(static_cast<uint64_t>(d.free_bytes)));
      out_ << "</span><span>";
      // These are the cases in which DiskNotes writes nothing; the space then keeps the cell's
      // place in the line.
      if (!d.blank && !d.left_out && d.unreadable == 0 && d.root_unreadable.empty() && !d.copied) {
        out_ << "&#160;";
      }
      DiskNotes(d);
      out_ << "</span><span>" << Plural(lines.size(), "entry", "entries") << "</span></summary>";
      if (!lines.empty()) {
        EntryLines(lines);
      } else {
        out_ << "<p>No entries.</p>";
      }
      out_ << "</details>\n";
      // Looked at after each disk, so that a full file system ends the work early and not after
      // the whole collection has been read.
      if (out_.failed()) return "it could not be written";
    }
    out_ << "</div>\n</section>\n";
    return "";
  }

  // An unreadable sector as the map and the list below it show it: its number, its description and
  // the paths of the entries it lies in, which may be none.
  struct Fault {
    int64_t sector = 0;
    std::string words;  // "sector 14 (cylinder 0, head 1, sector 6): fails its data CRC"
    std::vector<std::string> files;
  };

  std::string Maps() {
    out_ << "<section id=\"maps\">\n<h2>Sector maps of the damaged disks</h2>\n";
    int64_t drawn = 0;
    // Both queries are prepared once and then reset and bound for each damaged disk. The order by
    // sector matters, as the faults are searched by halves both here and in Map.
    Query faults(db_,
                 "SELECT sector, cylinder, head, number, reason FROM unreadable_sectors "
                 "WHERE disk = ?1 ORDER BY sector");
    Query files(db_,
                "SELECT s.sector, e.long_path FROM entry_sectors s JOIN entries e ON e.id = "
                "s.entry WHERE s.disk = ?1 ORDER BY s.sector, e.id");
    if (!faults.ok() || !files.ok()) return Broken();
    // A pass over every sector was made where the run took digests.
    bool every_sector_read = !hashes_.empty();
    for (const DiskRow& d : disks_) {
      if (d.unreadable == 0) continue;
      // The key to the signs is written once, before the first map, and not at all where no disk
      // is damaged.
      if (drawn++ == 0) {
        out_ << "<p class=\"key\">One cell a sector, cylinders across, heads and sectors down:"
                " <span class=\"map\">\xE2\x96\xA0</span> read and whole,"
                " <span class=\"map\"><b>\xC3\x97</b></span> unreadable (its reason on hover"
                " and in the list below the map),"
                " <span class=\"map\"><i>\xC2\xB7</i></span> never read.</p>\n";
      }
      std::vector<Fault> list;
      faults.Reset();
      faults.Bind(1, d.id);
      while (faults.Step()) {
        Fault& f = list.emplace_back();
        f.sector = faults.Int(0);
        f.words = "sector " + Thousands(static_cast<uint64_t>(f.sector));
        // The place is given only when cylinder, head and sector are all known.
        if (!faults.Null(1) && !faults.Null(2) && !faults.Null(3)) {
          f.words += " (cylinder " + std::to_string(faults.Int(1)) + ", head " +
                     std::to_string(faults.Int(2)) + ", sector " + std::to_string(faults.Int(3)) +
                     ")";
        }
        f.words += ": " + faults.Text(4);
      }
      files.Reset();
      files.Bind(1, d.id);
      while (files.Step()) {
        int64_t sector = files.Int(0);
        // Finds the fault for the sector. A sector that lies in several entries gathers all their
        // paths, and a row for a sector that is not among the faults is passed over.
        auto at = std::lower_bound(list.begin(), list.end(), sector,
                                   [](const Fault& f, int64_t s) { return f.sector < s; });
        if (at != list.end() && at->sector == sector) at->files.push_back(files.Text(1));
      }
      Map(d, list, every_sector_read);
      if (out_.failed()) return "it could not be written";
    }
    if (drawn == 0) out_ << "<p>No disk has an unreadable sector.</p>\n";
    out_ << "</section>\n";
    return "";
  }

  // A map as lines of text, one character a sector: a row a head and
  // sector, a column a cylinder. A sector read whole is a square in the
  // row's colour; an unreadable one an element of its own with its reason
  // for its title; a run never read one element. So a map is some forty
  // elements, not thousands.
  void Map(const DiskRow& d, const std::vector<Fault>& list, bool every_sector_read) {
    // The geometry of the parameter block; a disk without one is drawn in
    // columns of 32 sectors.
    bool geometry = d.spt > 0 && d.heads > 0 && d.spt <= 255 && d.heads <= 255;
    // Without a usable geometry the disk is drawn with one head and 32 sectors to a column, which
    // also keeps the divisions below from having a zero divisor.
    int64_t spt = geometry ? d.spt : 32, heads = geometry ? d.heads : 1;
    int64_t per_cylinder = spt * heads;
    // A fault may lie past the number of sectors that the disk gives; the map is then made long
    // enough to show it.
    int64_t last = std::max<int64_t>(d.sectors, list.empty() ? 0 : list.back().sector + 1);
    // Rounded up, so that a last cylinder only partly filled is drawn too: with 36 sectors a
    // cylinder, 2880 sectors make 80 cylinders and 2881 make 81.
    int64_t cylinders = (last + per_cylinder - 1) / per_cylinder;
    // The cylinders drawn: all, or those with an unreadable sector.
    std::vector<int64_t> shown;
    bool all = static_cast<uint64_t>(cylinders * per_cylinder) <= kMapCells;
    if (all) {
      for (int64_t c = 0; c < cylinders; ++c) shown.push_back(c);
    } else {
      for (const Fault& f : list) {
        int64_t c = f.sector / per_cylinder;
        // The faults rise by sector, so those of one cylinder follow each other, and comparing
        // with the last cylinder kept is enough to avoid doubles.
        if (shown.empty() || shown.back() != c) shown.push_back(c);
        if (shown.size() == kMapCylinders) break;
      }
    }
    out_ << "<article class=\"damaged\" id=\"map-" << d.id << "\" data-disk=\"" << d.number
         << "\">\n<h3>Disk " << d.number << ": ";
    out_.Esc(d.image) << "</h3>\n<p>"
                      << Plural(static_cast<uint64_t>(list.size()), "sector", "sectors") << " of "
                      << Thousands(static_cast<uint64_t>(d.sectors)) << " unreadable; "
                      << (geometry ? "" : "no geometry in its boot sector: drawn as ")
                      << Plural(static_cast<uint64_t>(cylinders), "cylinder", "cylinders") << ", "
                      << Plural(static_cast<uint64_t>(heads), "head", "heads") << ", "
                      << Plural(static_cast<uint64_t>(spt), "sector", "sectors") << " a track";
    if (!all) {
      out_ << "; only the " << Plural(shown.size(), "cylinder", "cylinders")
           << " that hold an unreadable sector are drawn";
    }
    if (!every_sector_read) {
      out_ << "; the run took no digests, so it read only the sectors of the directories and "
              "files, and the others are drawn as never read";
    }
    out_ << ".</p>\n<div class=\"scroll\"><div class=\"map\" role=\"img\" aria-label=\"The "
            "sectors of disk "
         << d.number << ", cylinders across, heads and sectors down: "
         << Plural(static_cast<uint64_t>(list.size()), "sector", "sectors")
         << " unreadable, listed below\">";
    // The cylinders' numbers: every tenth, or each drawn where only some are.
    std::string ruler = "cyl.    ";
    // With all cylinders drawn each is one character wide, so a number every tenth is padded to
    // ten characters: "10" gets eight spaces. The ruler begins with eight characters to match the
    // label at the head of each row.
    if (all) {
      for (int64_t c = 0; c < cylinders; c += 10) {
        std::string n = std::to_string(c);
        ruler +=
            n + std::string(
                    static_cast<size_t>(std::max<int64_t>(1, 10 - static_cast<int64_t>(n.size()))),
                    ' ');
      }
    } else {
      for (int64_t c : shown) ruler += std::to_string(c) + " ";
    }
    out_ << "<div class=\"c\" aria-hidden=\"true\">";
    // No line breaks between the rows: the map keeps its white space.
    out_.Esc(ruler) << "</div>";
    for (int64_t h = 0; h < heads; ++h) {
      for (int64_t s = 0; s < spt; ++s) {
        char label[64];
        // Sectors are shown counted from 1, though the loop counts from 0. The label is eight
        // characters wide while the head has no more than two digits, as "h0  s1  ".
        std::snprintf(label, sizeof label, "h%-2lld s%-3lld", static_cast<long long>(h),
                      static_cast<long long>(s + 1));
        out_ << "<div class=\"r\"><span class=\"l\">" << label << "</span>";
        // Set while an element for never-read sectors is open, so that neighbours share it. It has
        // to be closed before a cell of another kind, and at the end of the row.
        bool never_open = false;
        for (int64_t c : shown) {
          // The sector's place on the disk, heads changing faster than cylinders. With 2 heads and
          // 18 sectors a track, cylinder 2, head 1 and s = 5 give (2 * 2 + 1) * 18 + 5 = 95.
          int64_t index = (c * heads + h) * spt + s;
          auto at = std::lower_bound(list.begin(), list.end(), index,
                                     [](const Fault& f, int64_t i) { return f.sector < i; });
          bool bad = at != list.end() && at->sector == index;
          bool never = !bad && !every_sector_read && index < d.sectors;
          if (never_open && !never) {
            out_ << "</i>";
            never_open = false;
          }
          // Tested before the end of the disk, so that a fault past the stated number of sectors
          // still shows as a cross; other cells out there are blank and only keep the columns
          // straight.
          if (bad) {
            out_ << "<b data-sector=\"" << index << "\" title=\"";
            out_.Esc(at->words);
            for (size_t k = 0; k < at->files.size(); ++k) {
              out_ << (k == 0 ? "; in " : ", ");
              out_.Esc(at->files[k]);
            }
            out_ << "\">\xC3\x97</b>";
          } else if (index >= d.sectors) {
            out_ << " ";
          } else if (never) {
            if (!never_open) out_ << "<i>";
            never_open = true;
            out_ << "\xC2\xB7";
          } else {
            out_ << "\xE2\x96\xA0";
          }
          // Where only some cylinders are drawn, neighbouring columns need not be neighbours on
          // the disk, so a space parts them.
          if (!all) out_ << " ";
        }
        if (never_open) out_ << "</i>";
        out_ << "</div>";
      }
    }
    out_ << "</div></div>\n<ol class=\"faults\">\n";
    // Lists every fault, including those in cylinders left out of the map by the limit on the
    // number drawn.
    for (const Fault& f : list) {
      out_ << "<li data-sector=\"" << f.sector << "\">";
      out_.Esc(f.words);
      if (f.files.empty()) {
        out_ << "; in no file or directory";
      } else {
        out_ << "; in ";
        for (size_t k = 0; k < f.files.size(); ++k) {
          if (k > 0) out_ << ", ";
          out_ << "<span class=\"f\">";
          out_.Esc(f.files[k]) << "</span>";
        }
      }
      out_ << "</li>\n";
    }
    out_ << "</ol>\n</article>\n";
  }

  sqlite3* db_;
  // May start as 0; ReadRun then puts the id of the last run here, and the queries after it bind
  // that id.
  long run_;
  Page& out_;
  std::string program_, started_, finished_, hashes_;
  std::vector<DiskRow> disks_;
  Overview overview_;
  // A file by its digest and size, its id and its disk; once the copies are
  // found, each copy with the number of another disk that holds it.
  struct Copy {
    uint64_t key;
    int64_t id, disk;
  };
  std::vector<Copy> copied_;
  // The first copy whose entry has not yet been passed in the walk over the entries.
  size_t copy_at_ = 0;
};

}  // namespace

bool IsReportName(const std::string& path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  // As with the forms of the catalogue, a dot in a folder's name is no ending: "old.html/page" is
  // refused.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ending = path.substr(dot);
  for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ending == ".html" || ending == ".htm";
}

ReportResult WriteReport(const std::string& database, long run, const std::string& page) {
  ReportResult result;
  struct stat st;
  // Looked at before opening, so that a missing path or a folder gets a plain message in place of
  // SQLite's own.
  if (::stat(database.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    result.why = "'" + database + "' is not a file";
    return result;
  }
  sqlite3* db = nullptr;
  // A failed open may still give a handle, which carries the message and has to be closed; a null
  // one means there was no memory for it. No mutex is asked for because the connection stays
  // within this one call.
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    result.why =
        "'" + database + "' cannot be opened: " + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return result;
  }
  // Waits up to five seconds for a lock that another connection holds, for instance that of a run
  // still writing, before giving up.
  sqlite3_busy_timeout(db, 5000);
  // A small cache: the tables are read once, in order.
  sqlite3_exec(db, "PRAGMA cache_size = -256", nullptr, nullptr, nullptr);
  // The page is written beside its place and takes its name once whole.
  std::string temporary = page + ".XXXXXX";
  // Replaces the six X's in the string with the name it made. Being in the same folder as the
  // page, the file can later take its name by a rename within one file system, which replaces an
  // old page in a single step.
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    result.why = "'" + page + "' cannot be written: " + std::strerror(errno);
    sqlite3_close(db);
    return result;
  }
  // mkstemp makes a file that only its owner can open, so the page is given the permissions a new
  // file would usually have: 0644 under a mask of 022. The mask can be read only by setting it, so
  // it is set to 0 and put back at once.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  // From here the stream owns the descriptor, and fclose closes both.
  FILE* file = ::fdopen(fd, "w");
  if (file == nullptr) {
    ::close(fd);
    ::unlink(temporary.c_str());
    result.why = "'" + page + "' cannot be written: " + std::strerror(errno);
    sqlite3_close(db);
    return result;
  }
  std::string why;
  {
    // The inner block ends the page and the report before the file and the database they use are
    // closed.
    Page out(file);
    Report report(db, run, out);
    why = report.Draw();
    // Page writes nothing when it is destroyed, so without this last flush the end of the page, up
    // to a megabyte, would be lost.
    if (why.empty() && !out.Flush()) why = "it could not be written";
    result.disks = report.disks();
    result.run = report.run();
    if (!why.empty()) why = "'" + database + "': " + why;
  }
  sqlite3_close(db);
  // The C library may still hold bytes of its own until now, so a full file system may show only
  // when the file is closed. The page must not take its name before this has succeeded.
  bool closed = std::fclose(file) == 0;
  if (why.empty() && !closed) why = "'" + page + "' could not be written: " + std::strerror(errno);
  if (why.empty() && ::rename(temporary.c_str(), page.c_str()) != 0) {
    why = "'" + page + "' cannot be written: " + std::strerror(errno);
  }
  // On any failure the temporary file goes and a page already under that name stays as it was.
  // After a successful rename there is nothing left to remove.
  if (!why.empty()) ::unlink(temporary.c_str());
  result.why = why;
  return result;
}

std::string ReportRefusal(const std::string& page) {
  if (IsReportName(page)) return "";
  return "--report takes a file ending in .html or .htm, not '" + page + "'";
}

bool ReportFromDatabase(const std::string& database, const std::string& page, std::string& words) {
  // The 0 asks for the last run; the result tells which run that was, for the line to the user.
  ReportResult result = WriteReport(database, 0, page);
  if (!result.why.empty()) {
    words = "report '" + page + "' not written: " + result.why;
    return false;
  }
  words = "report '" + page + "' written from run " + std::to_string(result.run) + " of '" +
          database + "': " + std::to_string(result.disks) +
          (result.disks == 1 ? " disk" : " disks");
  return true;
}

}  // namespace details
