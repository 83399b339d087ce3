// The details catalogue's options as the command line gives them: --details
// FILE (its form told by FILE's ending) and --hash LIST.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace details {

// The digests asked for.
struct HashSet {
  bool md5 = false, sha1 = false, sha256 = false, crc32 = false;
  bool any() const { return md5 || sha1 || sha256 || crc32; }
  // Their names in the order md5, sha1, sha256, crc32.
  std::vector<std::string> Names() const;
};

// The default: md5 and sha1.
HashSet DefaultHashes();
// A list of md5, sha1, sha256 and crc32 between commas, or "none"; none for
// anything else.
std::optional<HashSet> ParseHashes(const std::string& list);

// The forms of the details catalogue, by the ending of a file's name.
enum class Form { kSqlite, kCsv, kJsonLines, kDfxml };
// The form of `path` by its ending (case ignored): .sqlite or .db, .csv,
// .jsonl, .xml; none for any other.
std::optional<Form> FormOf(const std::string& path);

// Why an option's value is refused ("--details takes a file ending in
// .sqlite, .db, .csv, .jsonl or .xml"), or empty where it is taken. `option`
// is "--details" or "--hash".
std::string OptionRefusal(const std::string& option, const std::string& value);

}  // namespace details
