// Virtual PC's hard-disk images (VHD), fixed and dynamic, read as the disk
// they hold: a fixed disk is its data followed by a 512-byte footer; a
// dynamic one starts with a copy of the footer, then a header and a table
// of blocks, each block a sector bitmap and the block's data, a block not in
// the table reading as zeros. The disk is read where it is asked for, a
// block at a time, and nothing of it is held: a disk of gigabytes costs the
// table of its blocks (4 bytes a block of 2 MiB). A differencing disk holds
// only what differs from its parent disk: it is refused, naming the parent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "disks/bytes/disk_bytes.h"

namespace platform {

// The footer's size, and the bytes a footer at the end of a file is looked
// for in: the last 512, or the last 511 of disks from before Virtual PC 2004.
constexpr size_t kVhdFooter = 512;
constexpr size_t kVhdTail = 512;

// Do `n` bytes start a VHD footer (its cookie, "conectix")?
bool IsVhdFooter(const uint8_t* bytes, size_t n);
// Does the last kVhdTail bytes of a file (`tail`, `n` of them) hold a footer
// at its end?
bool EndsWithVhdFooter(const uint8_t* tail, size_t n);

// The disk of a VHD file: 0, with in `why` the doubt of a footer or header
// whose checksum does not match (the disk is read all the same: the fields
// it covers are each checked on their own); or 72 with why the file cannot
// be read as a disk (a differencing disk, a table of blocks that points past
// the file's end, a footer that gives a disk larger than the file holds).
int OpenVhd(std::unique_ptr<DiskBytes> file, std::unique_ptr<DiskBytes>& disk, std::string& why);

}  // namespace platform
