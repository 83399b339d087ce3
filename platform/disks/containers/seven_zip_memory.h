// What the decoders of a 7z archive need in memory, told from its headers
// before libarchive opens it: the LZMA or LZMA2 dictionary or the PPMd
// memory of each coder of its folders, and of the coder of its compressed
// header (whose header is read here, decoded by liblzma).
#pragma once

#include <cstddef>
#include <cstdint>

#include "disks/bytes/disk_bytes.h"

namespace platform {

// Does the file begin as a 7z archive does?
bool IsSevenZip(const uint8_t* head, size_t n);

// The most memory one decoder of the 7z archive `file` needs, as its
// headers say, whether their checksums hold or not. 0 where they cannot
// tell: another kind of file, headers that cannot be read (cut short,
// encrypted, of a form not read here, larger than 32 MiB).
uint64_t SevenZipMemory(DiskBytes& file);

}  // namespace platform
