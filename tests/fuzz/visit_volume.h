// Shared by the fuzz targets: lists a volume directory by directory (one
// level down) and reads every file to its end, so that every reader of the
// chain under it is exercised.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/disks.h"
#include "platform/files.h"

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
}
