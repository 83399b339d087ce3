// FAT disk images made at test time with mkfs.fat and mtools, and what
// mtools' mdir reports of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace support {

// Runs a shell command with MTOOLS_SKIP_CHECK set; fails the test when it
// does not succeed.
void Shell(const std::string& command);

// Makes a FAT image: `mkfs` are the mkfs.fat options and the size in KiB
// ("-F 16 32768"); `mtools` commands run with "IMG" standing for
// "-i <image>" ("mmd IMG ::DOCS").
std::string MakeImage(const std::string& path, const std::string& mkfs,
                      const std::vector<std::string>& mtools = {});

// Puts `count` small files named F<n>.DAT into the image directory `dir`
// ("::" or "::DOCS") with one mcopy.
void AddFiles(const std::string& image, const std::string& dir, int count,
              const std::string& prefix = "F");

struct MdirListing {
  std::vector<std::string> entries;  // "NAME.EXT" or "NAME", "/" after a directory
  uint64_t free_bytes = 0;
};
// What `mdir` (without -a) lists for a directory of the image.
MdirListing Mdir(const std::string& image, const std::string& dir);

// Patches bytes of a file in place.
void Patch(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes);

}  // namespace support
