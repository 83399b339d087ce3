// Host folders as disks: 8.3 names for every host name, their order, hidden
// and special entries.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "drives/short_names.h"
#include "platform/drives.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "support/support.h"

// How many host folders were opened to be read: the volume reads a folder
// through fdopendir, counted here on its way to the C library.
namespace {
int folders_read = 0;
}
extern "C" DIR* fdopendir(int fd) {
  using Real = DIR* (*)(int);
  static Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fdopendir"));
  ++folders_read;
  return real(fd);
}

namespace {

std::vector<std::string> Names(const std::vector<platform::ShortName>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    out.push_back(n.host + "=" + (n.extension.empty() ? n.name : n.name + "." + n.extension));
  }
  return out;
}

// The bytes of the file that `path` names, or "E" and the error.
std::string Contents(platform::Drives& drives, const std::string& path) {
  std::unique_ptr<platform::InputFile> in;
  if (int e = drives.OpenInput(path, in)) return "E" + std::to_string(e);
  std::string bytes;
  uint8_t buffer[256];
  while (long n = in->Read(buffer, sizeof buffer)) {
    if (n < 0) return "E" + std::to_string(-n);
    bytes.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
  }
  return bytes;
}

// Every entry a search of `pattern` finds, hidden and system ones too, as
// "NAME.EXT" with "/" after a directory and "*" after a system entry; or
// "E" and the error.
std::vector<std::string> Listing(platform::Drives& drives, const std::string& pattern) {
  using namespace platform::attribute;
  std::vector<platform::DirEntry> found;
  if (int e = drives.Search(pattern, kDirectory | kHidden | kSystem, found)) {
    return {"E" + std::to_string(e)};
  }
  std::vector<std::string> out;
  for (const auto& f : found) {
    out.push_back(platform::FullName(f) + ((f.attributes & kDirectory) ? "/" : "") +
                  ((f.attributes & kSystem) ? "*" : ""));
  }
  return out;
}

TEST(ShortNames, ValidNamesStayOthersGetAliases) {
  EXPECT_EQ(
      Names(platform::ShortNames({"readme", "a.txt", "Long File Name.text", "archive.tar.gz",
                                  "README", "x+y.c", "ABCDEFGHI", "LongFi~1.tex"})),
      (std::vector<std::string>{"a.txt=A.TXT", "ABCDEFGHI=ABCDEF~1", "archive.tar.gz=ARCHIV~1.GZ",
                                "LongFi~1.tex=LONGFI~1.TEX", "Long File Name.text=LONGFI~2.TEX",
                                "README=README", "readme=README~1", "x+y.c=X_Y~1.C"}));
  std::vector<std::string> many;
  for (int i = 0; i < 12; ++i) many.push_back("very long name " + std::to_string(i) + ".txt");
  std::vector<platform::ShortName> s = platform::ShortNames(many);
  std::set<std::string> unique;
  for (const auto& n : s) {
    EXPECT_LE(n.name.size(), 8u);
    unique.insert(n.name);
  }
  EXPECT_EQ(unique.size(), 12u);
  EXPECT_EQ(unique.count("VERYLO~1"), 1u);
  EXPECT_EQ(unique.count("VERYL~10"), 1u);
}

TEST(ShortNames, ComponentsAreReadAsNameFields) {
  struct Case {
    std::string component, name;
  } cases[] = {{"DOCS    ", "DOCS"},
               {"DOCS        ", "DOCS"},
               {"A       .TXT", "A.TXT"},
               {"A        TXT", "A.TXT"},
               {"docs", "DOCS"},
               {"a.txt", "A.TXT"},
               {"..", ".."},
               {"LONGFI~1.TEX", "LONGFI~1.TEX"}};
  for (const Case& c : cases)
    EXPECT_EQ(platform::ComponentName(c.component), c.name) << c.component;
}

