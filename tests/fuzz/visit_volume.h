// Shared by the fuzz targets: lists a volume directory by directory (one
// level down) and reads every file to its end, then walks it for its
// details (every sector, every entry at every depth, every file's data), so
// that every reader of the chain under it is exercised.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/disks.h"
#include "platform/files.h"
#include "platform/volume_details.h"

// Checks what the details walk hands over: each entry at a depth from 1 to
// the deepest read, with a path, each piece of data after its start.
class CheckingVisitor final : public platform::DetailsVisitor {
 public:
  void Sectors(const uint8_t*, size_t n) override { sectors_ += n; }
  void SectorsBroken() override {}
  void DataStart() override { started_ = true; }
  void Data(const uint8_t*, size_t) override {
    if (!started_) std::abort();
  }
  void Entry(const platform::EntryFacts& e) override {
    if (e.depth < 1 || e.depth > platform::kDeepestDetails || e.path.empty()) std::abort();
    if (e.deleted && !e.long_name.empty()) std::abort();
    started_ = false;
  }
  uint64_t sectors_ = 0;
  bool started_ = false;
};

inline void VisitVolume(platform::Volume& volume) {
  uint64_t free_bytes = 0;
  volume.FreeSpace(free_bytes);
  constexpr uint8_t kAll = platform::attribute::kDirectory | platform::attribute::kHidden |
                           platform::attribute::kSystem | platform::attribute::kVolume;
  auto visit = [&](const platform::DosPath& dir, bool descend, auto& self) -> void {
    std::vector<platform::DirEntry> found;
    platform::DosPath pattern = dir;
    pattern.last = "*.*";
    if (volume.Search(pattern, kAll, found) != 0) return;
    for (const platform::DirEntry& entry : found) {
      std::string name = platform::FullName(entry);
      if (name == "." || name == "..") continue;
      platform::DosPath path = dir;
      if (entry.attributes & platform::attribute::kDirectory) {
        if (!descend) continue;
        path.directories.push_back(name);
        self(path, false, self);
        continue;
      }
      path.last = name;
      std::unique_ptr<platform::InputFile> file;
      if (volume.OpenInput(path, file) != 0) continue;
      uint8_t buffer[4096];
      for (int reads = 0; reads < 1024 && file->Read(buffer, sizeof buffer) > 0; ++reads) {
      }
    }
  };
  platform::DosPath root;
  root.absolute = true;
  visit(root, true, visit);
  platform::DetailsRequest request;
  request.sectors = request.data = true;
  CheckingVisitor visitor;
  platform::VolumeFacts facts;
  std::vector<platform::UnreadSector> unreadable;
  volume.WalkDetails(request, visitor, facts, unreadable);
}
