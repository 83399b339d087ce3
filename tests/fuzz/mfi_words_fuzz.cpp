// Fuzz target for what the MFI reader does past zlib: any bytes as the
// unpacked words of an image's one track (the first byte choosing the newer
// form or the older of cell lengths), packed here into an image of one
// cylinder and one head, opened, and the sectors of its track read. Whatever
// the words, the reader gives a disk or 72 with its reason, and each sector
// its bytes or 72 with its reason.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "disks/bytes/disk_bytes.h"
#include "disks/tracks/track_formats.h"

namespace {

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  bool old = data[0] & 1;
  const uint8_t* words = data + 1;
  size_t n = (size - 1) / 4 * 4;
  uLongf packed = compressBound(n);
  std::vector<uint8_t> file(48 + packed);
  std::memcpy(file.data(), old ? "MESSFLOPPYIMAGE" : "MAMEFLOPPYIMAGE", 16);
  Put32(file, 16, 1);
  Put32(file, 20, 1);
  if (compress(file.data() + 48, &packed, words, n) != Z_OK) std::abort();
  file.resize(48 + packed);
  Put32(file, 32, 48);
  Put32(file, 36, static_cast<uint32_t>(packed));
  Put32(file, 40, static_cast<uint32_t>(n));
  platform::SectorArray bytes{std::move(file), {}, "is not in the file"};
  std::unique_ptr<platform::DiskBytes> disk;
  std::string why;
  int e = platform::OpenMfi(platform::MemoryBytes(std::move(bytes)), disk, why);
  if (e != 0) {
    if (e != 72 || why.empty()) std::abort();  // a failure always says why
    return 0;
  }
  uint8_t sector[512];
  for (uint64_t at = 0; at + sizeof sector <= disk->Size() && at < 64 * 512; at += sizeof sector) {
    std::string failure;
    int r = disk->ReadAt(at, sector, sizeof sector, &failure);
    if (r != 0 && (r != 72 || failure.empty())) std::abort();
  }
  return 0;
}
