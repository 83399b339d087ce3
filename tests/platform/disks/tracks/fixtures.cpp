/*
 * Makes FAT images with known contents and reads disks back by separate routes, so that a test can
 * set one result against another. A raw image from FilledImage can be encoded into tracks with
 * LayoutOf's geometry; ReadThrough then gets its sectors back through OpenTracks, which picks the
 * opener from the file's bytes. Listing and MdirListing build lists of the same shape, one through
 * the platform's drives and one through mdir, so the two can be compared entry by entry.
 */
#include "fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "console/disk_failures.h"
#include "disks/bytes/disk_bytes.h"
#include "disks/formats.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "support/images.h"

namespace fixtures {

// The source files stay in a directory beside the image, so `path` belongs in a temporary
// directory, and it must hold no single quote, as the shell commands quote it. RANDOM.BIN differs
// on every run. The files come to about 49 KB, which fits even 160 KiB.
std::string FilledImage(const std::string& path, int kib, const std::string& geometry) {
  std::string files = path + ".files";
  std::filesystem::create_directories(files);
  support::Shell("cd '" + files +
                 "' && seq 1 3000 >TEXT.TXT && head -c 30000 /dev/urandom >RANDOM.BIN && "
                 "head -c 5000 /dev/zero >ZERO.BIN && echo small >SMALL.TXT");
  return support::MakeImage(path, geometry + " " + std::to_string(kib),
                            {"mmd IMG ::SUB", "mcopy IMG '" + files + "'/* ::/",
                             "mcopy IMG '" + files + "/SMALL.TXT' ::SUB/INNER.TXT"});
}

// The first three values are cylinders, heads and sectors per track: 40 * 1 * 8 sectors of 512
// bytes make 160 KiB.
encoder::Layout LayoutOf(int kib) {
  encoder::Layout l;
  switch (kib) {
    case 160:
      l = {40, 1, 8, false, 250, 300, 84};
      break;
    case 180:
      l = {40, 1, 9, false, 250, 300, 84};
      break;
    case 320:
      l = {40, 2, 8, false, 250, 300, 84};
      break;
    case 360:
      l = {40, 2, 9, false, 250, 300, 84};
      break;
    case 720:
      l = {80, 2, 9, false, 250, 300, 84};
      break;
    case 1200:
      l = {80, 2, 15, false, 500, 360, 84};
      break;
    // Every size not listed above gets this layout, of 80 * 2 * 18 / 2 = 1440 KiB.
    default:
      l = {80, 2, 18, false, 500, 300, 108};
      break;
  }
  return l;
}

// The bytes of a file in memory as a disk's source.
std::unique_ptr<platform::DiskBytes> InMemory(const std::vector<uint8_t>& file) {
  return platform::MemoryBytes(platform::SectorArray{file, {}, "is not in the file"});
}

std::unique_ptr<platform::DiskBytes> OpenTracks(const std::vector<uint8_t>& file,
                                                std::string& why) {
  const platform::Format* format = platform::Identify(file.data(), file.size(), file.size());
  // A format may be recognised and still have no opener; both cases give the same refusal.
  if (format == nullptr || format->open == nullptr) {
    why = "not a track or flux image";
    return nullptr;
  }
  std::unique_ptr<platform::DiskBytes> disk;
  if (format->open(InMemory(file), disk, why) != 0) return nullptr;
  return disk;
}

std::vector<uint8_t> ReadThrough(const std::vector<uint8_t>& file, std::string& why) {
  std::unique_ptr<platform::DiskBytes> disk = OpenTracks(file, why);
  if (!disk) return {};
  std::vector<uint8_t> bytes(disk->Size());
  // One read covers the whole disk, so a failure gives no bytes at all, not the part before it.
  if (disk->ReadAt(0, bytes.data(), bytes.size(), &why) != 0) return {};
  return bytes;
}

std::vector<std::string> Listing(const std::string& disk) {
  platform::Drives drives;
  drives.SetDisks({disk});
  std::vector<std::string> out;
  // A failure replaces the names gathered so far with a single entry.
  auto fail = [&](int e) {
    return std::vector<std::string>{"error " + std::to_string(e) + ":" +
                                    console::DiskNote(drives, e)};
  };
  constexpr uint8_t kAll =
      platform::attribute::kDirectory | platform::attribute::kHidden | platform::attribute::kSystem;
  for (const char* dir : {"B:\\*.*", "B:\\SUB\\*.*"}) {
    std::vector<platform::DirEntry> found;
    if (int e = drives.Search(dir, kAll, found)) return fail(e);
    for (const platform::DirEntry& f : found) {
      std::string name = platform::FullName(f);
      if (name == "." || name == "..") continue;
      // The character after "B:\" tells the two searches apart: '*' for the root, 'S' for SUB.
      if (dir[3] == 'S') name = "SUB/" + name;
      if (f.attributes & platform::attribute::kDirectory) name += "/";
      out.push_back(name);
    }
  }
  uint64_t free_bytes = 0;
  if (int e = drives.FreeSpace("B:\\", free_bytes)) return fail(e);
  out.push_back(std::to_string(free_bytes));
  return out;
}

std::vector<std::string> MdirListing(const std::string& raw) {
  support::MdirListing root = support::Mdir(raw, "::");
  support::MdirListing sub = support::Mdir(raw, "::SUB");
  std::vector<std::string> out = root.entries;
  for (const std::string& e : sub.entries) {
    // Listing leaves these two entries out as well; here they carry mdir's closing slash.
    if (e != "./" && e != "../") out.push_back("SUB/" + e);
  }
  out.push_back(std::to_string(root.free_bytes));
  return out;
}

}  // namespace fixtures
