#include "console/run_journal.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "console/messages.h"
#include "platform/errors.h"

namespace console {
namespace {

constexpr const char* kMagic = "vellimore batch journal 1";

std::string Hex(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

bool ParseNumber(const std::string& word, uint64_t& value, int base = 10) {
  if (word.empty() || word.size() > 20) return false;
  value = 0;
  for (char c : word) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return false;
    }
    if (value > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) {
      return false;
    }
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  return true;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The digest of a point line's text before its " #".
std::string LineCheck(const std::string& text) {
  return Hex(platform::ContinueDigest(platform::FileMark::kEmptyDigest, text.data(), text.size()));
}

// `line` without its check, when the check is right.
bool Checked(const std::string& line, std::string& text) {
  size_t hash = line.rfind(" #");
  if (hash == std::string::npos) return false;
  text = line.substr(0, hash);
  return line.substr(hash + 2) == LineCheck(text);
}

std::string Joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& a : arguments) {
    if (!text.empty()) text += ' ';
    bool plain = !a.empty() && a.find_first_of(" \t\n'\"\\$`*?") == std::string::npos;
    text += plain ? a : "'" + a + "'";
  }
  return text.empty() ? "(none)" : text;
}

void Mix(uint64_t& digest, uint64_t value) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  digest = platform::ContinueDigest(digest, bytes, sizeof bytes);
}

void MixWord(uint64_t& digest, const std::string& word) {
  Mix(digest, word.size());
  digest = platform::ContinueDigest(digest, word.data(), word.size());
}

std::string Counted(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// What the journal's lines before its points say.
struct RunJournal::Header {
  std::vector<std::string> arguments;
  std::vector<std::string> files;
};

RunJournal::RunJournal(std::vector<std::string> files, std::vector<std::string> deleted_at_end,
                       std::vector<std::string> arguments, std::chrono::milliseconds interval)
    : files_(std::move(files)),
      deleted_at_end_(std::move(deleted_at_end)),
      arguments_(std::move(arguments)),
      interval_(interval) {
  for (const std::string& name : files_) host_names_.push_back(platform::HostNameOf(name));
  marks_.resize(files_.size());
}

std::string RunJournal::Escape(const std::string& word) {
  std::string out;
  for (unsigned char c : word) {
    if (c > 32 && c < 127 && c != '%') {
      out += static_cast<char>(c);
    } else {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", c);
      out += code;
    }
  }
  return out.empty() ? "%" : out;  // "%" alone: the empty word
}

bool RunJournal::Unescape(const std::string& word, std::string& out) {
  out.clear();
  if (word == "%") return true;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '%') {
      out += word[i];
      continue;
    }
    if (i + 2 >= word.size()) return false;
    uint64_t value = 0;
    std::string digits = word.substr(i + 1, 2);
    for (char& c : digits) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    if (digits.size() != 2 || !ParseNumber(digits, value, 16)) return false;
    out += static_cast<char>(value);
    i += 2;
  }
  return true;
}

std::string RunJournal::HeaderText() const {
  std::string text = std::string(kMagic) + "\n";
  for (const std::string& a : arguments_) text += "argument " + Escape(a) + "\n";
  for (const std::string& f : files_) text += "file " + Escape(f) + "\n";
  return text;
}

std::string RunJournal::PointLine(uint64_t disks_done, const RunState& state, bool synced) const {
  std::string text = std::string("point ") + (synced ? "s " : "u ") + std::to_string(disks_done) +
                     " " + Hex(disks_digest_) + " " + std::to_string(state.size());
  for (const auto& [key, value] : state) text += " " + Escape(key) + " " + Escape(value);
  text += " " + std::to_string(marks_.size());
  for (const platform::FileMark& mark : marks_) {
    text += " " + std::to_string(mark.length) + ":" + Hex(mark.digest);
  }
  return text + " #" + LineCheck(text) + "\n";
}