// A path component is the exact host name, else an 8.3 name, else a host
// name in another case (the first of them in byte order); blanks at its end
// are no part of it.
TEST(FolderNames, FindExactThenShortThenAnyCaseName) {
  platform::FolderNames names(
      {"README", "readme", "My Documents", "Long Name Two", "long name two", "x.c"});
  struct Case {
    std::string component;
    const char* host;  // nullptr: none
  } cases[] = {
      {"readme", "readme"},  // exact, though it is README's 8.3 name too
      {"README", "README"},
      {"README~1", "readme"},
      {"readme~1", "readme"},
      {"MYDOCU~1", "My Documents"},
      {"MYDOCU~1    ", "My Documents"},  // a name field read back from the screen
      {"MYDOCU~1.   ", "My Documents"},
      {"X       .C  ", "x.c"},
      {"X.C", "x.c"},
      {"my documents", "My Documents"},
      {"My Documents   ", "My Documents"},
      {"MY DOCUMENTS  ", "My Documents"},
      {"LONG NAME TWO", "Long Name Two"},  // the first in byte order
      {"long name two", "long name two"},
      {"README~2", nullptr},
      {"My Documents/x", nullptr},
      {"..", nullptr},
      {"   ", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.component + "'");
    const std::string* host = names.Find(c.component);
    if (c.host == nullptr) {
      EXPECT_EQ(host, nullptr) << *host;
    } else {
      ASSERT_NE(host, nullptr);
      EXPECT_EQ(*host, c.host);
    }
  }
}

TEST(FolderVolume, ListsShortNamesInOrderWithoutHiddenOrSpecialEntries) {
  support::TempDir dir;
  std::string disk = dir / "disk";
  std::filesystem::create_directories(disk + "/My Documents/deeper");
  for (const char* f : {"zeta.txt", "Alpha.TXT", "notes for later.txt", ".hidden", "README",
                        "My Documents/inside.txt"}) {
    support::WriteFile(disk + "/" + f, "x");
  }
  ::mkfifo((disk + "/pipe").c_str(), 0600);
  ::symlink("nowhere", (disk + "/broken").c_str());
  platform::Drives drives;
  drives.SetDisks({disk});
  auto list = [&](const std::string& pattern) {
    std::vector<platform::DirEntry> found;
    int e = drives.Search(pattern, platform::attribute::kDirectory, found);
    std::vector<std::string> out;
    for (const auto& f : found) {
      out.push_back(platform::PaddedName(f.name, f.extension) +
                    ((f.attributes & platform::attribute::kDirectory) ? "/" : ""));
    }
    if (e) out.push_back("E" + std::to_string(e));
    return out;
  };
  EXPECT_EQ(list("B:*.*"), (std::vector<std::string>{"ALPHA   TXT", "MYDOCU~1   /", "NOTESF~1TXT",
                                                     "README     ", "ZETA    TXT"}));
  // The name field read back from the screen opens the folder again.
  EXPECT_EQ(
      list("B:\\MYDOCU~1    \\*.*"),
      (std::vector<std::string>{".          /", "..         /", "DEEPER     /", "INSIDE  TXT"}));
  EXPECT_EQ(list("B:\\MYDOCU~1.   \\DEEPER\\*.*"),
            (std::vector<std::string>{".          /", "..         /"}));
  EXPECT_EQ(list("B:\\NOPE\\*.*"), std::vector<std::string>{"E76"});
  EXPECT_EQ(list("B:\\MYDOCU~1"), std::vector<std::string>{"MYDOCU~1   /"});
  // ".." never leaves the folder.
  EXPECT_EQ(list("B:\\..\\..\\*.TXT"),
            (std::vector<std::string>{"ALPHA   TXT", "NOTESF~1TXT", "ZETA    TXT"}));
  uint64_t free_bytes = 0;
  EXPECT_EQ(drives.FreeSpace("B:", free_bytes), 0);
  EXPECT_GT(free_bytes, 0u);
  std::unique_ptr<platform::InputFile> in;
  EXPECT_EQ(drives.OpenInput("B:\\NOTESF~1.TXT", in), 0);
  EXPECT_EQ(drives.OpenInput("B:\\notes for later.txt", in), 0);
}

