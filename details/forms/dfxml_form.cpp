// The DFXML form, in the shape of the forensic walkers' output: the header,
// the creator, then for each disk a source naming its image and a volume
// with a fileobject for each of its entries (filename from the root with the
// long names, name type, size, allocated or not, times as stored, digests).
//
// XML 1.0 cannot carry some characters at all, even as references: the
// controls but tab, line feed and carriage return, U+FFFE and U+FFFF, and
// bytes that are not well-formed UTF-8. An element whose text holds any of
// them has each written as U+FFFD, and the text's exact bytes in hexadecimal
// in its attribute `hex`.
#include <cstdio>
#include <string>
#include <vector>

#include "details/text_forms.h"
#include "forms/text_file.h"

namespace details {
namespace {

bool Carried(int32_t code) {
  if (code < 0) return false;
  if (code < 0x20) return code == '\t' || code == '\n' || code == '\r';
  return code != 0xFFFE && code != 0xFFFF;
}

// `text` escaped for element content or an attribute between single quotes;
// false when some of it could not be carried.
bool Escaped(std::string& out, const std::string& text) {
  bool whole = true;
  for (size_t at = 0; at < text.size();) {
    Utf8Step step = NextUtf8(text, at);
    if (!Carried(step.code)) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      whole = false;
    } else if (step.code == '&') {
      out += "&amp;";
    } else if (step.code == '<') {
      out += "&lt;";
    } else if (step.code == '>') {
      out += "&gt;";
    } else if (step.code == '\'') {
      out += "&apos;";
    } else if (step.code == '"') {
      out += "&quot;";
    } else if (step.code == '\r') {
      out += "&#13;";  // a parser reads a carriage return itself as a line feed
    } else {
      out.append(text, at, step.length);
    }
    at += step.length;
  }
  return whole;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (char c : bytes) {
    hex += kDigits[static_cast<uint8_t>(c) >> 4];
    hex += kDigits[static_cast<uint8_t>(c) & 15];
  }
  return hex;
}

// <name attributes>text</name> on a line of its own.
void Element(std::string& out, const char* indent, const char* name, const std::string& text,
             const std::string& attributes = "") {
  std::string body;
  bool whole = Escaped(body, text);
  out += indent;
  out += '<';
  out += name;
  out += attributes;
  if (!whole) out += " hex='" + Hex(text) + "'";
  out += '>';
  out += body;
  out += "</";
  out += name;
  out += ">\n";
}
void Element(std::string& out, const char* indent, const char* name, uint64_t value) {
  Element(out, indent, name, std::to_string(value));
}

// A path of the records ("DOCS\OLD\README.TXT") with the walkers' slashes.
std::string SlashPath(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// "1994-03-07T12:30:02" to the second, as the walkers give FAT times.
std::string ToSeconds(const std::string& time) {
  return time.substr(0, 19);
}

class DfxmlWriter : public Writer {
 public:
  explicit DfxmlWriter(std::string path) : path_(std::move(path)) {}

  int Begin(const RunRecord& run) override {
    hashes_ = run.hashes;
    if (int error = file_.Create(path_)) return error;
    std::string program = run.program, version;
    if (size_t space = program.rfind(' '); space != std::string::npos) {
      version = program.substr(space + 1);
      program.resize(space);
    }
    // The command line as given, the program's own name first.
    std::string command_line;
    for (const std::string& argument : run.arguments) {
      command_line += (command_line.empty() ? "" : " ") + ShellWord(argument);
    }
    std::string out =
        "<?xml version='1.0' encoding='UTF-8'?>\n"
        "<dfxml \n"
        "  xmlns='http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML'\n"
        "  xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance'\n"
        "  xmlns:dc='http://purl.org/dc/elements/1.1/'\n"
        "  version='1.0'>\n"
        "  <metadata>\n"
        "    <dc:type>Disk Image</dc:type>\n"
        "  </metadata>\n"
        "  <creator version='1.0'>\n";
    Element(out, "    ", "program", program);
    Element(out, "    ", "version", version);
    out += "    <execution_environment>\n";
    Element(out, "      ", "command_line", command_line);
    Element(out, "      ", "start_time", run.started);
    out += "    </execution_environment>\n  </creator>\n";
    return file_.Put(out);
  }

  int Disk(const DiskRecord& disk, const std::vector<EntryRecord>& entries) override {
    std::string out = "  <source>\n";
    std::string image = disk.image;
    for (const std::string& level : disk.within) image += '/' + level;
    Element(out, "    ", "image_filename", image);
    out += "  </source>\n";
    out += disk.partition == 0 ? "  <volume offset='0'>\n" : "  <volume>\n";
    if (disk.partition == 0) Element(out, "    ", "partition_offset", 0);
    if (disk.bytes_per_sector != 0) {
      Element(out, "    ", "sector_size", disk.bytes_per_sector);
      // A FAT volume's blocks are its sectors.
      Element(out, "    ", "block_size", disk.bytes_per_sector);
    }
    if (!disk.fat_type.empty()) {
      std::string lower = disk.fat_type;
      for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      Element(out, "    ", "ftype_str", lower);
    }
    if (disk.sectors_count != 0) {
      Element(out, "    ", "block_count", disk.sectors_count);
      Element(out, "    ", "first_block", 0);
      Element(out, "    ", "last_block", disk.sectors_count - 1);
    }
    if (disk.left_out) Element(out, "    ", "error", "left out: " + disk.left_out_reason);
    if (!disk.root_unreadable.empty()) Element(out, "    ", "error", disk.root_unreadable);
    uint64_t id = 0;
    for (const EntryRecord& entry : entries) FileObject(out, disk, entry, ++id);
    out += "  </volume>\n";
    return file_.Put(out);
  }

  std::string Why() const override { return file_.Why(path_); }

  int End() override {
    int error = file_.Put("</dfxml>\n");
    int closed = file_.Close();
    return error != 0 ? error : closed;
  }

 private:
  void FileObject(std::string& out, const DiskRecord& disk, const EntryRecord& entry,
                  uint64_t id) const {
    const char* in = "      ";
    out += "    <fileobject>\n";
    std::string name;
    if (entry.kind == EntryKind::kVolumeLabel) {
      name = entry.short_name;
      if (name.size() < 11) name.resize(11, ' ');
      name += " (Volume Label Entry)";
    } else {
      name = SlashPath(entry.long_path.empty() ? entry.path : entry.long_path);
    }
    Element(out, in, "filename", name);
    Element(out, in, "partition", static_cast<uint64_t>(disk.partition == 0 ? 1 : disk.partition));
    Element(out, in, "id", id);
    bool directory = entry.kind == EntryKind::kDirectory;
    Element(out, in, "name_type", directory ? "d" : "r");
    // A directory's size is its clusters'.
    Element(out, in, "filesize",
            directory ? entry.clusters * disk.bytes_per_cluster
                      : (entry.kind == EntryKind::kVolumeLabel ? 0 : entry.size));
    Element(out, in, entry.deleted ? "unalloc" : "alloc", 1);
    Element(out, in, "meta_type", directory ? 2 : 1);
    if (!entry.modified.empty()) {
      Element(out, in, "mtime", ToSeconds(entry.modified), " prec=\"2\"");
    }
    if (!entry.accessed.empty()) {
      Element(out, in, "atime", entry.accessed.substr(0, 10) + "T00:00:00", " prec=\"86400\"");
    }
    if (!entry.created.empty()) {
      Element(out, in, "crtime", ToSeconds(entry.created), " prec=\"2\"");
    }
    for (const auto& [hash, value] : DigestList(hashes_, entry.digests)) {
      Element(out, in, "hashdigest", value, " type='" + hash + "'");
    }
    if (!entry.unreadable.empty()) Element(out, in, "error", entry.unreadable);
    out += "    </fileobject>\n";
  }

  // An argument as a shell would read it back: quoted where it holds
  // anything but plain characters.
  static std::string ShellWord(const std::string& word) {
    if (!word.empty() &&
        word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                               "_-.,/:=+@%") == std::string::npos) {
      return word;
    }
    std::string quoted = "'";
    for (char c : word) {
      if (c == '\'') {
        quoted += "'\\''";
      } else {
        quoted += c;
      }
    }
    return quoted + "'";
  }

  std::string path_;
  std::vector<std::string> hashes_;
  TextFile file_;
};

}  // namespace

std::unique_ptr<Writer> MakeDfxmlWriter(const std::string& path) {
  return std::make_unique<DfxmlWriter>(path);
}

}  // namespace details
