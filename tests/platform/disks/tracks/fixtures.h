// Shared by the tests of track and flux images: raw FAT images made with
// mkfs.fat and mtools in the standard layouts, their sectors read back
// through a track image's opener, and a disk's listing through the drive
// as the cataloguer reads it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disks/bytes/disk_bytes.h"
#include "track_encoder.h"

namespace fixtures {

// A FAT image of `kib` KiB with a subdirectory and files of every kind of
// content; `geometry` is mkfs.fat's "-g heads/sectors".
std::string FilledImage(const std::string& path, int kib, const std::string& geometry);

// The encoder's layout of the standard floppy of `kib` KiB.
encoder::Layout LayoutOf(int kib);

// The bytes of a file in memory as a disk's source.
std::unique_ptr<platform::DiskBytes> InMemory(const std::vector<uint8_t>& file);
// A track or flux image opened as its format opens it, or none with why.
std::unique_ptr<platform::DiskBytes> OpenTracks(const std::vector<uint8_t>& file, std::string& why);
// Every sector of a track or flux image as its opener gives it, or "" with
// why in `why` where it cannot be opened or read.
std::vector<uint8_t> ReadThrough(const std::vector<uint8_t>& file, std::string& why);

// The root's names and the free space through drive B:, as "NAME.EXT"
// (directories with a "/" after), then "SUB/" and its names, then the free
// bytes; or "error N: why" where the drive fails.
std::vector<std::string> Listing(const std::string& disk);
// The same of a raw image by mdir.
std::vector<std::string> MdirListing(const std::string& raw);

}  // namespace fixtures
