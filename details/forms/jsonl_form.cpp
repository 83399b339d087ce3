// The JSON Lines form: one object a line, each with its "type": the run
// first, then each disk followed by its entries. Text is UTF-8; a byte of a
// name that is not part of well-formed UTF-8 (a host name's) is written as
// the escape of the lone surrogate U+DC00 plus that byte ("\udce9" for 0xE9),
// the form that Python reads back with errors="surrogateescape".
#include <cstdio>
#include <string>
#include <vector>

#include "details/text_forms.h"
#include "forms/text_file.h"

namespace details {
namespace {

void Hex4(std::string& out, unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "\\u%04x", value & 0xFFFF);
  out += text;
}

// Appends the text as a JSON string, one code point at a time. Quotes, backslashes and controls
// below 0x20 are escaped; other well-formed text goes out as its own bytes.
void Quoted(std::string& out, const std::string& text) {
  out += '"';
  for (size_t at = 0; at < text.size();) {
    Utf8Step step = NextUtf8(text, at);
    // Tested first, as -1 would otherwise pass for a control below 0x20. The step's length is 1
    // here, so the loop goes on at the very next byte.
    if (step.code < 0) {
      Hex4(out, 0xDC00 | static_cast<uint8_t>(text[at]));
    } else if (step.code == '"' || step.code == '\\') {
      out += '\\';
      out += static_cast<char>(step.code);
    } else if (step.code == '\n') {
      out += "\\n";
    } else if (step.code == '\r') {
      out += "\\r";
    } else if (step.code == '\t') {
      out += "\\t";
    } else if (step.code < 0x20) {
      Hex4(out, static_cast<unsigned>(step.code));
    } else {
      out.append(text, at, step.length);
    }
    at += step.length;
  }
  out += '"';
}

// The members of one object, each after a comma but the first.
class Object {
 public:
  // The constructor and destructor write the braces, so the object is complete only when its scope
  // ends.
  explicit Object(std::string& out) : out_(out) { out_ += '{'; }
  ~Object() { out_ += '}'; }
  // Writes the comma and the name, then returns the output text so that the caller appends the
  // value right after the colon. One value must follow before the next Key().
  std::string& Key(const char* key) {
    if (!first_) out_ += ',';
    first_ = false;
    Quoted(out_, key);
    out_ += ':';
    return out_;
  }
  void Text(const char* key, const std::string& value) { Quoted(Key(key), value); }
  // An empty text is null: none.
  void TextOrNull(const char* key, const std::string& value) {
    if (value.empty()) {
      Key(key) += "null";
    } else {
      Text(key, value);
    }
  }
  void Number(const char* key, uint64_t value) { Key(key) += std::to_string(value); }
  void Signed(const char* key, long value) { Key(key) += std::to_string(value); }
  void Flag(const char* key, bool value) { Key(key) += value ? "true" : "false"; }
  void Texts(const char* key, const std::vector<std::string>& values) {
    std::string& out = Key(key);
    out += '[';
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out += ',';
      Quoted(out, values[i]);
    }
    out += ']';
  }
  void Numbers(const char* key, const std::vector<uint64_t>& values) {
    std::string& out = Key(key);
    out += '[';
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out += ',';
      out += std::to_string(values[i]);
    }
    out += ']';
  }
  // The inner object writes into the same text and closes when this function returns, before the
  // outer one gets another member. A digest that is not known has no member, so an entry without
  // digests gives {}.
  void DigestsOf(const char* key, const std::vector<std::string>& hashes, const Digests& digests) {
    Object inner(Key(key));
    for (const auto& [name, value] : DigestList(hashes, digests)) inner.Text(name.c_str(), value);
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// Two groups of four uppercase hex digits, the high half first: 0x1A2B3C4D gives 1A2B-3C4D.
std::string SerialText(uint32_t serial) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X-%04X", serial >> 16, serial & 0xFFFF);
  return text;
}

// Builds each piece in memory and hands it whole to TextFile::Put(): the run's line from Begin(),
// then one piece for a disk and its entries. Begin() must come first, as it creates the file and
// keeps the hash names that the later lines pick their digests by.
class JsonLinesWriter : public Writer {
 public:
  explicit JsonLinesWriter(std::string path) : path_(std::move(path)) {}

  int Begin(const RunRecord& run) override {
    hashes_ = run.hashes;
    if (int error = file_.Create(path_)) return error;
    std::string line;
    {
      // The block around this object ends it before the line feed is added; without the block the
      // closing brace would land on the next line.
      Object run_object(line);
      run_object.Text("type", "run");
      run_object.Text("program", run.program);
      run_object.Text("started", run.started);
      run_object.Texts("arguments", run.arguments);
      run_object.Texts("hashes", run.hashes);
    }
    line += '\n';
    return file_.Put(line);
  }

