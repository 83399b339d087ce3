// The CSV form: one row an entry (RFC 4180: fields between commas, a field
// with a comma, a quote or a line end quoted and its quotes doubled, lines
// ended by CR LF), a header row first, and in each row its disk's number,
// image and volume label. Text is UTF-8 as the records hold it: a host
// name's bytes that are not UTF-8 are written as they are.
#include <string>
#include <vector>

#include "details/text_forms.h"
#include "forms/text_file.h"

namespace details {
namespace {

// The fields of one row, each after a comma but the first.
class Row {
 public:
  explicit Row(std::string& out) : out_(out) {}
  ~Row() { out_ += "\r\n"; }
  Row& operator<<(const std::string& value) {
    if (!first_) out_ += ',';
    first_ = false;
    if (value.find_first_of(",\"\r\n") == std::string::npos) {
      out_ += value;
      return *this;
    }
    out_ += '"';
    for (char c : value) {
      if (c == '"') out_ += '"';
      out_ += c;
    }
    out_ += '"';
    return *this;
  }
  Row& operator<<(const char* value) { return *this << std::string(value); }
  Row& operator<<(long value) { return *this << std::to_string(value); }
  Row& operator<<(uint64_t value) { return *this << std::to_string(value); }
  Row& operator<<(bool value) { return *this << (value ? "1" : "0"); }

 private:
  std::string& out_;
  bool first_ = true;
};

std::string Joined(const std::vector<std::string>& parts, const char* between) {
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += between;
    joined += part;
  }
  return joined;
}

std::string SectorList(const std::vector<uint64_t>& sectors) {
  std::string list;
  for (uint64_t sector : sectors) {
    if (!list.empty()) list += ' ';
    list += std::to_string(sector);
  }
  return list;
}

class CsvWriter : public Writer {
 public:
  explicit CsvWriter(std::string path) : path_(std::move(path)) {}

  int Begin(const RunRecord& run) override {
    hashes_ = run.hashes;
    if (int error = file_.Create(path_)) return error;
    std::string header;
    {
      Row row(header);
      for (const char* name :
           {"disk",          "image",      "within",        "volume_label",  "path",
            "long_path",     "short_name", "long_name",     "host_name",     "kind",
            "attributes",    "size",       "modified",      "created",       "accessed",
            "first_cluster", "clusters",   "chain_matches", "chain_problem", "deleted"}) {
        row << name;
      }
      for (const std::string& hash : hashes_) row << hash;
      row << "unreadable"
          << "unreadable_sectors";
    }
    return file_.Put(header);
  }

  int Disk(const DiskRecord& disk, const std::vector<EntryRecord>& entries) override {
    std::string rows;
    const std::string within = Joined(disk.within, "/");
    for (const EntryRecord& entry : entries) {
      Row row(rows);
      row << disk.number << disk.image << within << disk.root_label << entry.path << entry.long_path
          << entry.short_name << entry.long_name << entry.host_name << KindWord(entry.kind)
          << static_cast<uint64_t>(entry.attributes) << entry.size << entry.modified
          << entry.created << entry.accessed << static_cast<uint64_t>(entry.first_cluster)
          << entry.clusters << entry.chain_matches << entry.chain_problem << entry.deleted;
      for (const std::string& hash : hashes_) {
        const std::optional<std::string>& digest = DigestNamed(entry.digests, hash);
        row << (digest ? *digest : std::string());
      }
      row << entry.unreadable << SectorList(entry.unreadable_sectors);
    }
    return file_.Put(rows);
  }

  std::string Why() const override { return file_.Why(path_); }

  int End() override { return file_.Close(); }

 private:
  std::string path_;
  std::vector<std::string> hashes_;
  TextFile file_;
};

}  // namespace

std::unique_ptr<Writer> MakeCsvWriter(const std::string& path) {
  return std::make_unique<CsvWriter>(path);
}

}  // namespace details
