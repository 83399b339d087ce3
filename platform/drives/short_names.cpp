#include "drives/short_names.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <set>
#include <string_view>

#include "drives/cp437.h"
#include "platform/files.h"

namespace platform {
namespace {

// Code page 437 upper case as DOS gives it (its country table for the code
// page): accented letters with an upper-case form in the code page take it,
// the others become the plain letter.
constexpr uint8_t kUpperHigh[][2] = {
    {0x81, 0x9A}, {0x82, 0x90}, {0x83, 'A'}, {0x84, 0x8E}, {0x85, 'A'}, {0x86, 0x8F}, {0x87, 0x80},
    {0x88, 'E'},  {0x89, 'E'},  {0x8A, 'E'}, {0x8B, 'I'},  {0x8C, 'I'}, {0x8D, 'I'},  {0x91, 0x92},
    {0x93, 'O'},  {0x94, 0x99}, {0x95, 'O'}, {0x96, 'U'},  {0x97, 'U'}, {0x98, 'Y'},  {0xA0, 'A'},
    {0xA1, 'I'},  {0xA2, 'O'},  {0xA3, 'U'}, {0xA4, 0xA5},
};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(DosUpper(static_cast<uint8_t>(c)));
  return s;
}

// Characters that an 8.3 name may hold besides letters and digits; every
// character of the upper half of the code page may stand in one too.
bool ShortChar(unsigned char c) {
  if (std::isalnum(c) || c >= 128) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(static_cast<char>(c)) != std::string::npos;
}

bool AllShort(const std::string& s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return ShortChar(static_cast<unsigned char>(c)); });
}

// Splits a valid 8.3 name; false when the name is not one.
bool SplitValid(const std::string& host, std::string& name, std::string& extension) {
  size_t dot = host.find('.');
  name = host.substr(0, dot);
  extension = dot == std::string::npos ? "" : host.substr(dot + 1);
  if (name.empty() || name.size() > 8 || extension.size() > 3) return false;
  if (dot != std::string::npos && extension.empty()) return false;
  return AllShort(name) && AllShort(extension);
}

// Upper case, blanks and dots dropped, other forbidden characters as "_".
std::string Clean(const std::string& s) {
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == ' ' || c == '.') continue;
    out.push_back(ShortChar(c) ? static_cast<char>(DosUpper(c)) : '_');
  }
  return out;
}

}  // namespace

