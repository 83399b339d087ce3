// The table of formats. Each detector grades what it saw and the best bid
// wins: a FAT boot sector's parameter block (an inner structure) wins over
// the short signatures of DiskCopy 4.2, SaveDskF and TransCopy that such a
// sector may happen to hold, and any signature wins over a floppy's size.
// No two rows bid the same grade on one file (tests/platform/disks/
// formats_test.cpp tries every pair); were they to, the first would win.
#include "disks/formats.h"

#include <array>
#include <cctype>
#include <cstring>

#include "base/little_endian.h"
#include "disks/bytes/vhd.h"
#include "disks/sector_images/sector_images.h"
#include "disks/tracks/track_formats.h"
#include "platform/disks.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace platform {
namespace {

using G = Grade;

bool Starts(const uint8_t* head, size_t n, std::string_view magic, size_t at = 0) {
  return n >= at + magic.size() && std::memcmp(head + at, magic.data(), magic.size()) == 0;
}
G Signed(bool yes) {
  return yes ? G::kSignature : G::kNone;
}

// A DMK track image: no signature, so every field must fit, the size too.
G Dmk(const uint8_t* h, size_t n, uint64_t size) {
  if (n < 16 || (h[0] != 0x00 && h[0] != 0xFF)) return G::kNone;
  for (int i = 5; i < 12; ++i) {
    if (h[i] != 0) return G::kNone;
  }
  bool native = h[12] == 0 && h[13] == 0 && h[14] == 0 && h[15] == 0;
  bool real = h[12] == 0x78 && h[13] == 0x56 && h[14] == 0x34 && h[15] == 0x12;
  if (!native && !real) return G::kNone;
  uint64_t tracks = h[1], length = Le16(h + 2);
  if (tracks == 0 || length <= 0x80) return G::kNone;
  return Signed(size == 16 + tracks * length * ((h[4] & 0x10) ? 1 : 2));
}

// A KryoFlux stream file: an out-of-band info block with its keys.
G KryoFlux(const uint8_t* h, size_t n, uint64_t) {
  if (n < 4 || h[0] != 0x0D || h[1] < 1 || h[1] > 4) return G::kNone;
  std::string_view text(reinterpret_cast<const char*>(h), n);
  return Signed(text.find("KryoFlux") != std::string_view::npos ||
                text.find("host_date=") != std::string_view::npos ||
                text.find("sck=") != std::string_view::npos);
}

G DiskCopy42(const uint8_t* h, size_t n, uint64_t size) {
  return Signed(IsDiskCopy42Header(h, n, size));
}
G SaveDskF(const uint8_t* h, size_t n, uint64_t) {
  return Signed(IsSaveDskFHeader(h, n));
}
// PCE's sector and track images begin with their first chunk's name, MAME's
// floppy images (old and new) with a signature of 16 bytes, TransCopy's
// track images with 0x5A 0xA5.
G PcePsi(const uint8_t* h, size_t n, uint64_t) {
  return Signed(Starts(h, n, "PSI "));
}
G PcePri(const uint8_t* h, size_t n, uint64_t) {
  return Signed(Starts(h, n, "PRI "));
}
G MameMfi(const uint8_t* h, size_t n, uint64_t) {
  return Signed(Starts(h, n, std::string_view("MAMEFLOPPYIMAGE\0", 16)) ||
                Starts(h, n, std::string_view("MESSFLOPPYIMAGE\0", 16)));
}
G TransCopy(const uint8_t* h, size_t n, uint64_t) {
  return Signed(Starts(h, n, "\x5A\xA5"));
}
G Hfe(const uint8_t* h, size_t n, uint64_t) {
  return Signed(Starts(h, n, "HXCPICFE") || Starts(h, n, "HXCHFEV3"));
}
G Scp(const uint8_t* h, size_t n, uint64_t) {
  return Signed(Starts(h, n, "SCP"));
}
G F86(const uint8_t* h, size_t n, uint64_t) {
  return Signed(Starts(h, n, "86BF"));
}
G HxcMfm(const uint8_t* h, size_t n, uint64_t) {
  return Signed(Starts(h, n, std::string_view("HXCMFM\0", 7)));
}
G Dfi(const uint8_t* h, size_t n, uint64_t) {
  return Signed(Starts(h, n, "DFE2") || Starts(h, n, "DFER"));
}
G Gzip(const uint8_t* h, size_t n, uint64_t) {
  return Signed(Starts(h, n, "\x1F\x8B"));
}
G Zip(const uint8_t* h, size_t n, uint64_t) {
  return Signed(Starts(h, n, "PK\x03\x04") || Starts(h, n, "PK\x05\x06"));
}
G SevenZip(const uint8_t* h, size_t n, uint64_t) {
  return Signed(Starts(h, n, "7z\xBC\xAF\x27\x1C"));
}
G Xz(const uint8_t* h, size_t n, uint64_t) {
  return Signed(Starts(h, n, std::string_view("\xFD\x37\x7A\x58\x5A\0", 6)));
}
G Bzip2(const uint8_t* h, size_t n, uint64_t) {
  return Signed(Starts(h, n, "BZh"));
}
G Zstd(const uint8_t* h, size_t n, uint64_t) {
  return Signed(Starts(h, n, "\x28\xB5\x2F\xFD"));
}
G Tar(const uint8_t* h, size_t n, uint64_t) {
  return Signed(Starts(h, n, "ustar", 257));
}
G ImageDisk(const uint8_t* h, size_t n, uint64_t) {
  return Signed(IsImageDiskHeader(h, n));
}
G Teledisk(const uint8_t* h, size_t n, uint64_t) {
  return Signed(IsTeledHeader(h, n));
}
G CopyQm(const uint8_t* h, size_t n, uint64_t) {
  return Signed(IsCopyQmHeader(h, n));
}
// The disks of Atari ST, PC-98 and MSX collections.
G Msa(const uint8_t* h, size_t n, uint64_t) {
  return Signed(IsMsaHeader(h, n));
}
G D88(const uint8_t* h, size_t n, uint64_t size) {
  return Signed(IsD88Header(h, n, size));
}
G Pc98Fdi(const uint8_t* h, size_t n, uint64_t) {
  return Signed(IsPc98FdiHeader(h, n));
}
// Virtual PC's VHD: a dynamic disk's copy of its footer at the start (a
// fixed disk's footer is at its end: IdentifyByTail). The disks of other
// virtual machines by their signatures: VMDK sparse and its descriptor,
// qcow and qcow2, VHDX, QED, and VirtualBox's VDI (its signature at 0x40).
G Vhd(const uint8_t* h, size_t n, uint64_t) {
  return Signed(IsVhdFooter(h, n));
}
G Vmdk(const uint8_t* h, size_t n, uint64_t) {
  return Signed(Starts(h, n, "KDMV") || Starts(h, n, "# Disk DescriptorFile"));
}
G Qcow(const uint8_t* h, size_t n, uint64_t) {
  return Signed(Starts(h, n, "QFI\xFB"));
}
G Vhdx(const uint8_t* h, size_t n, uint64_t) {
  return Signed(Starts(h, n, "vhdxfile"));
}
G Qed(const uint8_t* h, size_t n, uint64_t) {
  return Signed(Starts(h, n, std::string_view("QED\0", 4)));
}
G Vdi(const uint8_t* h, size_t n, uint64_t) {
  return Signed(Starts(h, n, "\x7F\x10\xDA\xBE", 0x40));
}

// A raw image: a FAT boot sector, an MBR with a FAT partition or an early
// floppy's FAT checked; else a floppy's size.
G Fat(const uint8_t* h, size_t n, uint64_t size) {
  if (LooksLikeFatStart(h, n, size)) return G::kStructure;
  return IsFloppySize(size) ? G::kSize : G::kNone;
}

// A sector image's opener: the whole file decoded by `decode` into the
// disk's sectors, which go into the run's spill.
template <int (*decode)(const std::vector<uint8_t>&, SectorArray&, std::string&)>
int Decoded(std::unique_ptr<DiskBytes> bytes, std::unique_ptr<DiskBytes>& disk, std::string& why) {
  std::vector<uint8_t> file(static_cast<size_t>(bytes->Size()));
  if (int e = bytes->ReadAt(0, file.data(), file.size(), &why)) return e;
  bytes.reset();
  SectorArray sectors;
  if (int e = decode(file, sectors, why)) return e;
  file = {};
  disk = MemoryBytes(std::move(sectors));
  return kOk;
}

// A raw image is its own sectors.
int Raw(std::unique_ptr<DiskBytes> bytes, std::unique_ptr<DiskBytes>& disk, std::string&) {
  disk = std::move(bytes);
  return kOk;
}

using K = FormatKind;
constexpr uint64_t kSectors = kLargestImageFile, kFlux = kLargestFluxFile;
constexpr uint64_t kHardDisk = kLargestHardDiskFile;
constexpr std::array kFormats = {
    Format{"FAT image", K::kFileSystem, 515, Fat, Raw, ".img .ima .dsk .vfd .flp .dmf .xdf .hdm",
           0},
    Format{"ImageDisk", K::kSectorImage, 4, ImageDisk, Decoded<DecodeImageDisk>, ".imd", kSectors},
    Format{"Teledisk", K::kSectorImage, 12, Teledisk, Decoded<DecodeTeledisk>, ".td0", kSectors},
    Format{"CopyQM", K::kSectorImage, 133, CopyQm, Decoded<DecodeCopyQm>, ".cqm", kSectors},
    Format{"DiskCopy 4.2", K::kSectorImage, 515, DiskCopy42, Decoded<DecodeDiskCopy42>,
           ".image .dc42", kSectors},
    Format{"IBM SaveDskF", K::kSectorImage, 515, SaveDskF, Decoded<DecodeSaveDskF>, ".dsk",
           kSectors},
    // The disks of Atari ST, PC-98 and MSX collections.
    Format{"Atari MSA", K::kSectorImage, 10, Msa, Decoded<DecodeMsa>, ".msa", kSectors},
    Format{"D88", K::kSectorImage, 0x2B0, D88, Decoded<DecodeD88>, ".d88 .d77 .1dd .d68 .88d .d8u",
           kSectors},
    Format{"PC-98 FDI", K::kSectorImage, 32, Pc98Fdi, Decoded<DecodePc98Fdi>, ".fdi", kSectors},
    Format{"HxC HFE", K::kTrackImage, 8, Hfe, OpenHfe, ".hfe", kFlux},
    Format{"SuperCard Pro (SCP)", K::kFluxImage, 3, Scp, OpenScp, ".scp", kFlux},
    Format{"86Box 86F", K::kTrackImage, 4, F86, Open86F, ".86f", kFlux},
    Format{"HxC MFM", K::kTrackImage, 7, HxcMfm, OpenHxcMfm, ".mfm", kFlux},
    Format{"DiscFerret DFI", K::kFluxImage, 4, Dfi, OpenDfi, ".dfi", kFlux},
    Format{"DMK", K::kTrackImage, 16, Dmk, OpenDmk, ".dmk", kFlux},
    Format{"KryoFlux stream", K::kFluxImage, kHeadToIdentify, KryoFlux, OpenKryoFlux, ".raw",
           kFlux},
    Format{"PCE PSI", K::kTrackImage, 4, PcePsi, nullptr, ".psi", 0},
    Format{"PCE PRI", K::kTrackImage, 4, PcePri, nullptr, ".pri", 0},
    Format{"MAME MFI", K::kFluxImage, 16, MameMfi, OpenMfi, ".mfi", kFlux},
    Format{"TransCopy", K::kTrackImage, 515, TransCopy, nullptr, ".tc", 0},
    // The hard-disk images of virtual machines: VHD read, the others named.
    Format{"VHD", K::kHardDiskImage, 8, Vhd, OpenVhd, ".vhd", kHardDisk},
    Format{"VMDK", K::kHardDiskImage, 21, Vmdk, nullptr, ".vmdk", 0},
    Format{"qcow2", K::kHardDiskImage, 4, Qcow, nullptr, ".qcow2 .qcow", 0},
    Format{"VHDX", K::kHardDiskImage, 8, Vhdx, nullptr, ".vhdx", 0},
    Format{"QED", K::kHardDiskImage, 4, Qed, nullptr, ".qed", 0},
    Format{"VirtualBox VDI", K::kHardDiskImage, 0x44, Vdi, nullptr, ".vdi", 0},
    Format{"gzip", K::kArchive, 2, Gzip, nullptr, ".gz", 0},
    Format{"zip", K::kArchive, 4, Zip, nullptr, ".zip .imz", 0},
    Format{"7z", K::kArchive, 6, SevenZip, nullptr, ".7z", 0},
    Format{"xz", K::kArchive, 6, Xz, nullptr, ".xz", 0},
    Format{"bzip2", K::kArchive, 3, Bzip2, nullptr, ".bz2", 0},
    Format{"zstd", K::kArchive, 4, Zstd, nullptr, ".zst", 0},
    Format{"tar", K::kArchive, 262, Tar, nullptr, ".tar", 0},
};

}  // namespace

