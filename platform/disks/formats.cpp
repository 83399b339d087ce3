// Telling a disk image's format by its content, never by its name.
#include <cstring>
#include <string_view>

#include "base/little_endian.h"
#include "disks/decoders/sector_images.h"
#include "platform/errors.h"

namespace platform {
namespace {

bool Starts(const uint8_t* head, size_t n, std::string_view magic, size_t at = 0) {
  return n >= at + magic.size() && std::memcmp(head + at, magic.data(), magic.size()) == 0;
}

uint32_t U32be(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A DMK track image: no magic, so every field must fit.
bool LooksLikeDmk(const uint8_t* h, size_t n, uint64_t size) {
  if (n < 16 || (h[0] != 0x00 && h[0] != 0xFF)) return false;
  for (int i = 5; i < 12; ++i) {
    if (h[i] != 0) return false;
  }
  bool native = h[12] == 0 && h[13] == 0 && h[14] == 0 && h[15] == 0;
  bool real = h[12] == 0x78 && h[13] == 0x56 && h[14] == 0x34 && h[15] == 0x12;
  if (!native && !real) return false;
  uint64_t tracks = h[1], length = Le16(h + 2);
  if (tracks == 0 || length <= 0x80) return false;
  return size == 16 + tracks * length * ((h[4] & 0x10) ? 1 : 2);
}

// A KryoFlux stream file: an out-of-band info block with its keys.
bool LooksLikeKryoFlux(const uint8_t* h, size_t n) {
  if (n < 4 || h[0] != 0x0D || h[1] < 1 || h[1] > 4) return false;
  std::string_view text(reinterpret_cast<const char*>(h), n);
  return text.find("KryoFlux") != std::string_view::npos ||
         text.find("host_date=") != std::string_view::npos ||
         text.find("sck=") != std::string_view::npos;
}

bool LooksLikeDiskCopy42(const uint8_t* h, size_t n, uint64_t size) {
  if (n < 84 || h[0x52] != 0x01 || h[0x53] != 0x00 || h[0] > 63) return false;
  return size == 84 + uint64_t{U32be(h + 0x40)} + U32be(h + 0x44);
}

}  // namespace

IdentifiedImage IdentifyImage(const uint8_t* h, size_t n, uint64_t size) {
  auto refused = [](const char* name) { return IdentifiedImage{ImageFormat::kRefused, name}; };
  if (Starts(h, n, "HXCPICFE") || Starts(h, n, "HXCHFEV3")) return refused("HxC HFE");
  if (Starts(h, n, "SCP")) return refused("SuperCard Pro (SCP)");
  if (Starts(h, n, "86BF")) return refused("86Box 86F");
  if (Starts(h, n, std::string_view("HXCMFM\0", 7))) return refused("HxC MFM");
  if (Starts(h, n, "DFE2") || Starts(h, n, "DFER")) return refused("DiscFerret DFI");
  if (n >= 2 && h[0] == 0xAA && h[1] >= 0x58 && h[1] <= 0x5A) return refused("IBM SaveDskF");
  if (LooksLikeDiskCopy42(h, n, size)) return refused("DiskCopy 4.2");
  if (Starts(h, n, "\x1F\x8B") || Starts(h, n, "PK\x03\x04") || Starts(h, n, "PK\x05\x06") ||
      Starts(h, n, "7z\xBC\xAF\x27\x1C") ||
      Starts(h, n,
             std::string_view("\xFD"
                              "7zXZ\0",
                              6)) ||
      Starts(h, n, "BZh") || Starts(h, n, "\x28\xB5\x2F\xFD") || Starts(h, n, "ustar", 257)) {
    return {ImageFormat::kArchive, ""};
  }
  if (Starts(h, n, "IMD ")) return {ImageFormat::kImageDisk, ""};
  if (IsTeledHeader(h, n)) return {ImageFormat::kTeledisk, ""};
  if (IsCopyQmHeader(h, n)) return {ImageFormat::kCopyQm, ""};
  if (LooksLikeDmk(h, n, size)) return refused("DMK");
  if (LooksLikeKryoFlux(h, n)) return refused("KryoFlux stream");
  return {ImageFormat::kRaw, ""};
}

std::string RefusalOf(const IdentifiedImage& image) {
  return "is a " + image.name +
         " track or flux image, which cannot be read as sectors; convert it to a sector image "
         "(.img) with the tool that made it";
}

int DecodeSectorImage(ImageFormat format, const std::vector<uint8_t>& file, SectorArray& out) {
  switch (format) {
    case ImageFormat::kImageDisk:
      return DecodeImageDisk(file, out);
    case ImageFormat::kTeledisk:
      return DecodeTeledisk(file, out);
    case ImageFormat::kCopyQm:
      return DecodeCopyQm(file, out);
    default:
      return kDiskMedia;
  }
}

}  // namespace platform