// What the volume itself creates and deletes (in the current folder: a
// folder disk is only read), later lookups and listings see, with the 8.3
// names that the folder's names now give.
TEST(FolderVolume, LookupsSeeWhatTheVolumeCreatesAndDeletes) {
  support::TempDir dir;
  std::string disk = dir / "disk";
  std::filesystem::create_directories(disk + "/sub");
  support::WriteFile(disk + "/README", "upper");
  support::WriteFile(disk + "/readme", "lower");
  platform::Drives current;
  EXPECT_EQ(Contents(current, "DISK\\README~1"), "lower");
  EXPECT_EQ(Contents(current, "DISK\\readme   "), "lower");
  EXPECT_EQ(Contents(current, "DISK\\SUB      \\NONE.TXT"), "E53");

  for (const char* created : {"DISK\\Later Notes.txt", "DISK\\SUB\\NEW.TXT   "}) {
    std::unique_ptr<platform::OutputFile> out;
    ASSERT_EQ(current.OpenOutput(created, false, {}, out), 0) << created;
    EXPECT_EQ(out->WriteLine("new\r\n", 5), 0);
  }
  EXPECT_TRUE(support::FileExists(disk + "/sub/NEW.TXT"));  // created without the blanks
  EXPECT_EQ(Contents(current, "DISK\\LATERN~1.TXT"), "new\r\n");
  EXPECT_EQ(Contents(current, "DISK\\SUB      \\NEW.TXT"), "new\r\n");
  EXPECT_EQ(Listing(current, "DISK\\*.*"),
            (std::vector<std::string>{"./", "../", "LATERN~1.TXT", "README", "README~1", "SUB/"}));

  // The folder given as a disk sees them.
  platform::Drives drives;
  drives.SetDisks({disk});
  EXPECT_EQ(Contents(drives, "B:\\LATERN~1.TXT"), "new\r\n");
  EXPECT_EQ(Contents(drives, "B:\\README~1"), "lower");

  // With README gone, readme takes its 8.3 name.
  EXPECT_EQ(current.DeleteFiles("DISK\\README"), 0);
  EXPECT_EQ(Contents(current, "DISK\\README"), "lower");
  EXPECT_EQ(Contents(current, "DISK\\README~1"), "E53");
  EXPECT_EQ(current.DeleteFiles("DISK\\SUB\\NEW.TXT"), 0);
  EXPECT_EQ(Contents(current, "DISK\\SUB\\new.txt"), "E53");
  EXPECT_EQ(Listing(current, "DISK\\*.*"),
            (std::vector<std::string>{"./", "../", "LATERN~1.TXT", "README", "SUB/"}));
  EXPECT_EQ(Listing(current, "DISK\\SUB\\*.*"), (std::vector<std::string>{"./", "../"}));

  // The folder disk in drive B: is read again when it goes in again.
  EXPECT_EQ(Contents(drives, "B:\\README~1"), "lower");
  support::WriteFile(disk + "/Other Name.txt", "other");
  drives.NextDisk();
  EXPECT_EQ(Contents(drives, "B:\\README~1"), "E53");
  EXPECT_EQ(Contents(drives, "B:\\OTHERN~1.TXT"), "other");
  EXPECT_EQ(Contents(drives, "B:\\LATERN~1.TXT"), "new\r\n");
}

// Nothing inside a folder given as a disk is written or deleted through the
// current folder either, by whichever path it is reached: the folder's
// device and inode tell it.
TEST(FolderVolume, NoFileInsideAFolderDiskIsWrittenThroughTheCurrentFolder) {
  support::TempDir dir;
  std::string disk = dir / "disk";
  std::filesystem::create_directories(disk + "/sub");
  std::filesystem::create_directories(dir / "elsewhere");
  support::WriteFile(disk + "/sub/OLD.TXT", "old\r\n");
  ASSERT_EQ(::symlink("disk/sub", (dir / "via").c_str()), 0);
  ASSERT_EQ(::symlink((disk + "/sub/OLD.TXT").c_str(), (dir / "OLD.TXT").c_str()), 0);
  ASSERT_EQ(::symlink((disk + "/NEW.TXT").c_str(), (dir / "NEW.TXT").c_str()), 0);
  ASSERT_EQ(::symlink("../disk/sub/OLD.TXT", (dir / "elsewhere/REL.TXT").c_str()), 0);
  platform::Drives drives;
  drives.SetDisks({dir / "via/.."});
  struct Case {
    std::string path;
    int error;
  } writes[] = {
      {"DISK\\W.TXT", 70},       {"DISK\\SUB\\W.TXT", 70},
      {"VIA\\W.TXT", 70},        {"DISK\\SUB\\OLD.TXT", 70},
      {"OLD.TXT", 70},            // a link to a file inside
      {"NEW.TXT", 70},            // a link to a file inside that is not there yet
      {"ELSEWH~1\\REL.TXT", 70},  // a relative link from another folder
      {"ELSEWH~1\\W.TXT", 0},    {"W.TXT", 0},
  };
  for (const Case& c : writes) {
    SCOPED_TRACE(c.path);
    for (bool append : {false, true}) {
      std::unique_ptr<platform::OutputFile> out;
      EXPECT_EQ(drives.OpenOutput(c.path, append, {}, out), c.error);
    }
  }
  EXPECT_EQ(drives.DeleteFiles("DISK\\SUB\\OLD.TXT"), 70);
  EXPECT_EQ(drives.DeleteFiles("VIA\\*.TXT"), 70);
  EXPECT_EQ(drives.DeleteFiles("OLD.TXT"), 0);  // the link, which lies outside
  EXPECT_EQ(support::ReadFile(disk + "/sub/OLD.TXT"), "old\r\n");
  EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(disk),
                          std::filesystem::recursive_directory_iterator()),
            2);
  EXPECT_TRUE(support::FileExists(dir / "W.TXT"));
  EXPECT_EQ(drives.FolderDiskHolding(disk + "/sub"), dir / "via/..");
  EXPECT_EQ(drives.FolderDiskHolding(dir / "via"), dir / "via/..");
  EXPECT_EQ(drives.FolderDiskHolding(dir / "elsewhere"), "");
  EXPECT_EQ(drives.FolderDiskHolding(dir.path()), "");
}