  // The disk's line and its entries go out in one Put(), so that a failed write does not leave a
  // disk with half its entries in a file that can be cut.
  int Disk(const DiskRecord& disk, const std::vector<EntryRecord>& entries) override {
    std::string lines;
    DiskLine(lines, disk);
    for (const EntryRecord& entry : entries) EntryLine(lines, entry);
    return file_.Put(lines);
  }

  std::string Why() const override { return file_.Why(path_); }

  // Each line is complete by itself, so there is no closing text to write.
  int End() override { return file_.Close(); }

 private:
  void DiskLine(std::string& out, const DiskRecord& disk) const {
    {
      Object o(out);
      o.Text("type", "disk");
      o.Signed("number", disk.number);
      o.Text("image", disk.image);
      o.Texts("within", disk.within);
      o.Number("partition", static_cast<uint64_t>(disk.partition));
      o.Texts("forms", disk.forms);
      o.Number("image_size", disk.image_size);
      o.Flag("host_folder", disk.host_folder);
      o.DigestsOf("sectors_digests", hashes_, disk.sectors);
      o.TextOrNull("root_label", disk.root_label);
      o.TextOrNull("boot_label", disk.boot_label);
      // A serial of 0 is still a serial and is written as 0000-0000; only an absent one is null.
      if (disk.serial) {
        o.Text("serial", SerialText(*disk.serial));
      } else {
        o.Key("serial") += "null";
      }
      o.TextOrNull("oem_name", disk.oem_name);
      o.TextOrNull("fat_type", disk.fat_type);
      o.Number("bytes_per_sector", disk.bytes_per_sector);
      o.Number("sectors", disk.sectors_count);
      o.Number("sectors_per_track", disk.sectors_per_track);
      o.Number("heads", disk.heads);
      o.Number("bytes_per_cluster", disk.bytes_per_cluster);
      o.Number("free_bytes", disk.free_bytes);
      o.Signed("catalogue_entries", disk.catalogue_entries);
      o.Signed("all_entries", disk.all_entries);
      o.Flag("blank", disk.blank);
      o.Flag("left_out", disk.left_out);
      o.TextOrNull("left_out_reason", disk.left_out_reason);
      o.TextOrNull("root_unreadable", disk.root_unreadable);
      std::string& faults = o.Key("unreadable");
      faults += '[';
      for (size_t i = 0; i < disk.unreadable.size(); ++i) {
        if (i > 0) faults += ',';
        const SectorFault& fault = disk.unreadable[i];
        // Ends with each turn of the loop, so its brace stands before the next comma or the
        // closing bracket.
        Object f(faults);
        f.Number("index", fault.index);
        f.Signed("cylinder", fault.cylinder);
        f.Signed("head", fault.head);
        f.Signed("sector", fault.sector);
        f.Text("reason", fault.reason);
      }
      faults += ']';
    }
    out += '\n';
  }

  // The line has the same members whatever the entry holds: an empty value is written as null, an
  // empty text or an empty list, not left out. Only the members inside digests vary.
  void EntryLine(std::string& out, const EntryRecord& entry) const {
    {
      Object o(out);
      o.Text("type", "entry");
      o.Signed("disk", entry.disk);
      o.Text("path", entry.path);
      o.Text("long_path", entry.long_path);
      o.Text("short_name", entry.short_name);
      o.TextOrNull("long_name", entry.long_name);
      o.TextOrNull("host_name", entry.host_name);
      o.Text("kind", KindWord(entry.kind));
      o.Number("attributes", entry.attributes);
      o.Number("size", entry.size);
      o.TextOrNull("modified", entry.modified);
      o.TextOrNull("created", entry.created);
      o.TextOrNull("accessed", entry.accessed);
      o.Number("first_cluster", entry.first_cluster);
      o.Number("clusters", entry.clusters);
      o.Flag("chain_matches", entry.chain_matches);
      o.TextOrNull("chain_problem", entry.chain_problem);
      o.Flag("deleted", entry.deleted);
      o.DigestsOf("digests", hashes_, entry.digests);
      o.TextOrNull("unreadable", entry.unreadable);
      o.Numbers("unreadable_sectors", entry.unreadable_sectors);
    }
    out += '\n';
  }

  std::string path_;
  std::vector<std::string> hashes_;
  TextFile file_;
};

}  // namespace

std::unique_ptr<Writer> MakeJsonLinesWriter(const std::string& path) {
  return std::make_unique<JsonLinesWriter>(path);
}

}  // namespace details
