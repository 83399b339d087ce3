// DiskCopy 4.2: an 84-byte header of big-endian fields, the disk's 512-byte
// blocks in order, then the tags of a Macintosh disk. A PC disk (MFM) is its
// sectors as a raw image would hold them, without tags; a Macintosh GCR disk
// is no PC disk.
#include <cstdio>

#include "base/little_endian.h"
#include "base/numbers.h"
#include "disks/sector_images/sector_images.h"
#include "platform/errors.h"

namespace platform {
namespace {

constexpr size_t kHeader = 0x54;

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The header's sizes and data checksum, in the byte order in which the sizes
// add up to the file's size: big-endian as Disk Copy writes them, else
// little-endian as some writers do.
struct Fields {
  uint32_t data = 0, tags = 0, data_sum = 0;
};
bool ReadFields(const uint8_t* h, uint64_t size, Fields& f) {
  for (auto read : {Be32, Le32}) {
    f = {read(h + 0x40), read(h + 0x44), read(h + 0x48)};
    if (size == kHeader + uint64_t{f.data} + f.tags) return true;
  }
  return false;
}

// Disk Copy's checksum: each big-endian word added, then the sum rotated
// right by one bit.
uint32_t Checksum(const std::vector<uint8_t>& data) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    sum = sum >> 1 | sum << 31;
  }
  return sum;
}

std::string Hex(uint32_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", n);
  return text;
}

// A name of at most 63 characters, the private word 0x0100, and sizes that
// add up.
bool ReadHeader(const uint8_t* h, size_t n, uint64_t size, Fields& f) {
  return n >= kHeader && h[0] <= 63 && h[0x52] == 0x01 && h[0x53] == 0x00 && ReadFields(h, size, f);
}

}  // namespace

bool IsDiskCopy42Header(const uint8_t* head, size_t n, uint64_t size) {
  Fields f;
  return ReadHeader(head, n, size, f);
}

int DecodeDiskCopy42(const std::vector<uint8_t>& file, SectorArray& out, std::string& why) {
  auto fail = [&](const std::string& what) {
    why = what;
    return kDiskMedia;
  };
  Fields f;
  if (!ReadHeader(file.data(), file.size(), file.size(), f)) {
    return fail("its header is not a DiskCopy 4.2 header whose sizes add up to the file's");
  }
  // The encoding tells GCR from MFM; the data's size, not the encoding, tells
  // how large an MFM disk is (some writers give 2 for a 1,440 KB disk).
  const int encoding = file[0x50];
  if (encoding <= 1) {
    return fail(std::string("it holds a Macintosh GCR disk, not a PC disk (its disk encoding is ") +
                (encoding == 0 ? "0, 400K" : "1, 800K") + " GCR)");
  }
  if (encoding > 4) {
    return fail("its header gives disk encoding " + std::to_string(encoding) +
                ", which is neither GCR (0, 1) nor MFM (2 to 4)");
  }
  if (f.data == 0 || f.data % SectorArray::kSectorSize != 0) {
    return fail("its header gives " + Thousands(f.data) +
                " bytes of data, not whole sectors of 512 bytes");
  }
  if (f.data > kLargestDecodedImage) return fail("its header gives a disk larger than any floppy");
  out.bytes.assign(file.begin() + kHeader, file.begin() + static_cast<long>(kHeader + f.data));
  // A checksum that does not match says that some sector differs from what
  // was saved, not which: the disk is read, and the FAT volume finds what
  // damage it meets.
  uint32_t sum = Checksum(out.bytes);
  if (sum != f.data_sum) {
    why = "its data checksum is " + Hex(f.data_sum) + ", but its data give " + Hex(sum) +
          ": some sector holds other bytes than were saved, which one is not known";
  }
  return kOk;
}

}  // namespace platform
