#include "platform/short_names.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "platform/files.h"

namespace platform {
namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Characters that an 8.3 name may hold besides letters and digits. Bytes of
// the upper half are left out: on the host they are pieces of UTF-8.
bool ShortChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(static_cast<char>(c)) != std::string::npos;
}

bool AllShort(const std::string& s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return ShortChar(static_cast<unsigned char>(c)); });
}

// Splits a valid 8.3 host name; false when the name is not one.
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
    out.push_back(ShortChar(c) ? static_cast<char>(std::toupper(c)) : '_');
  }
  return out;
}

}  // namespace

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
  std::vector<std::string> others;
  // Valid names first, so that a generated name never takes one of them.
  for (const std::string& host : host_names) {
    if (host == "." || host == "..") continue;
    std::string name, extension;
    if (SplitValid(host, name, extension) &&
        taken.insert(PaddedName(Upper(name), Upper(extension))).second) {
      result.push_back({host, Upper(name), Upper(extension)});
    } else {
      others.push_back(host);
    }
  }
  // The generated name of a host name depends on the first six characters
  // of its cleaned base and its extension only; names that share them take
  // BASE~1, BASE~2, ... in turn, so each of them goes on from the number the
  // one before it took instead of trying every number again.
  std::map<std::string, int> next_number;
  for (const std::string& host : others) {
    size_t dot = host.rfind('.');
    bool has_extension = dot != std::string::npos && dot > 0;
    std::string base = Clean(has_extension ? host.substr(0, dot) : host);
    std::string extension = has_extension ? Clean(host.substr(dot + 1)).substr(0, 3) : "";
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

std::string ComponentName(const std::string& component) {
  if (component == "." || component == "..") return component;
  std::string name, extension;
  size_t dot = component.find('.');
  if (dot == std::string::npos && component.size() > 8 && component[8] == ' ') {
    name = component.substr(0, 8);
    extension = component.substr(9);
  } else {
    name = component.substr(0, dot);
    extension = dot == std::string::npos ? "" : component.substr(dot + 1);
  }
  auto trim = [](std::string& s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
  };
  trim(name);
  trim(extension);
  name = Upper(name);
  extension = Upper(extension);
  return FullName(name, extension);
}

}  // namespace platform
