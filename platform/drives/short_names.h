// 8.3 names for the names of a host folder. Host names are UTF-8 and short
// names are code page 437: a character the code page has becomes that
// character (upper-cased as DOS does: "Café.txt" is "CAFÉ.TXT", É being
// 144), one it lacks becomes "_". A name that is then a valid 8.3 name keeps
// it in upper case; every other name (too long, several dots, forbidden or
// lacking characters, a clash in upper case) gets a unique short name of the
// form BASE~N.EXT. The result depends only on the set of names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

struct ShortName {
  std::string host;       // the host's name
  std::string name;       // 1 to 8 characters, upper case
  std::string extension;  // 0 to 3 characters, upper case
};

// The short names of the entries of one folder ("." and ".." left out), in
// the byte order of their 11-character padded 8.3 form.
std::vector<ShortName> ShortNames(std::vector<std::string> host_names);

// The names of one host folder as its directory shows them, and a path
// component found among them: the exact host name, else the entry whose 8.3
// name it is, else the first in byte order of the host names equal to it
// without regard to case (as strcasecmp compares). Blanks at the end of a
// component do not belong to it, as on DOS.
class FolderNames {
 public:
  explicit FolderNames(std::vector<std::string> host_names);
  // Every entry, in the order of ShortNames.
  const std::vector<ShortName>& entries() const { return entries_; }
  // The host name that `component` names, or nullptr.
  const std::string* Find(std::string_view component);

 private:
  void MakeTables();

  std::vector<ShortName> entries_;
  // Positions in entries_ by the exact host name, by "NAME.EXT", and by the
  // host name in lower case. Made at the first lookup: a folder that is
  // only listed never needs them.
  std::unordered_map<std::string, size_t> exact_, short_, folded_;
  bool tables_made_ = false;
};

// The host names that may hold the 8.3 name of `component`, for a lookup
// that does not read the folder: for a plain 8.3 name of ASCII characters
// with no "~" in its name part (so that no generated name can be it), the
// name with each of its two parts in upper case, in lower case and with a
// capital first letter, and the component itself when it is one of the
// name's forms in another mix of cases; in byte order, each once. Of those
// that exist, the first holds the 8.3 name, as ShortNames gives it. Empty
// for any other component, which only the folder's names can tell.
std::vector<std::string> HostNamesToTry(std::string_view component);

// Upper case of a code page 437 character, as DOS gives it.
uint8_t DosUpper(uint8_t c);

// A host name (UTF-8) in code page 437, one byte per character, by the code
// page's own table (Cp437FromUnicode); a character the code page lacks, and
// each byte that is not part of a well-formed UTF-8 sequence, becomes "_",
// and `lossless` is false when any did.
std::string HostNameInCp437(const std::string& host, bool& lossless);

// The padded 11-character form ("README  TXT") that sorts and compares names.
std::string PaddedName(const std::string& name, const std::string& extension);

// Reads one path component as an 8.3 name: a blank-padded name field
// ("DOCS        ", "A       .TXT") or a plain name ("docs", "a.txt"), in
// upper case and without padding blanks, as "NAME" or "NAME.EXT".
std::string ComponentName(const std::string& component);

// Lays out "NAME.EXT" (or "NAME" without an extension) in upper case at
// `out`, which has room for the name, a dot and the extension; gives its
// length. ComponentName's last step, for a name and extension already taken
// apart and without padding blanks.
inline size_t LayOutKey(std::string_view name, std::string_view extension, char* out) {
  size_t n = 0;
  for (char c : name) out[n++] = static_cast<char>(DosUpper(static_cast<uint8_t>(c)));
  if (!extension.empty()) {
    out[n++] = '.';
    for (char c : extension) out[n++] = static_cast<char>(DosUpper(static_cast<uint8_t>(c)));
  }
  return n;
}

}  // namespace platform
