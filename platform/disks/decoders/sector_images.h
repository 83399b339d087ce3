// Disk images told by their content: raw sector dumps, the sector-image
// formats ImageDisk, Teledisk and CopyQM (decoded here into the linear
// sector array the FAT reader reads), archives and compressed files (read
// through libarchive), and the track and flux formats that cannot be read
// as sectors and are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disks/sources/disk_bytes.h"

namespace platform {

enum class ImageFormat { kRaw, kImageDisk, kTeledisk, kCopyQm, kArchive, kRefused };

struct IdentifiedImage {
  ImageFormat format = ImageFormat::kRaw;
  std::string name;  // the format's name, for a refused one
};

// Tells the format from the first bytes of a file (`head`, up to 512 bytes)
// and its whole size.
IdentifiedImage IdentifyImage(const uint8_t* head, size_t n, uint64_t size);

// The message for a refused format.
std::string RefusalOf(const IdentifiedImage& image);

// Sector images bigger than this are refused before they are read.
constexpr uint64_t kLargestImageFile = 64ull << 20;
// No floppy holds more than this; a decoded image may not be larger.
constexpr uint64_t kLargestDecodedImage = 8ull << 20;

// Do the first bytes of a file start a Teledisk image (its signature and the
// CRC of its header) or a CopyQM image (its magic and the header's sum)?
bool IsTeledHeader(const uint8_t* head, size_t n);
bool IsCopyQmHeader(const uint8_t* head, size_t n);

// Decoders: 0 and the sector array, or 72 for damaged input.
int DecodeImageDisk(const std::vector<uint8_t>& file, SectorArray& out);
int DecodeTeledisk(const std::vector<uint8_t>& file, SectorArray& out);
int DecodeCopyQm(const std::vector<uint8_t>& file, SectorArray& out);
int DecodeSectorImage(ImageFormat format, const std::vector<uint8_t>& file, SectorArray& out);

// One sector of a track-based image (ImageDisk, Teledisk), before the
// sectors are put in PC order.
struct TrackSector {
  int cylinder = 0;  // physical, from the track header
  int head = 0;
  int number = 0;  // the sector's ID number
  int size_code = 2;
  bool has_data = false;
  bool damaged = false;           // read with a data error, or no data where there should be
  bool counts_as_missing = true;  // without data: unreadable (false: an unused sector)
  std::vector<uint8_t> data;
};

// Puts the sectors of a track-based image in PC order (cylinder, head,
// sector number); sectors missing or without data are marked unreadable.
int LineariseTracks(const std::vector<TrackSector>& sectors, SectorArray& out);

}  // namespace platform
