/*
 * Turns the text of the command line's options into a set of digests or a form of output file, and
 * words the refusal of a value that will not do. The refusal for --hash and --details rests on the
 * same parsers that read the values, so what is accepted there is what they can read. No state is
 * kept between calls.
 */
#include "details/options.h"

#include <cctype>

namespace details {

std::vector<std::string> HashSet::Names() const {
  std::vector<std::string> names;
  if (md5) names.emplace_back("md5");
  if (sha1) names.emplace_back("sha1");
  if (sha256) names.emplace_back("sha256");
  if (crc32) names.emplace_back("crc32");
  return names;
}

HashSet DefaultHashes() {
  HashSet set;
  set.md5 = set.sha1 = true;
  return set;
}

// Names must match whole and in lower case, so an empty list, "md5," and "md5, sha1" all give
// none; "none" counts only when it stands alone. A name given twice sets its flag again.
std::optional<HashSet> ParseHashes(const std::string& list) {
  HashSet set;
  if (list == "none") return set;
  size_t at = 0;
  for (;;) {
    size_t comma = list.find(',', at);
    std::string name = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (name == "md5") {
      set.md5 = true;
    } else if (name == "sha1") {
      set.sha1 = true;
    } else if (name == "sha256") {
      set.sha256 = true;
    } else if (name == "crc32") {
      set.crc32 = true;
    } else {
      return std::nullopt;
    }
    if (comma == std::string::npos) return set;
    at = comma + 1;
  }
}

std::optional<Form> FormOf(const std::string& path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a folder's name: "old.db/list" has no ending.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
  std::string ending = path.substr(dot);
  for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ending == ".sqlite" || ending == ".db") return Form::kSqlite;
  if (ending == ".csv") return Form::kCsv;
  if (ending == ".jsonl") return Form::kJsonLines;
  if (ending == ".xml") return Form::kDfxml;
  return std::nullopt;
}

std::string OptionRefusal(const std::string& option, const std::string& value) {
  if (option == "--hash") {
    if (ParseHashes(value)) return "";
    return "--hash takes md5, sha1, sha256 and crc32 between commas, or none, not '" + value + "'";
  }
  std::optional<Form> form = FormOf(value);
  if (option == "--resume") {
    // A database is cut back to the journal's point row by row; a text
    // form's end is not kept in the journal.
    if (form && *form != Form::kSqlite) {
      return "--resume goes on with the details in a SQLite database only, not '" + value +
             "': a resumed run cannot cut a text form back to its last whole disk";
    }
    // Only a known text form is refused here; a value without a known ending passes this branch.
    return "";
  }
  const std::string forms =
      "--details takes a file ending in .sqlite or .db (SQLite), .csv, .jsonl (JSON Lines) or "
      ".xml (DFXML)";
  if (!form) return forms + ", not '" + value + "'";
  return "";
}

}  // namespace details