// The current folder is shared with other programs: the default drive sees
// what they change between its operations. It is no closed room.
TEST(FolderVolume, TheDefaultDriveSeesChangesMadeByOthers) {
  support::TempDir dir;
  support::WriteFile(dir / "first.txt", "1");
  platform::Drives drives;
  EXPECT_EQ(Contents(drives, "FIRST.TXT"), "1");
  support::WriteFile(dir / "Second Name.txt", "2");
  EXPECT_EQ(Contents(drives, "SECOND~1.TXT"), "2");
  std::filesystem::remove(dir / "first.txt");
  EXPECT_EQ(Contents(drives, "FIRST.TXT"), "E53");
  // A link that leads out of the current folder is followed.
  ::symlink("..", (dir / "up").c_str());
  EXPECT_EQ(Listing(drives, "*.*"), (std::vector<std::string>{"./", "../", "SECOND~1.TXT", "UP/"}));
}

// In the current folder a plain 8.3 name is looked up by the host names
// that can hold it, never by reading the folder; the answer is the one the
// folder's 8.3 names give. A generated name, which depends on every name of
// the folder, is looked up in them.
TEST(FolderVolume, TheCurrentFolderFindsAPlainNameAsItsListingWould) {
  struct Case {
    std::vector<std::string> hosts;
    std::string name;
    const char* opens;                // the host file that the name opens; nullptr: none
    std::vector<std::string> search;  // what a search of the name finds, as "NAME.EXT=host"
  } cases[] = {
      {{"cat.cat"}, "CAT.CAT", "cat.cat", {"CAT.CAT=cat.cat"}},
      {{"Cat.Cat"}, "cat.cat", "Cat.Cat", {"CAT.CAT=Cat.Cat"}},
      {{"Readme.txt"}, "README.TXT", "Readme.txt", {"README.TXT=Readme.txt"}},
      {{"readme.TXT"}, "ReadMe.Txt", "readme.TXT", {"README.TXT=readme.TXT"}},
      {{"makefile"}, "MAKEFILE", "makefile", {"MAKEFILE=makefile"}},
      // The exact name opens; the 8.3 name is the first in byte order's.
      {{"CAT.CAT", "cat.cat"}, "CAT.CAT", "CAT.CAT", {"CAT.CAT=CAT.CAT"}},
      {{"CAT.CAT", "cat.cat"}, "cat.cat", "cat.cat", {"CAT.CAT=CAT.CAT"}},
      {{"Cat.cat", "cat.cat"}, "CAT.CAT", "Cat.cat", {"CAT.CAT=Cat.cat"}},
      {{"cat.cat", "cat.CAT"}, "Cat.Cat", "cat.CAT", {"CAT.CAT=cat.CAT"}},
      // A host name in another mix of cases is found by that name only.
      {{"cAT.cAT"}, "cAT.cAT", "cAT.cAT", {"CAT.CAT=E53"}},
      // Names that only look like it are none of its forms.
      {{"cat.cat.cat", "cat.ca", "cat.catalogue", "cat_cat", "cat"}, "CAT.CAT", nullptr, {}},
      {{"catalogue.cat"}, "CATALOGU.CAT", nullptr, {}},
      {{"x+y.c"}, "X_Y.C", nullptr, {}},
      {{"a.b.c"}, "A.B", nullptr, {}},
      // Generated names: the folder's names decide.
      {{"catalogue.cat"}, "CATALO~1.CAT", "catalogue.cat", {"CATALO~1.CAT=catalogue.cat"}},
      {{"foo .txt"}, "FOO~1.TXT", "foo .txt", {"FOO~1.TXT=foo .txt"}},
      {{"foo~1.txt", "foo .txt"}, "FOO~1.TXT", "foo~1.txt", {"FOO~1.TXT=foo~1.txt"}},
      {{"foo~1.txt", "foo .txt"}, "FOO~2.TXT", "foo .txt", {"FOO~2.TXT=foo .txt"}},
      {{"README", "readme"}, "README~1", "readme", {"README~1=readme"}},
      {{"x+y.c"}, "X_Y~1.C", "x+y.c", {"X_Y~1.C=x+y.c"}},
      // Folders on the way are found in the same way.
      {{"Sub/File.txt"}, "SUB\\FILE.TXT", "Sub/File.txt", {"FILE.TXT=Sub/File.txt"}},
      {{"Long Name/File.txt"},
       "LONGNA~1\\FILE.TXT",
       "Long Name/File.txt",
       {"FILE.TXT=Long Name/File.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.hosts) + " " + c.name);
    support::TempDir dir;
    for (const std::string& host : c.hosts) {
      std::filesystem::create_directories(std::filesystem::path(dir / host).parent_path());
      support::WriteFile(dir / host, host);
    }
    platform::Drives drives;
    EXPECT_EQ(Contents(drives, c.name), c.opens ? c.opens : "E53");
    std::vector<platform::DirEntry> found;
    ASSERT_EQ(drives.Search(c.name, 0, found), 0);
    std::vector<std::string> search;
    for (const auto& f : found) {
      // Which host file the entry is: the one its 8.3 name opens.
      size_t slash = c.name.rfind('\\');
      std::string in = slash == std::string::npos ? "" : c.name.substr(0, slash + 1);
      search.push_back(platform::FullName(f) + "=" + Contents(drives, in + platform::FullName(f)));
    }
    EXPECT_EQ(search, c.search);
    // Appending to the name appends to the file it opens, or creates it
    // under the name given.
    std::unique_ptr<platform::OutputFile> out;
    ASSERT_EQ(drives.OpenOutput(c.name, true, {}, out), 0);
    ASSERT_EQ(out->WriteLine("+", 1), 0);
    out.reset();
    EXPECT_EQ(Contents(drives, c.name), c.opens ? std::string(c.opens) + "+" : "+");
    size_t files = 0;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
      files += e.is_regular_file();
    }
    EXPECT_EQ(files, c.hosts.size() + (c.opens ? 0 : 1));
  }
}

// A delete of one name deletes the file that holds its 8.3 name, which may
// be another than the one the name opens.
TEST(FolderVolume, TheCurrentFolderDeletesTheHolderOfTheName) {
  support::TempDir dir;
  for (const char* host : {"CAT.CAT", "cat.cat", "Free.spc", "free.spc", "lABELS.dAT"}) {
    support::WriteFile(dir / host, host);
  }
  platform::Drives drives;
  EXPECT_EQ(drives.DeleteFiles("cat.cat"), 0);
  EXPECT_EQ(drives.DeleteFiles("lABELS.dAT"), 0);
  EXPECT_EQ(drives.DeleteFiles("FREE.SPC"), 0);
  EXPECT_EQ(drives.DeleteFiles("NONE.TXT"), 53);
  EXPECT_FALSE(support::FileExists(dir / "CAT.CAT"));
  EXPECT_TRUE(support::FileExists(dir / "cat.cat"));
  EXPECT_FALSE(support::FileExists(dir / "Free.spc"));
  EXPECT_TRUE(support::FileExists(dir / "free.spc"));
  EXPECT_EQ(Listing(drives, "*.*"), (std::vector<std::string>{"./", "../", "CAT.CAT", "FREE.SPC"}));
}

// What a program does with its own files in the current folder reads no
// folder, however many files it holds: only wildcards and generated names
// need the folder's names.
TEST(FolderVolume, OwnFilesAreFoundWithoutReadingTheFolder) {
  support::TempDir dir;
  std::filesystem::create_directories(dir / "Sub");
  for (const char* host : {"cat.cat", "Other.txt", "Long Name.txt", "Sub/Inner.txt"}) {
    support::WriteFile(dir / host, "x");
  }
  platform::Drives drives;
  folders_read = 0;
  std::unique_ptr<platform::OutputFile> out;
  ASSERT_EQ(drives.OpenOutput("FREE.SPC", true, {}, out), 0);
  out.reset();
  EXPECT_EQ(Contents(drives, "CAT.CAT"), "x");
  EXPECT_EQ(Contents(drives, "LABELS.DAT"), "E53");
  EXPECT_EQ(Contents(drives, "SUB\\INNER.TXT"), "x");
  EXPECT_TRUE(drives.IdentityOf("cat.cat").has_value());
  EXPECT_FALSE(drives.IdentityOf("labels.dat").has_value());
  std::vector<platform::DirEntry> found;
  EXPECT_EQ(drives.Search("OTHER.TXT", 0, found), 0);
  EXPECT_EQ(found.size(), 1u);
  EXPECT_EQ(drives.DeleteFiles("FREE.SPC"), 0);
  EXPECT_EQ(drives.DeleteFiles("FREE.SPC"), 53);
  EXPECT_EQ(folders_read, 0);
  EXPECT_EQ(Contents(drives, "LONGNA~1.TXT"), "x");
  EXPECT_EQ(folders_read, 1);
  EXPECT_EQ(drives.Search("*.TXT", 0, found), 0);
  EXPECT_EQ(folders_read, 2);
}

// A listing tells a link by what it leads to, resolved beneath the folder
// disk from the link's own folder; a link out of the folder is not listed.
TEST(FolderVolume, LinksInASubfolderAreListedByWhatTheyLeadTo) {
  support::TempDir dir;
  std::string disk = dir / "disk", inner = disk + "/inner";
  std::filesystem::create_directories(inner);
  std::filesystem::create_directories(dir / "outside");
  support::WriteFile(disk + "/keep.txt", "keep");
  support::WriteFile(inner + "/x.txt", "x");
  ::mkfifo((inner + "/pipe").c_str(), 0600);
  struct Link {
    const char* name;
    std::string target;
  } links[] = {
      {"up", ".."},     {"sib.txt", "../keep.txt"}, {"self", "../inner"},     {"gone", "nothing"},
      {"loop", "loop"}, {"out", "../../outside"},   {"far", dir / "outside"}, {"root", "/"}};
  for (const Link& l : links) ::symlink(l.target.c_str(), (inner + "/" + l.name).c_str());
  platform::Drives drives;
  drives.SetDisks({disk});
  EXPECT_EQ(Listing(drives, "B:\\INNER\\*.*"),
            (std::vector<std::string>{"./", "../", "GONE*", "LOOP*", "PIPE*", "SELF/", "SIB.TXT",
                                      "UP/", "X.TXT"}));
  EXPECT_EQ(Contents(drives, "B:\\INNER\\SIB.TXT"), "keep");
  EXPECT_EQ(Contents(drives, "B:\\INNER\\UP\\INNER\\SELF\\X.TXT"), "x");
  EXPECT_EQ(Listing(drives, "B:\\INNER\\OUT\\*.*"), std::vector<std::string>{"E76"});
}

// A name is looked up in the names of its folder read once for the disk, not
// by reading the folder again: here the root can no longer be read after the
// first lookup, only passed through.
TEST(FolderVolume, AFolderIsReadOnceForItsLookups) {
  support::TempDir dir;
  std::string disk = dir / "disk";
  std::filesystem::create_directories(disk + "/My Documents/deeper");
  int got = support::AsNobody(dir.path(), [&] {
    platform::Drives drives;
    drives.SetDisks({disk});
    std::vector<platform::DirEntry> found;
    if (drives.Search("B:\\MYDOCU~1    \\*.*", platform::attribute::kDirectory, found)) {
      return 100;
    }
    if (::chmod(disk.c_str(), 0311) != 0) return 101;
    found.clear();
    int e = drives.Search("B:\\MYDOCU~1    \\DEEPER\\*.*", platform::attribute::kDirectory, found);
    return e ? 200 + e : static_cast<int>(found.size());
  });
  EXPECT_EQ(got, 2);  // "." and ".."
}

}  // namespace