int RunJournal::MarkFiles(bool sync) {
  bool made = false;
  for (size_t i = 0; i < files_.size(); ++i) {
    uint64_t length = 0;
    if (int e = platform::FileLength(host_names_[i], length)) return e;
    // A file shorter than its mark was cut by someone else: its digest
    // starts again.
    if (length < marks_[i].length) marks_[i] = platform::FileMark();
    // One that had no bytes may be new: its name, too, must be on the disk.
    if (marks_[i].length == 0 && length > 0) made = true;
    bool grew = length > marks_[i].length;
    if (int e = platform::ExtendMark(host_names_[i], length, marks_[i])) return e;
    if (sync && grew) {
      if (int e = platform::SyncFile(host_names_[i])) return e;
    }
  }
  return sync && made ? platform::SyncFolder() : platform::kOk;
}

std::string RunJournal::Start() {
  std::string bytes;
  bool exists = false;
  if (int e = platform::ReadFile(kFileName, bytes, exists)) {
    return std::string(kFileName) + " cannot be read (" + ErrorLine(e, "") + ")";
  }
  if (exists) {
    return std::string("this folder holds the journal of a batch run that did not end (") +
           kFileName + "): go on with it with --resume and the same arguments, or delete " +
           kFileName + " to start again (the lines of that run stay in the files)";
  }
  // Files that hold bytes of runs before this one are synced, and the
  // first point with them, so that the place where this run begins is
  // never lost; empty ones begin the run at their start, which a journal
  // lost to a power cut leaves plain.
  bool sync = false;
  for (size_t i = 0; i < files_.size(); ++i) {
    uint64_t length = 0;
    if (platform::FileLength(host_names_[i], length) == platform::kOk && length > 0) sync = true;
  }
  if (int e = MarkFiles(sync)) {
    return "the files of the run cannot be read to begin its journal (" + ErrorLine(e, "") + ")";
  }
  if (int e = platform::ReplaceFile(kFileName, HeaderText() + PointLine(0, {}, sync), sync)) {
    return std::string(kFileName) + " cannot be written (" + ErrorLine(e, "") + ")";
  }
  last_point_ = std::chrono::steady_clock::now();
  return {};
}

std::string RunJournal::CheckFiles(const std::vector<platform::FileMark>& marks) const {
  for (size_t i = 0; i < files_.size(); ++i) {
    const std::string& name = files_[i];
    uint64_t length = 0;
    if (int e = platform::FileLength(host_names_[i], length)) {
      return name + " cannot be read (" + ErrorLine(e, "") + ")";
    }
    // The end of a whole run deletes it (FREE.SPC): gone, it is the run's.
    bool deleted = ended_whole_ && length == 0 && IsDeletedAtEnd(name);
    if (deleted) continue;
    auto changed = [&](const std::string& how) {
      return name + " was changed since the run ended: " + how + "; the run cannot go on from it";
    };
    if (length < marks[i].length) {
      return changed("it holds " + Counted(length, "byte", "bytes") + ", fewer than the " +
                     std::to_string(marks[i].length) + " the run had written");
    }
    platform::FileMark mark;
    if (int e = platform::ExtendMark(host_names_[i], marks[i].length, mark)) {
      return name + " cannot be read (" + ErrorLine(e, "") + ")";
    }
    if (mark.digest != marks[i].digest) {
      return changed("its first " + Counted(marks[i].length, "byte is", "bytes are") +
                     " not those the run had written");
    }
  }
  return {};
}

