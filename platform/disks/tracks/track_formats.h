// The openers of the track and flux images the table of formats names:
// each reads its container's header from the file's bytes and gives the
// disk's sectors, decoded a track at a time when they are first read. Each
// gives 0, or 72 with why the file cannot be read as a disk in `why` (a
// header that lies, no track holding a sector).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "disks/bytes/disk_bytes.h"
#include "disks/tracks/track_image.h"

namespace platform {

int OpenHfe(std::unique_ptr<DiskBytes> file, std::unique_ptr<DiskBytes>& disk, std::string& why);
int OpenDmk(std::unique_ptr<DiskBytes> file, std::unique_ptr<DiskBytes>& disk, std::string& why);
int Open86F(std::unique_ptr<DiskBytes> file, std::unique_ptr<DiskBytes>& disk, std::string& why);
int OpenHxcMfm(std::unique_ptr<DiskBytes> file, std::unique_ptr<DiskBytes>& disk, std::string& why);
int OpenDfi(std::unique_ptr<DiskBytes> file, std::unique_ptr<DiskBytes>& disk, std::string& why);
// MAME's MFI: each track unpacked with zlib when it is read.
int OpenMfi(std::unique_ptr<DiskBytes> file, std::unique_ptr<DiskBytes>& disk, std::string& why);
int OpenScp(std::unique_ptr<DiskBytes> file, std::unique_ptr<DiskBytes>& disk, std::string& why);
// An SCP file's tracks as its container holds them, for a decoder of its own.
int LoadScp(std::unique_ptr<DiskBytes> file, std::unique_ptr<TrackImage>& image, std::string& why);
// A KryoFlux stream file alone is one side of one track: refused, with why.
int OpenKryoFlux(std::unique_ptr<DiskBytes> file, std::unique_ptr<DiskBytes>& disk,
                 std::string& why);

// KryoFlux disks: a folder of stream files named "...NN.H.raw" (cylinder
// NN, head H), or such files in an archive.
bool IsStreamName(const std::string& path, int& cylinder, int& head);
// Does the folder hold stream files (the first, by name, a KryoFlux stream)?
bool IsKryoFluxFolder(const std::string& folder);
int OpenKryoFluxFolder(const std::string& folder, std::unique_ptr<DiskBytes>& disk,
                       std::string& why);
struct StreamFile {
  std::string name;  // its name in the archive
  std::unique_ptr<DiskBytes> bytes;
};
int OpenKryoFluxStreams(std::vector<StreamFile> files, std::unique_ptr<DiskBytes>& disk,
                        std::string& why);

}  // namespace platform
