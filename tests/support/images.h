// FAT disk images made at test time with mkfs.fat and mtools, and what
// mtools' mdir reports of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disks/sector_images/lzh_tree.h"

namespace support {

// The time that fixtures are stamped with: 1993-06-01 12:00:00 UTC.
constexpr long kFixtureTime = 738936000;

// Runs a shell command with MTOOLS_SKIP_CHECK set, and mtools' time of day
// fixed at kFixtureTime (mkfs.fat takes --invariant for its own); when it
// does not succeed, the test fails and stops (by an exception, so that no
// caller goes on without its fixture).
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

namespace support {

// Converts a raw image with libdsk's dsktrans into `type` ("imd", "tele",
// "copyqm"); gives the new file's path.
std::string Dsktrans(const std::string& raw, const std::string& type, const std::string& out);

// An ImageDisk file of a raw image of `heads` heads and `sectors` 512-byte
// sectors a track, with the record type of some sectors (by index in the
// raw image) changed: 0 unavailable, 5 data error.
std::string WriteImd(const std::string& raw, int heads, int sectors, const std::string& out,
                     const std::vector<std::pair<int, int>>& record_types = {});

}  // namespace support

namespace support {

// What drive B: lists for a directory of a disk (".." or "::SUB" as mdir
// names it) in the shape of mdir's listing: the entries and the disk's free
// space. The test fails when the listing or the free space fails.
MdirListing DriveListing(const std::string& disk, const std::string& dir);

// Puts the CRC of a Teledisk header's first 10 bytes into bytes 10 and 11.
void SealTeledHeader(std::vector<uint8_t>& file);

// One block of Teledisk's old compressed form (LZW, version 1.x): its length
// (3 for each code) and the 12-bit codes packed two to 3 bytes, an odd last
// code in 2.
std::vector<uint8_t> LzwBlock(const std::vector<int>& codes);
// A plain Teledisk file in that form: each `chunk` bytes of the body one
// block with a dictionary of its own, found greedily (the longest entry
// known at each step).
std::vector<uint8_t> LzwTeledisk(const std::vector<uint8_t>& plain, size_t chunk = 2000);

// Teledisk's compressed form of version 2.x (LZSS with adaptive Huffman
// codes), written symbol by symbol with a tree kept in step as the decoder
// keeps it.
class LzhWriter {
 public:
  void Literal(uint8_t byte);
  // `length` (3 to 60) bytes copied from `position` + 1 bytes back.
  void Match(int length, int position);
  // The stream so far, its last byte filled with zero bits.
  std::vector<uint8_t> Finish() const;
  // After each symbol: the bits of the stream and the bytes it stands for.
  struct End {
    size_t bits, bytes;
  };
  const std::vector<End>& ends() const { return ends_; }

 private:
  static constexpr int kNodes = platform::LzhTree::kNodes, kRoot = platform::LzhTree::kRoot;
  void Bit(int b);
  void Symbol(int s);
  void Position(int p);
  platform::LzhTree tree_;
  std::vector<uint8_t> out_;
  int byte_ = 0, bits_ = 0;
  size_t total_bits_ = 0, total_bytes_ = 0;
  std::vector<End> ends_;
};
// `in` compressed with literals and the matches found through the last
// place of each 3 bytes; `ends` (where given) gets the writer's ends.
std::vector<uint8_t> LzhCompress(const std::vector<uint8_t>& in,
                                 std::vector<LzhWriter::End>* ends = nullptr);

}  // namespace support

namespace platform {
struct DiskFailure;
struct DiskRef;
}  // namespace platform

namespace support {

// The words of a disk's failure as the programs say them after its name;
// "" for none.
std::string Words(const platform::DiskFailure& failure);
// platform::CheckDisk and platform::ExpandDisk, in those words.
std::string CheckDisk(const std::string& path);
std::string ExpandDisk(const std::string& path, std::vector<platform::DiskRef>& disks,
                       std::vector<std::string>& notes);

}  // namespace support