// A folder disk is a closed room: a link that leads out of the folder is
// absent for every operation, a link that stays inside works.
TEST(FolderVolume, LinksOutOfTheFolderAreAbsent) {
  support::TempDir dir;
  std::string disk = dir / "disk", outside = dir / "outside";
  std::filesystem::create_directories(disk + "/INNER");
  std::filesystem::create_directories(outside);
  support::WriteFile(outside + "/SECRET.TXT", "secret\r\n");
  support::WriteFile(disk + "/INNER/X.TXT", "x\r\n");
  support::WriteFile(disk + "/KEEP.TXT", "keep\r\n");
  ::symlink(outside.c_str(), (disk + "/OUTLINK").c_str());
  ::symlink("../outside/SECRET.TXT", (disk + "/OUTFILE.TXT").c_str());
  ::symlink("/", (disk + "/ROOTLINK").c_str());
  ::symlink("INNER/../../outside", (disk + "/DOTLINK").c_str());
  ::symlink("INNER", (disk + "/INLINK").c_str());
  ::symlink("INNER/X.TXT", (disk + "/INFILE.TXT").c_str());
  platform::Drives drives;
  drives.SetDisks({disk});
  std::vector<platform::DirEntry> found;
  ASSERT_EQ(drives.Search("B:*.*", platform::attribute::kDirectory, found), 0);
  std::vector<std::string> names;
  for (const auto& f : found) names.push_back(platform::FullName(f));
  EXPECT_EQ(names, (std::vector<std::string>{"INFILE.TXT", "INLINK", "INNER", "KEEP.TXT"}));

  struct Case {
    const char* what;
    std::function<int()> action;
    int error;
  } cases[] = {
      {"read through a folder link",
       [&] {
         std::unique_ptr<platform::InputFile> in;
         return drives.OpenInput("B:\\OUTLINK\\SECRET.TXT", in);
       },
       76},
      {"read a file link",
       [&] {
         std::unique_ptr<platform::InputFile> in;
         return drives.OpenInput("B:\\OUTFILE.TXT", in);
       },
       53},
      {"read through a link to /",
       [&] {
         std::unique_ptr<platform::InputFile> in;
         return drives.OpenInput("B:\\ROOTLINK\\etc\\passwd", in);
       },
       76},
      {"read through a link that climbs out",
       [&] {
         std::unique_ptr<platform::InputFile> in;
         return drives.OpenInput("B:\\DOTLINK\\SECRET.TXT", in);
       },
       76},
      {"write through a folder link",
       [&] {
         std::unique_ptr<platform::OutputFile> out;
         return drives.OpenOutput("B:\\OUTLINK\\W.CAT", false, {}, out);
       },
       70},
      {"write a file link",
       [&] {
         std::unique_ptr<platform::OutputFile> out;
         return drives.OpenOutput("B:\\OUTFILE.TXT", false, {}, out);
       },
       70},
      {"list through a folder link",
       [&] {
         std::vector<platform::DirEntry> f;
         return drives.Search("B:\\OUTLINK\\*.*", platform::attribute::kDirectory, f);
       },
       76},
      {"delete a file link", [&] { return drives.DeleteFiles("B:\\OUTFILE.TXT"); }, 53},
      {"delete through a folder link",
       [&] { return drives.DeleteFiles("B:\\OUTLINK\\SECRET.TXT"); }, 76},
      {"read through an inside link",
       [&] {
         std::unique_ptr<platform::InputFile> in;
         return drives.OpenInput("B:\\INLINK\\X.TXT", in);
       },
       0},
      {"read an inside file link",
       [&] {
         std::unique_ptr<platform::InputFile> in;
         return drives.OpenInput("B:\\INFILE.TXT", in);
       },
       0},
      {"write through an inside link",
       [&] {
         std::unique_ptr<platform::OutputFile> out;
         return drives.OpenOutput("B:\\INLINK\\NEW.CAT", false, {}, out);
       },
       70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.action(), c.error);
  }
  EXPECT_EQ(support::ReadFile(outside + "/SECRET.TXT"), "secret\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_TRUE(std::filesystem::is_symlink(disk + "/OUTFILE.TXT"));
  EXPECT_FALSE(support::FileExists(disk + "/INNER/NEW.CAT"));  // a folder disk is only read
}

// A folder disk is only ever read, as an image is: an output opened on it or
// a delete there is error 70, whoever runs the program, and a hard link on
// it to a file outside is no way out.
TEST(FolderVolume, AFolderDiskIsWriteProtected) {
  support::TempDir dir;
  std::string disk = dir / "disk", outside = dir / "outside.txt";
  std::filesystem::create_directories(disk);
  support::WriteFile(disk + "/DATA.TXT", "data\r\n");
  support::WriteFile(outside, "outside\r\n");
  ASSERT_EQ(::link(outside.c_str(), (disk + "/LINK.TXT").c_str()), 0);
  auto attempts = [&] {
    platform::Drives drives;
    drives.SetDisks({disk});
    int failures = 0;
    for (const char* path : {"B:\\DATA.TXT", "B:\\LINK.TXT", "B:\\NEW.TXT", "b:data.txt"}) {
      for (bool append : {false, true}) {
        std::unique_ptr<platform::OutputFile> out;
        failures += drives.OpenOutput(path, append, {}, out) != 70;
      }
    }
    failures += drives.DeleteFiles("B:\\*.TXT") != 70;
    failures += drives.DeleteFiles("B:\\NONE.TXT") != 53;
    return failures;
  };
  EXPECT_EQ(attempts(), 0);
  EXPECT_EQ(support::AsNobody(dir.path(), attempts), 0);
  EXPECT_EQ(support::ReadFile(disk + "/DATA.TXT"), "data\r\n");
  EXPECT_EQ(support::ReadFile(outside), "outside\r\n");
  EXPECT_FALSE(support::FileExists(disk + "/NEW.TXT"));
}

// A write that stores part of a line is cut back by what it stored, measured
// when it fails: the lines another run appended to the same catalogue since
// stay, and the file ends with a whole line. A failure of the device while
// writing is not reported as a failure to read.
TEST(FolderVolume, APartialWriteIsCutBackByWhatItStored) {
  support::TempDir dir;
  platform::Drives drives;
  std::unique_ptr<platform::OutputFile> ours, theirs;
  ASSERT_EQ(drives.OpenOutput("CAT.CAT", true, {}, ours), 0);
  ASSERT_EQ(ours->WriteLine("OURS 1\r\n", 8), 0);
  ASSERT_EQ(drives.OpenOutput("CAT.CAT", true, {}, theirs), 0);
  ASSERT_EQ(theirs->WriteLine("THEIRS 1\r\n", 10), 0);
  // Room for 3 more bytes in the file: the next line is stored in part.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit before;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  small.rlim_cur = 18 + 3;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  int e = ours->WriteLine("OURS 2 IS LONG\r\n", 16);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  EXPECT_EQ(e, 61);
  EXPECT_EQ(support::ReadFile(dir / "CAT.CAT"), "OURS 1\r\nTHEIRS 1\r\n");
  EXPECT_EQ(theirs->WriteLine("THEIRS 2\r\n", 10), 0);
  EXPECT_EQ(support::ReadFile(dir / "CAT.CAT"), "OURS 1\r\nTHEIRS 1\r\nTHEIRS 2\r\n");
}

// A link whose absolute target lies inside the folder disk works as a
// relative one does; an absolute one out of it stays absent.
TEST(FolderVolume, AbsoluteLinksInsideTheFolderWork) {
  support::TempDir dir;
  std::string disk = dir / "disk";
  std::filesystem::create_directories(disk + "/INNER");
  support::WriteFile(disk + "/INNER/X.TXT", "x\r\n");
  support::WriteFile(dir / "OUT.TXT", "out\r\n");
  std::string real = std::filesystem::canonical(disk).string();
  ::symlink((real + "/INNER").c_str(), (disk + "/ABSDIR").c_str());
  ::symlink((real + "/INNER/X.TXT").c_str(), (disk + "/ABSFILE.TXT").c_str());
  ::symlink((real + "/ABSDIR/X.TXT").c_str(), (disk + "/CHAIN.TXT").c_str());
  ::symlink((real + "/INNER/../../OUT.TXT").c_str(), (disk + "/CLIMB.TXT").c_str());
  ::symlink((real + "x/INNER").c_str(), (disk + "/NEAR").c_str());  // a neighbour's path
  ::symlink((dir / "OUT.TXT").c_str(), (disk + "/OUT.TXT").c_str());
  platform::Drives drives;
  drives.SetDisks({disk});
  EXPECT_EQ(Listing(drives, "B:*.*"),
            (std::vector<std::string>{"ABSDIR/", "ABSFILE.TXT", "CHAIN.TXT", "INNER/"}));
  EXPECT_EQ(Listing(drives, "B:\\ABSDIR\\*.*"), (std::vector<std::string>{"./", "../", "X.TXT"}));
  for (const char* path : {"B:\\ABSFILE.TXT", "B:\\CHAIN.TXT", "B:\\ABSDIR\\X.TXT"}) {
    EXPECT_EQ(Contents(drives, path), "x\r\n") << path;
  }
  EXPECT_EQ(Contents(drives, "B:\\CLIMB.TXT"), "E53");
  EXPECT_EQ(Contents(drives, "B:\\OUT.TXT"), "E53");
  EXPECT_EQ(Contents(drives, "B:\\NEAR\\X.TXT"), "E76");
}
