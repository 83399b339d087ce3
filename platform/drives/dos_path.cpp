#include <cctype>
#include <string_view>

#include "drives/short_names.h"
#include "platform/files.h"

namespace platform {

DosPath ParseDosPath(const std::string& path) {
  DosPath p;
  std::string_view rest = path;
  if (rest.size() >= 2 && rest[1] == ':') {
    p.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
    rest.remove_prefix(2);
  }
  p.absolute = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
  // Each part between separators (empty ones left out) is a directory; what
  // follows the last separator is the last part.
  size_t start = 0;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '\\' && rest[i] != '/') continue;
    if (i > start) p.directories.emplace_back(rest.substr(start, i - start));
    start = i + 1;
  }
  p.last.assign(rest.substr(start));
  return p;
}

std::string FullName(const std::string& name, const std::string& extension) {
  return extension.empty() ? name : name + "." + extension;
}

std::string WithEveryName(const std::string& path) {
  if (!path.empty() && (path.back() == ':' || path.back() == '\\')) return path + "*.*";
  return path;
}

std::string_view WithoutTrailingBlanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

void TrimTrailingBlanks(std::string& s) {
  s.resize(WithoutTrailingBlanks(s).size());
}

namespace {

// The 11-character template of one half of a pattern: "*" fills the rest of
// the half with "?".
void Expand(const std::string& half, size_t width, std::string& out) {
  size_t n = 0;
  for (char c : half) {
    if (n == width) break;
    if (c == '*') {
      while (n < width) {
        out.push_back('?');
        ++n;
      }
      break;
    }
    out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    ++n;
  }
  while (n++ < width) out.push_back(' ');
}

// The 11-character template of a pattern ("A?C.T*": "A?C     T??").
std::string PatternTemplate(const std::string& pattern) {
  std::string p_name = pattern, p_ext;
  size_t dot = pattern.find('.');
  if (dot != std::string::npos) {
    p_name = pattern.substr(0, dot);
    p_ext = pattern.substr(dot + 1);
  }
  std::string want;
  Expand(p_name, 8, want);
  Expand(p_ext, 3, want);
  return want;
}

// Does the 8.3 name fit the template? Compared in place, as Expand would
// lay the name out.
bool FitsTemplate(const std::string& want, std::string_view name, std::string_view extension) {
  auto fits = [&](std::string_view half, size_t from, size_t width) {
    for (size_t i = 0; i < width; ++i) {
      char w = want[from + i];
      if (w == '?') continue;
      char h = i < half.size()
                   ? static_cast<char>(std::toupper(static_cast<unsigned char>(half[i])))
                   : ' ';
      if (w != h) return false;
    }
    return true;
  };
  return fits(name, 0, 8) && fits(extension, 8, 3);
}

}  // namespace

SearchFilter::SearchFilter(const DosPath& search, uint8_t attributes)
    : pattern_(PatternTemplate(search.last)),
      wild_(search.last.find_first_of("*?") != std::string::npos),
      wanted_(ComponentName(search.last)),
      attributes_(attributes) {
  every_name_ = pattern_.find_first_not_of('?') == std::string::npos;
}

bool SearchFilter::Finds(std::string_view name, std::string_view extension, uint8_t attributes,
                         std::string_view key) const {
  if ((attributes & attribute::kVolume) && !(attributes_ & attribute::kVolume)) return false;
  if ((attributes & (attribute::kHidden | attribute::kSystem | attribute::kDirectory)) &
      ~attributes_) {
    return false;
  }
  if (!wild_) return key == wanted_;
  if (every_name_) return true;
  // "." and ".." match a pattern as an empty name does.
  if (name == "." || name == "..") return FitsTemplate(pattern_, "", "");
  return FitsTemplate(pattern_, name, extension);
}

bool MatchesDosPattern(const std::string& pattern, const std::string& name,
                       const std::string& extension) {
  return FitsTemplate(PatternTemplate(pattern), name, extension);
}

}  // namespace platform
