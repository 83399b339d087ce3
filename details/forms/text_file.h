// What the text forms share: their file, written one whole piece at a time,
// and the reading of a record's text as UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "details/records.h"

namespace details {

// A file written a piece at a time (a run's header, a disk, the end), each
// piece with write(2) alone, so that what a returned Put() wrote is the
// system's whether the program is killed or not. A piece that does not go
// out whole is cut off again, so that the file ends after the last whole
// piece; the first error stays, and every later call gives it.
class TextFile {
 public:
  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile();
  // Creates the file, or empties it; a DOS error number.
  int Create(const std::string& path);
  int Put(const std::string& piece);
  int Close();
  // The first error in the error row's words, after the file's name
  // ("'x.csv': error 61 (the disk is full)"); empty while there is none.
  std::string Why(const std::string& path) const;

 private:
  int fd_ = -1;
  uint64_t length_ = 0;
  int error_ = 0;
};

// One step through UTF-8 text: the code point at `at` and its length in
// bytes, or -1 and 1 for a byte that does not start a well-formed sequence
// (a stray or missing continuation, an overlong form, a surrogate, a code
// point past U+10FFFF). Every byte is read: none is skipped.
struct Utf8Step {
  int32_t code;
  size_t length;
};
Utf8Step NextUtf8(const std::string& text, size_t at);

// The digests asked for, in the order of the run's list, as (name, value);
// a digest not known is left out.
std::vector<std::pair<std::string, std::string>> DigestList(const std::vector<std::string>& hashes,
                                                            const Digests& digests);
// The one digest of that name, or none.
const std::optional<std::string>& DigestNamed(const Digests& digests, const std::string& name);

// "file", "directory" or "volume label".
const char* KindWord(EntryKind kind);

}  // namespace details
