#include "platform/errors.h"
#include "platform/files.h"

namespace platform {

Drives::Drives() : default_drive_(MakeHostVolume()), drive_b_error_(kFileNotFound) {}
Drives::~Drives() = default;

void Drives::SetDriveB(std::unique_ptr<Volume> volume, int empty_error) {
  drive_b_ = std::move(volume);
  drive_b_error_ = empty_error;
}

int Drives::Resolve(const DosPath& path, Volume*& volume) {
  if (path.drive == 0 || path.drive == 'C') {
    volume = default_drive_.get();
    return kOk;
  }
  if (path.drive == 'B') {
    volume = drive_b_.get();
    return volume != nullptr ? kOk : drive_b_error_;
  }
  return kFileNotFound;
}

int Drives::OpenInput(const std::string& path, std::unique_ptr<InputFile>& file) {
  DosPath p = ParseDosPath(path);
  Volume* v;
  if (int e = Resolve(p, v)) return e;
  return v->OpenInput(p, file);
}

int Drives::OpenOutput(const std::string& path, bool append, const std::vector<FileIdentity>& busy,
                       std::unique_ptr<OutputFile>& file) {
  DosPath p = ParseDosPath(path);
  Volume* v;
  if (int e = Resolve(p, v)) return e;
  return v->OpenOutput(p, append, busy, file);
}

int Drives::Search(const std::string& spec, uint8_t attributes, std::vector<DirEntry>& found) {
  DosPath p = ParseDosPath(spec);
  Volume* v;
  if (int e = Resolve(p, v)) return e;
  return v->Search(p, attributes, found);
}

int Drives::DeleteFiles(const std::string& spec) {
  DosPath p = ParseDosPath(spec);
  Volume* v;
  if (int e = Resolve(p, v)) return e;
  std::vector<DirEntry> found;
  if (int e = v->Search(p, 0, found)) return e;
  if (found.empty()) return kFileNotFound;
  for (const DirEntry& entry : found) {
    if (int e = v->Delete(p, entry)) return e;
  }
  return kOk;
}

int Drives::FreeSpace(const std::string& spec, uint64_t& bytes) {
  DosPath p = ParseDosPath(spec);
  Volume* v;
  if (int e = Resolve(p, v)) return e;
  return v->FreeSpace(bytes);
}

}  // namespace platform