std::span<const Format> Formats() {
  return kFormats;
}

const Format* Identify(const uint8_t* head, size_t n, uint64_t size) {
  const Format* best = nullptr;
  Grade grade = Grade::kNone;
  for (const Format& format : kFormats) {
    Grade bid = format.detect(head, n, size);
    if (bid > grade) best = &format, grade = bid;
  }
  return best;
}

const Format* IdentifyByTail(const uint8_t* tail, size_t n) {
  if (!EndsWithVhdFooter(tail, n)) return nullptr;
  for (const Format& format : kFormats) {
    if (format.open == OpenVhd) return &format;
  }
  return nullptr;
}

bool WorthTailLook(const Format* by_head, uint64_t size) {
  return by_head == nullptr && size >= 2 * kTailToIdentify;
}

const Format* FormatByExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return nullptr;  // a folder's dot leaves no row's name
  std::string extension(name.substr(dot));
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const Format& format : kFormats) {
    std::string_view list = format.extensions;
    for (size_t at = 0; at < list.size();) {
      size_t end = std::min(list.find(' ', at), list.size());
      if (list.substr(at, end - at) == extension) return &format;
      at = end + 1;
    }
  }
  return nullptr;
}

std::vector<std::pair<uint64_t, uint64_t>> DisksInFile(const Format& format, DiskBytes& file) {
  std::vector<std::pair<uint64_t, uint64_t>> disks;
  if (format.detect != D88) return disks;
  constexpr size_t kHeader = 0x2B0;
  uint8_t header[kHeader];
  uint64_t size = file.Size(), at = 0, disk = 0;
  while (size - at >= kHeader && file.ReadAt(at, header, kHeader) == kOk &&
         D88DiskSize(header, kHeader, size - at, disk)) {
    disks.emplace_back(at, disk);
    at += disk;
  }
  if (disks.size() < 2) disks.clear();
  return disks;
}

bool ReadsAsDisk(const Format* format) {
  return format != nullptr && format->open != nullptr;
}

std::string RefusalOf(const Format& format) {
  if (format.kind == FormatKind::kHardDiskImage) {
    return "is " + std::string(std::strchr("AEIOU", format.name[0]) ? "an " : "a ") +
           std::string(format.name) +
           " disk image, which is not read here; convert it to a raw image with `qemu-img "
           "convert -O raw`";
  }
  return "is a " + std::string(format.name) +
         " track or flux image, which cannot be read as sectors; convert it to a sector image "
         "(.img) with the tool that made it";
}

bool IsFloppySize(uint64_t size) {
  static constexpr uint64_t kSizes[] = {160, 180, 320, 360, 720, 1200, 1440, 1680, 1720, 2880};
  for (uint64_t kib : kSizes) {
    if (size == kib * 1024) return true;
  }
  return false;
}

}  // namespace platform