std::string RunJournal::Resume(ResumePoint& point) {
  const std::string journal = kFileName;
  std::string bytes;
  bool exists = false;
  if (int e = platform::ReadFile(kFileName, bytes, exists)) {
    return journal + " cannot be read (" + ErrorLine(e, "") + ")";
  }
  if (!exists) {
    return "there is no journal of a batch run in this folder (" + journal +
           "): --resume goes on with a run that ended early here";
  }
  std::vector<std::string> lines;
  std::istringstream in(bytes);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // A last line without its line end was cut short.
  if (!bytes.empty() && bytes.back() != '\n') lines.back() += '\x01';
  auto unreadable = [&](size_t n) {
    return journal + " cannot be read: its line " + std::to_string(n + 1) +
           " is not one that the run writes";
  };
  if (lines.empty() || lines[0] != kMagic) {
    return journal + " is not the journal of a batch run of this version";
  }
  Header header;
  size_t n = 1;
  for (; n < lines.size(); ++n) {
    std::vector<std::string> w = Words(lines[n]);
    std::string word;
    if (w.size() == 2 && w[0] == "argument" && Unescape(w[1], word)) {
      header.arguments.push_back(word);
    } else if (w.size() == 2 && w[0] == "file" && Unescape(w[1], word)) {
      header.files.push_back(word);
    } else {
      break;
    }
  }
  if (header.arguments != arguments_) {
    return "the arguments differ from those of the run in this folder, which ran with: " +
           Joined(header.arguments) + "; --resume goes on with the same arguments";
  }
  if (header.files != files_) return unreadable(n > 0 ? n - 1 : 0);
  // The points, each perhaps followed by the mark of the end; a last line
  // cut short is left out.
  struct Found {
    ResumePoint at;
    uint64_t digest = 0;
    std::vector<platform::FileMark> marks;
    bool synced = false;
    bool whole = false;
  };
  std::vector<Found> points;
  for (; n < lines.size(); ++n) {
    std::string text;
    if (!Checked(lines[n], text)) {
      if (n + 1 == lines.size()) break;
      return unreadable(n);
    }
    std::vector<std::string> w = Words(text);
    if (!points.empty() && points.back().whole) return unreadable(n);
    // The run had ended whole, after the point before, and was stopped
    // before its journal was gone: a resume ends it as it would have.
    if (w.size() == 1 && w[0] == "whole" && !points.empty()) {
      points.back().whole = true;
      continue;
    }
    Found f;
    uint64_t counters = 0, count = 0;
    if (w.size() < 6 || w[0] != "point" || (w[1] != "s" && w[1] != "u") ||
        !ParseNumber(w[2], f.at.disks_done) || w[3].size() != 16 ||
        !ParseNumber(w[3], f.digest, 16) || !ParseNumber(w[4], counters) || counters > w.size() ||
        w.size() != 5 + 2 * counters + 1 + files_.size() ||
        !ParseNumber(w[5 + 2 * counters], count) || count != files_.size()) {
      return unreadable(n);
    }
    f.synced = w[1] == "s";
    for (uint64_t k = 0; k < counters; ++k) {
      std::string key, value;
      if (!Unescape(w[5 + 2 * k], key) || !Unescape(w[6 + 2 * k], value)) return unreadable(n);
      f.at.state.emplace_back(key, value);
    }
    for (size_t i = 0; i < files_.size(); ++i) {
      const std::string& m = w[6 + 2 * counters + i];
      size_t colon = m.find(':');
      platform::FileMark mark;
      if (colon == std::string::npos || !ParseNumber(m.substr(0, colon), mark.length) ||
          m.size() - colon - 1 != 16 || !ParseNumber(m.substr(colon + 1), mark.digest, 16)) {
        return unreadable(n);
      }
      f.marks.push_back(mark);
    }
    points.push_back(std::move(f));
  }
  if (points.empty()) return unreadable(n);
  // The last point the files hold. One written without a sync (at the end
  // of the run, or its first when the files were empty) may claim bytes a
  // power cut took: then the one before it stands; a synced point the files
  // do not hold means they were changed.
  for (size_t k = points.size(); k-- > 0;) {
    const Found& f = points[k];
    ended_whole_ = f.whole;
    std::string why = CheckFiles(f.marks);
    if (!why.empty() && !f.synced && k > 0) continue;
    if (!why.empty()) return why;
    point = f.at;
    point_digest_ = f.digest;
    point_disks_ = f.at.disks_done;
    point_marks_ = f.marks;
    resumed_at_ = point;
    return {};
  }
  return unreadable(n);
}

