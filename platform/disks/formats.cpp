// The table of formats. Its order is the order in which they are told
// apart: the formats with a signature first, then those told by their
// fields alone (DMK has no signature), and the FAT file system last, which
// a raw image is.
#include "disks/formats.h"

#include <array>
#include <cstring>

#include "base/little_endian.h"
#include "disks/sector_images/sector_images.h"
#include "disks/tracks/track_formats.h"
#include "platform/disks.h"
#include "platform/files.h"

namespace platform {
namespace {

bool Starts(const uint8_t* head, size_t n, std::string_view magic, size_t at = 0) {
  return n >= at + magic.size() && std::memcmp(head + at, magic.data(), magic.size()) == 0;
}

// A DMK track image: no signature, so every field must fit.
bool IsDmk(const uint8_t* h, size_t n, uint64_t size) {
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
bool IsKryoFlux(const uint8_t* h, size_t n, uint64_t) {
  if (n < 4 || h[0] != 0x0D || h[1] < 1 || h[1] > 4) return false;
  std::string_view text(reinterpret_cast<const char*>(h), n);
  return text.find("KryoFlux") != std::string_view::npos ||
         text.find("host_date=") != std::string_view::npos ||
         text.find("sck=") != std::string_view::npos;
}

// DiskCopy 4.2 and SaveDskF have short signatures: a boot sector whose
// parameter block is a FAT's is a raw image, whatever its first bytes.
bool IsDiskCopy42(const uint8_t* h, size_t n, uint64_t size) {
  return IsDiskCopy42Header(h, n, size) && !LooksLikeFatStart(h, n, size);
}
bool IsSaveDskF(const uint8_t* h, size_t n, uint64_t size) {
  return IsSaveDskFHeader(h, n) && !LooksLikeFatStart(h, n, size);
}
// PCE's sector and track images begin with their first chunk's name, MAME's
// floppy images (old and new) with a signature of 16 bytes.
bool IsPcePsi(const uint8_t* h, size_t n, uint64_t) {
  return Starts(h, n, "PSI ");
}
bool IsPcePri(const uint8_t* h, size_t n, uint64_t) {
  return Starts(h, n, "PRI ");
}
bool IsMameMfi(const uint8_t* h, size_t n, uint64_t) {
  return Starts(h, n, std::string_view("MAMEFLOPPYIMAGE\0", 16)) ||
         Starts(h, n, std::string_view("MESSFLOPPYIMAGE\0", 16));
}

// TransCopy's track images begin with 0x5A 0xA5: short, so a FAT start
// that happens to begin so is a raw image.
bool IsTransCopy(const uint8_t* h, size_t n, uint64_t size) {
  return Starts(h, n, "\x5A\xA5") && !LooksLikeFatStart(h, n, size);
}

bool IsHfe(const uint8_t* h, size_t n, uint64_t) {
  return Starts(h, n, "HXCPICFE") || Starts(h, n, "HXCHFEV3");
}
bool IsScp(const uint8_t* h, size_t n, uint64_t) {
  return Starts(h, n, "SCP");
}
bool Is86F(const uint8_t* h, size_t n, uint64_t) {
  return Starts(h, n, "86BF");
}
bool IsHxcMfm(const uint8_t* h, size_t n, uint64_t) {
  return Starts(h, n, std::string_view("HXCMFM\0", 7));
}
bool IsDfi(const uint8_t* h, size_t n, uint64_t) {
  return Starts(h, n, "DFE2") || Starts(h, n, "DFER");
}
bool IsGzip(const uint8_t* h, size_t n, uint64_t) {
  return Starts(h, n, "\x1F\x8B");
}
bool IsZip(const uint8_t* h, size_t n, uint64_t) {
  return Starts(h, n, "PK\x03\x04") || Starts(h, n, "PK\x05\x06");
}
bool Is7z(const uint8_t* h, size_t n, uint64_t) {
  return Starts(h, n, "7z\xBC\xAF\x27\x1C");
}
bool IsXz(const uint8_t* h, size_t n, uint64_t) {
  return Starts(h, n, std::string_view("\xFD\x37\x7A\x58\x5A\0", 6));
}
bool IsBzip2(const uint8_t* h, size_t n, uint64_t) {
  return Starts(h, n, "BZh");
}
bool IsZstd(const uint8_t* h, size_t n, uint64_t) {
  return Starts(h, n, "\x28\xB5\x2F\xFD");
}
bool IsTar(const uint8_t* h, size_t n, uint64_t) {
  return Starts(h, n, "ustar", 257);
}
bool IsImageDisk(const uint8_t* h, size_t n, uint64_t) {
  return IsImageDiskHeader(h, n);
}
bool IsTeledisk(const uint8_t* h, size_t n, uint64_t) {
  return IsTeledHeader(h, n);
}
bool IsCopyQm(const uint8_t* h, size_t n, uint64_t) {
  return IsCopyQmHeader(h, n);
}

using K = FormatKind;
constexpr std::array kFormats = {
    Format{"HxC HFE", K::kTrackImage, 8, IsHfe, nullptr, OpenHfe},
    Format{"SuperCard Pro (SCP)", K::kFluxImage, 3, IsScp, nullptr, OpenScp},
    Format{"86Box 86F", K::kTrackImage, 4, Is86F, nullptr, Open86F},
    Format{"HxC MFM", K::kTrackImage, 7, IsHxcMfm, nullptr, OpenHxcMfm},
    Format{"DiscFerret DFI", K::kFluxImage, 4, IsDfi, nullptr, OpenDfi},
    Format{"IBM SaveDskF", K::kSectorImage, 515, IsSaveDskF, DecodeSaveDskF, nullptr},
    Format{"DiskCopy 4.2", K::kSectorImage, 515, IsDiskCopy42, DecodeDiskCopy42, nullptr},
    Format{"PCE PSI", K::kTrackImage, 4, IsPcePsi, nullptr, nullptr},
    Format{"PCE PRI", K::kTrackImage, 4, IsPcePri, nullptr, nullptr},
    Format{"MAME MFI", K::kFluxImage, 16, IsMameMfi, nullptr, nullptr},
    Format{"TransCopy", K::kTrackImage, 515, IsTransCopy, nullptr, nullptr},
    Format{"gzip", K::kArchive, 2, IsGzip, nullptr, nullptr},
    Format{"zip", K::kArchive, 4, IsZip, nullptr, nullptr},
    Format{"7z", K::kArchive, 6, Is7z, nullptr, nullptr},
    Format{"xz", K::kArchive, 6, IsXz, nullptr, nullptr},
    Format{"bzip2", K::kArchive, 3, IsBzip2, nullptr, nullptr},
    Format{"zstd", K::kArchive, 4, IsZstd, nullptr, nullptr},
    Format{"tar", K::kArchive, 262, IsTar, nullptr, nullptr},
    Format{"ImageDisk", K::kSectorImage, 4, IsImageDisk, DecodeImageDisk, nullptr},
    Format{"Teledisk", K::kSectorImage, 12, IsTeledisk, DecodeTeledisk, nullptr},
    Format{"CopyQM", K::kSectorImage, 133, IsCopyQm, DecodeCopyQm, nullptr},
    Format{"DMK", K::kTrackImage, 16, IsDmk, nullptr, OpenDmk},
    Format{"KryoFlux stream", K::kFluxImage, kHeadToIdentify, IsKryoFlux, nullptr, OpenKryoFlux},
    Format{"FAT image", K::kFileSystem, 515, LooksLikeFatStart, nullptr, nullptr},
};

}  // namespace

std::span<const Format> Formats() {
  return kFormats;
}

const Format* Identify(const uint8_t* head, size_t n, uint64_t size) {
  for (const Format& format : kFormats) {
    if (format.detect(head, n, size)) return &format;
  }
  return nullptr;
}

bool ReadsAsDisk(const Format* format) {
  return format != nullptr && (format->kind == FormatKind::kFileSystem ||
                               format->kind == FormatKind::kSectorImage || format->open != nullptr);
}

std::string RefusalOf(const Format& format) {
  return "is a " + std::string(format.name) +
         " track or flux image, which cannot be read as sectors; convert it to a sector image "
         "(.img) with the tool that made it";
}

}  // namespace platform
