// The decoders of sector images, ImageDisk, Teledisk, CopyQM, DiskCopy 4.2,
// IBM SaveDskF, Atari MSA, D88 and PC-98 FDI: each turns a whole file into the linear sector array
// the FAT reader reads, a sector whole or unreadable with its reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disks/bytes/disk_bytes.h"

namespace platform {

// No floppy holds more than this; a decoded image may not be larger.
constexpr uint64_t kLargestDecodedImage = 8ull << 20;

// Do the first bytes of a file start an ImageDisk image (its signature), a
// Teledisk image (its signature and the CRC of its header) or a CopyQM image
// (its magic and the header's sum)?
bool IsImageDiskHeader(const uint8_t* head, size_t n);
bool IsTeledHeader(const uint8_t* head, size_t n);
bool IsCopyQmHeader(const uint8_t* head, size_t n);

// Decoders: 0 and the sector array, or 72 with why the file cannot be
// decoded in `why`.
int DecodeImageDisk(const std::vector<uint8_t>& file, SectorArray& out, std::string& why);
int DecodeTeledisk(const std::vector<uint8_t>& file, SectorArray& out, std::string& why);
int DecodeCopyQm(const std::vector<uint8_t>& file, SectorArray& out, std::string& why);

// Does a file of `size` bytes start with a DiskCopy 4.2 header (a name of at
// most 63 bytes, the private word 0x0100, sizes of data and tags that add up
// to the file's size), or with a SaveDskF signature (AA58, AA59, AA5A)?
bool IsDiskCopy42Header(const uint8_t* head, size_t n, uint64_t size);
bool IsSaveDskFHeader(const uint8_t* head, size_t n);

// Decoders of images whose checksum only tells that some sector differs
// from what was saved: 0 and the sector array also when it does not match,
// `why` then saying so; or 72 with why the file cannot be decoded.
int DecodeDiskCopy42(const std::vector<uint8_t>& file, SectorArray& out, std::string& why);
int DecodeSaveDskF(const std::vector<uint8_t>& file, SectorArray& out, std::string& why);

// Unpacks the compressed sectors of a SaveDskF image (AA5A) from byte `at` of
// `file` into `out`, no further than `most` bytes. Gives "" when it reached
// `most`, else why the sectors past what it unpacked are not there, as the
// rest of a sentence about them ("is not in the file, which ends at byte
// 4,612").
std::string UnpackSaveDskF(const std::vector<uint8_t>& file, size_t at, size_t most,
                           std::vector<uint8_t>& out);

// The disks of Atari ST, PC-98 and MSX collections. Does the file start
// with an Atari MSA header (0E 0F and a geometry that fits), with a D88
// disk's header (its media byte, its size and a track table that lies in
// it) or with a PC-98 FDI header (sizes that agree with its geometry)?
bool IsMsaHeader(const uint8_t* head, size_t n);
bool IsD88Header(const uint8_t* head, size_t n, uint64_t size);
bool IsPc98FdiHeader(const uint8_t* head, size_t n);
// The size of the D88 disk whose header is `head`, where it is one, in the
// `rest` bytes of the file from its start (a disk the file's end cuts ends
// there): disks follow one another.
bool D88DiskSize(const uint8_t* head, size_t n, uint64_t rest, uint64_t& size);

// Decoders: 0 and the sector array (with a doubt in `why`: sectors left out
// of an MSA's tracks, bytes past the last track or sector), or 72 with why
// the file cannot be decoded. A D88 file's first disk is decoded.
int DecodeMsa(const std::vector<uint8_t>& file, SectorArray& out, std::string& why);
int DecodeD88(const std::vector<uint8_t>& file, SectorArray& out, std::string& why);
int DecodePc98Fdi(const std::vector<uint8_t>& file, SectorArray& out, std::string& why);

// One sector of a track-based image (ImageDisk, Teledisk), before the
// sectors are put in PC order.
struct TrackSector {
  // Its place on the disk: the cylinder and head its ID gives where the
  // image records the ID's (an ImageDisk file's maps), else its track's.
  int cylinder = 0;
  int head = 0;
  int number = 0;  // the sector's ID number
  int size_code = 2;
  bool has_data = false;
  bool unused = false;  // without data, yet no damage: a sector the file system never used
  // Of a track the file's end cuts before its last sector header: the
  // sectors read of it do not tell how many the track holds.
  bool track_cut = false;
  // Why the sector cannot be read (read with a data error, no data where
  // there should be, not in the file), as the rest of a sentence about it;
  // empty for a good sector.
  std::string why;
  std::vector<uint8_t> data;
  bool good() const { return has_data && why.empty(); }
};

// Puts the sectors of a track-based image in PC order (cylinder, head,
// sector number) in the geometry the boot sector gives, else the geometry
// of what the tracks hold; a 40-track disk stored on the even cylinders of
// an 80-track drive is read as the 40 cylinders it has. A sector whose ID
// lies outside the geometry takes no place. Of one place held twice a good
// copy wins, then one with data; two good copies that differ leave it
// unreadable ("two good copies differ"), copies that agree are one sector.
// Sectors missing or without data are marked
// unreadable, each with its reason (a missing one with `out.past_end`
// where the file was cut, set before). The disk's sectors are of
// 128 << `size_code` bytes, as its boot sector must say where it gives the
// geometry; a sector of another size refuses the image. Gives 0, or 72 with
// why in `why`.
int LineariseTracks(const std::vector<TrackSector>& sectors, SectorArray& out, std::string& why,
                    int size_code = 2);

}  // namespace platform
