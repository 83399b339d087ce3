#include "drives/enclosing_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/descriptor.h"

namespace platform {
namespace {

// More folders above one than any real tree has: a walk that goes on
// longer is given up.
constexpr int kDeepest = 4096;
// Links followed at the end of a path before it is given up, as the kernel
// gives up with ELOOP.
constexpr int kLinks = 40;

std::string Parent(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::optional<size_t> EnclosingFolder(const std::string& folder,
                                      const std::vector<FileIdentity>& folders) {
  if (folders.empty()) return std::nullopt;
  Descriptor at(::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (!at.valid() || ::fstat(at.get(), &st) != 0) return std::nullopt;
  for (int depth = 0; depth < kDeepest; ++depth) {
    FileIdentity id{st.st_dev, st.st_ino};
    auto it = std::find(folders.begin(), folders.end(), id);
    if (it != folders.end()) return static_cast<size_t>(it - folders.begin());
    Descriptor up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat above;
    if (!up.valid() || ::fstat(up.get(), &above) != 0) return std::nullopt;
    if (above.st_dev == st.st_dev && above.st_ino == st.st_ino) return std::nullopt;  // the root
    at = std::move(up);
    st = above;
  }
  return std::nullopt;
}

std::string FolderWritten(const std::string& path) {
  std::string target = path;
  for (int links = 0; links < kLinks; ++links) {
    char to[4096];
    ssize_t n = ::readlink(target.c_str(), to, sizeof to);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof to) break;  // no link: the file itself
    std::string next(to, static_cast<size_t>(n));
    target = next[0] == '/' ? next : Parent(target) + "/" + next;
  }
  return Parent(target);
}

}  // namespace platform