uint8_t DosUpper(uint8_t c) {
  static const std::array<uint8_t, 256> kUpper = [] {
    std::array<uint8_t, 256> upper{};
    for (int i = 0; i < 256; ++i) upper[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    for (int i = 'a'; i <= 'z'; ++i) upper[static_cast<size_t>(i)] = static_cast<uint8_t>(i - 32);
    for (const auto& pair : kUpperHigh) upper[pair[0]] = pair[1];
    return upper;
  }();
  return kUpper[c];
}

std::string HostNameInCp437(const std::string& host, bool& lossless) {
  lossless = true;
  std::string out;
  std::string_view rest = host;
  while (!rest.empty()) {
    char32_t c = 0;
    size_t n = DecodeUtf8(rest, c);
    std::optional<uint8_t> code = n > 0 ? Cp437FromUnicode(c) : std::nullopt;
    // A character the code page lacks, or a byte that is not UTF-8, is "_".
    out.push_back(code ? static_cast<char>(*code) : '_');
    lossless = lossless && code.has_value();
    rest.remove_prefix(n > 0 ? n : 1);
  }
  return out;
}

std::string PaddedName(const std::string& name, const std::string& extension) {
  std::string s = name.substr(0, 8);
  s.resize(8, ' ');
  std::string e = extension.substr(0, 3);
  e.resize(3, ' ');
  return s + e;
}

std::vector<ShortName> ShortNames(std::vector<std::string> host_names) {
  std::sort(host_names.begin(), host_names.end());
  std::vector<ShortName> result;
  std::set<std::string> taken;
  std::vector<std::pair<std::string, std::string>> others;  // the host name, in code page 437
  // Valid names first, so that a generated name never takes one of them.
  for (const std::string& host : host_names) {
    if (host == "." || host == "..") continue;
    bool lossless = false;
    std::string pc = HostNameInCp437(host, lossless);
    std::string name, extension;
    if (lossless && SplitValid(pc, name, extension) &&
        taken.insert(PaddedName(Upper(name), Upper(extension))).second) {
      result.push_back({host, Upper(name), Upper(extension)});
    } else {
      others.emplace_back(host, std::move(pc));
    }
  }
  // The generated name of a host name depends on the first six characters
  // of its cleaned base and its extension only; names that share them take
  // BASE~1, BASE~2, ... in turn, so each of them goes on from the number the
  // one before it took instead of trying every number again.
  std::map<std::string, int> next_number;
  for (const auto& [host, pc] : others) {
    size_t dot = pc.rfind('.');
    bool has_extension = dot != std::string::npos && dot > 0;
    std::string base = Clean(has_extension ? pc.substr(0, dot) : pc);
    std::string extension = has_extension ? Clean(pc.substr(dot + 1)).substr(0, 3) : "";
    if (base.empty()) base = "_";
    int& n = next_number[base.substr(0, 6) + "." + extension];
    for (;;) {
      std::string tail = "~" + std::to_string(++n);
      std::string name = base.substr(0, 8 - tail.size()) + tail;
      if (taken.insert(PaddedName(name, extension)).second) {
        result.push_back({host, name, extension});
        break;
      }
    }
  }
  std::sort(result.begin(), result.end(), [](const ShortName& a, const ShortName& b) {
    return PaddedName(a.name, a.extension) < PaddedName(b.name, b.extension);
  });
  return result;
}

namespace {

// A host name as strcasecmp compares it: each byte in the locale's lower
// case.
std::string Folded(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

FolderNames::FolderNames(std::vector<std::string> host_names)
    : entries_(ShortNames(std::move(host_names))) {}

void FolderNames::MakeTables() {
  for (size_t i = 0; i < entries_.size(); ++i) {
    const ShortName& e = entries_[i];
    exact_.emplace(e.host, i);
    short_.emplace(FullName(e.name, e.extension), i);
    auto [it, added] = folded_.emplace(Folded(e.host), i);
    if (!added && e.host < entries_[it->second].host) it->second = i;
  }
  tables_made_ = true;
}

const std::string* FolderNames::Find(std::string_view component) {
  if (!tables_made_) MakeTables();
  auto in = [this](const std::unordered_map<std::string, size_t>& table,
                   const std::string& key) -> const std::string* {
    auto it = table.find(key);
    return it == table.end() ? nullptr : &entries_[it->second].host;
  };
  std::string name(WithoutTrailingBlanks(component));
  if (const std::string* host = in(exact_, name)) return host;
  if (const std::string* host = in(short_, ComponentName(name))) return host;
  return in(folded_, Folded(name));
}

std::vector<std::string> HostNamesToTry(std::string_view component) {
  std::string key = ComponentName(std::string(component));
  std::string name, extension;
  bool ascii = std::all_of(key.begin(), key.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 128; });
  if (!ascii || !SplitValid(key, name, extension) || name.find('~') != std::string::npos) {
    return {};
  }
  auto forms = [](const std::string& part) {
    std::string lower = part;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string capital = lower;
    if (!capital.empty())
      capital[0] = static_cast<char>(DosUpper(static_cast<uint8_t>(capital[0])));
    return std::array<std::string, 3>{part, lower, capital};
  };
  std::set<std::string> names;
  for (const std::string& n : forms(name)) {
    for (const std::string& e : forms(extension)) names.insert(FullName(n, e));
  }
  std::string given(WithoutTrailingBlanks(component));
  if (Upper(given) == key) names.insert(given);
  return {names.begin(), names.end()};
}

std::string ComponentName(const std::string& component) {
  if (component == "." || component == "..") return component;
  std::string_view c = component, name, extension;
  size_t dot = c.find('.');
  if (dot == std::string_view::npos && c.size() > 8 && c[8] == ' ') {
    name = c.substr(0, 8);
    extension = c.substr(9);
  } else {
    name = c.substr(0, dot);
    extension = dot == std::string_view::npos ? std::string_view() : c.substr(dot + 1);
  }
  name = WithoutTrailingBlanks(name);
  extension = WithoutTrailingBlanks(extension);
  std::string out(name.size() + 1 + extension.size(), '\0');
  out.resize(LayOutKey(name, extension, out.data()));
  return out;
}

}  // namespace platform