void RunJournal::TakeDisk(const platform::DiskRef& disk) {
  ++disks_taken_;
  MixWord(disks_digest_, disk.path);
  MixWord(disks_digest_, disk.entry);
  // The images of one archive follow one another: it is looked at once.
  if (disks_taken_ == 1 || disk.path != last_path_) {
    last_path_ = disk.path;
    last_is_file_ = platform::FileChangeOf(disk.path, last_change_);
  }
  if (!last_is_file_) return;
  Mix(disks_digest_, last_change_.size);
  Mix(disks_digest_, last_change_.seconds);
  Mix(disks_digest_, last_change_.nanoseconds);
}

std::string RunJournal::GoOn() {
  const std::string journal = kFileName;
  if (disks_taken_ != point_disks_) {
    return "the collection differs from the one the run in this folder began with: it holds " +
           Counted(disks_taken_, "disk", "disks") + ", and the run had done " +
           std::to_string(point_disks_);
  }
  if (disks_digest_ != point_digest_) {
    return "the collection differs from the one the run in this folder began with: its first " +
           Counted(point_disks_, "disk is", "disks are") +
           " not those the run catalogued (other paths, or files changed since)";
  }
  // What the files hold past the point is of the disk that was under way.
  // (The details catalogue, once the run writes one, is cut back here too:
  // its records of the disks after the point's deleted.)
  for (size_t i = 0; i < files_.size(); ++i) {
    uint64_t length = 0;
    if (ended_whole_ && IsDeletedAtEnd(files_[i]) &&
        platform::FileLength(host_names_[i], length) == 0 && length == 0) {
      continue;
    }
    if (int e = platform::CutFile(host_names_[i], point_marks_[i].length)) {
      return files_[i] + " cannot be cut back to the last whole disk (" + ErrorLine(e, "") + ")";
    }
  }
  marks_ = point_marks_;
  // The journal from here on: its lines up to the point, without what a
  // line cut short left, and the point synced with the files.
  for (const std::string& name : host_names_) {
    if (int e = platform::SyncFile(name)) {
      return name + " cannot be synced (" + ErrorLine(e, "") + ")";
    }
  }
  std::string text = HeaderText() + PointLine(resumed_at_.disks_done, resumed_at_.state, true);
  if (ended_whole_) text += WholeLine();
  if (int e = platform::ReplaceFile(kFileName, text, true)) {
    return journal + " cannot be written (" + ErrorLine(e, "") + ")";
  }
  last_point_ = std::chrono::steady_clock::now();
  return {};
}

bool RunJournal::Due() const {
  return interval_.count() <= 0 || std::chrono::steady_clock::now() - last_point_ >= interval_;
}

int RunJournal::WritePoint(const RunState& state) {
  if (int e = MarkFiles(true)) return e;
  if (int e = platform::AppendToFile(kFileName, PointLine(disks_taken_, state, true), true)) {
    return e;
  }
  last_point_ = std::chrono::steady_clock::now();
  return platform::kOk;
}

std::string RunJournal::WholeLine() {
  std::string text = "whole";
  return text + " #" + LineCheck(text) + "\n";
}

bool RunJournal::IsDeletedAtEnd(const std::string& name) const {
  for (const std::string& deleted : deleted_at_end_) {
    if (deleted == name) return true;
  }
  return false;
}

// Without a sync: a normal end costs no wait for the disk, as a dialogue's
// does not. After a power cut the point before stands, if this one's bytes
// did not reach the disk.
int RunJournal::MarkWhole(const RunState& state) {
  if (int e = MarkFiles(false)) return e;
  std::string lines = PointLine(disks_taken_, state, false) + WholeLine();
  if (int e = platform::AppendToFile(kFileName, lines, false)) return e;
  whole_ = true;
  return platform::kOk;
}

int RunJournal::Remove() {
  return platform::RemoveFile(kFileName, false);
}

}  // namespace console
