// The compressed sectors of a SaveDskF image (AA5A): 12-bit codes, two in
// three bytes, each naming a string of a table that never starts again.
// Codes 1 to 256 are the bytes 0 to 255; each code after the first makes a
// string anew in place of the oldest string that no other string extends:
// the previous code's string and one byte more.
#include <string>
#include <vector>

#include "base/numbers.h"
#include "disks/sector_images/sector_images.h"

namespace platform {
namespace {

constexpr int kCodes = 4096;
constexpr int kFirstMade = 257;  // codes from here on are made as the data go
constexpr int kNone = 0;         // code 0 ends the data, so it links no entry

class Strings {
 public:
  Strings() : entries_(kCodes) {
    for (int c = 1; c < kFirstMade; ++c) {
      auto byte = static_cast<uint8_t>(c - 1);
      entries_[c] = {kNone, byte, byte, 1, 1, kNone, kNone};  // never made anew
    }
    for (int c = kFirstMade; c < kCodes; ++c) Append(c);
  }

  bool Known(int code) const { return entries_[code].length > 0; }

  // Why `code` cannot follow `previous` (kNone for the first code): "" when
  // it can. It names a string, or the oldest leaf, which is made anew before
  // it is read; the previous code is not that leaf (no writer gives it).
  std::string Fault(int previous, int code) const {
    if (previous != kNone && previous == oldest_) return "follows the string it makes anew";
    bool made_now = previous != kNone && code == oldest_;
    return Known(code) || made_now ? "" : "names no string";
  }

  // The table's work before the string of `code` is written, `previous` the
  // code before it, when Fault finds none: the oldest leaf becomes the
  // previous string and the first byte of `code`'s string, or of the
  // previous string when `code` is that leaf itself.
  void Make(int previous, int code) {
    // The entries form a forest with no cycle, so one at least has no
    // child: the list of leaves is never empty.
    const int leaf = oldest_;
    const uint8_t byte = code == leaf ? entries_[previous].first : entries_[code].first;
    Remove(leaf);
    if (Known(leaf)) Unlink(entries_[leaf].parent);
    Entry& before = entries_[previous];
    if (before.children++ == 0 && previous >= kFirstMade) Remove(previous);
    entries_[leaf] = {previous, byte, before.first, before.length + 1, 0, kNone, kNone};
    Append(leaf);
  }

  // Appends the string of `code` to `out`, no further than `most` bytes.
  void Write(int code, std::vector<uint8_t>& out, size_t most) const {
    const size_t at = out.size();
    size_t i = entries_[code].length;
    out.resize(at + i);
    for (int c = code; i > 0; c = entries_[c].parent) out[at + --i] = entries_[c].last;
    if (out.size() > most) out.resize(most);
  }

 private:
  struct Entry {
    int parent;
    uint8_t last, first;
    int length;    // 0: no string yet
    int children;  // the strings that extend this one
    int older, newer;
  };

  // An entry's parent loses a child; with none left it is a leaf, the newest.
  void Unlink(int parent) {
    if (--entries_[parent].children == 0 && parent >= kFirstMade) Append(parent);
  }
  void Append(int c) {
    entries_[c].older = newest_;
    entries_[c].newer = kNone;
    (newest_ == kNone ? oldest_ : entries_[newest_].newer) = c;
    newest_ = c;
  }
  void Remove(int c) {
    const Entry& e = entries_[c];
    (e.older == kNone ? oldest_ : entries_[e.older].newer) = e.newer;
    (e.newer == kNone ? newest_ : entries_[e.newer].older) = e.older;
  }

  std::vector<Entry> entries_;
  int oldest_ = kNone, newest_ = kNone;  // the leaves from 257 on, oldest first
};

}  // namespace

std::string UnpackSaveDskF(const std::vector<uint8_t>& file, size_t at, size_t most,
                           std::vector<uint8_t>& out) {
  Strings strings;
  const size_t size = file.size();
  int previous = kNone;
  for (size_t k = 0; out.size() < most; ++k) {
    // Codes k and k + 1 (k even) share the three bytes from `p`.
    const size_t p = at + k / 2 * 3;
    if (at > size || size - at < k / 2 * 3 + (k % 2 == 0 ? 2 : 3)) {
      return "is not in the file, which ends at byte " + Thousands(size);
    }
    const int code =
        k % 2 == 0 ? file[p] << 4 | file[p + 1] >> 4 : (file[p + 1] & 0x0F) << 8 | file[p + 2];
    if (code == kNone) {
      return "is not in the file: its compressed data end at byte " + Thousands(p);
    }
    if (std::string fault = strings.Fault(previous, code); !fault.empty()) {
      return "cannot be unpacked: the compressed data break at byte " + Thousands(p) +
             ", where code " + std::to_string(code) + " " + fault;
    }
    if (previous != kNone) strings.Make(previous, code);
    strings.Write(code, out, most);
    previous = code;
  }
  return "";
}

}  // namespace platform
