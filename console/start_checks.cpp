#include "console/start_checks.h"

#include <unistd.h>

#include <filesystem>
#include <memory>

#include "console/messages.h"
#include "platform/collection.h"
#include "platform/errors.h"

namespace console {
namespace {

// The current folder, for the words.
std::string CurrentFolder() {
  // The error_code form does not throw, so a current folder that has vanished still leaves a
  // usable message.
  std::error_code ec;
  std::string folder = std::filesystem::current_path(ec).string();
  return ec ? std::string("the current folder") : folder;
}

}  // namespace

std::string WhyNotWritable(platform::Drives& drives, const std::string& name) {
  auto why = [&](const std::string& what, int e) {
    return name + " cannot be " + what + " in " + CurrentFolder() + " (error " + std::to_string(e) +
           ": " + ErrorMeaning(e) + ")";
  };
  std::vector<platform::DirEntry> found;
  if (int e = drives.Search(name, 0, found)) return why("looked for", e);
  // Settled before the open, which creates a missing file: it decides the wording and whether the
  // file is deleted afterwards.
  bool existed = !found.empty();
  std::unique_ptr<platform::OutputFile> file;
  int e = drives.OpenOutput(name, true, {}, file);
  // Closed before the delete below, so that the file is not removed while still open here.
  file.reset();
  if (e != platform::kOk) return why(existed ? "appended to" : "created", e);
  // Made only to see that it can be; the end of a run deletes FREE.SPC.
  if (!existed) {
    if (int d = drives.DeleteFiles(name)) return why("deleted again", d);
  }
  return "";
}

std::string FolderOfImagesHint(const platform::DiskRef& disk) {
  if (!disk.changes || !disk.entry.empty() || disk.refused) return "";
  std::error_code ec;
  if (!std::filesystem::is_directory(disk.path, ec)) return "";
  if (!platform::HoldsOnlyDiskImages(disk.path)) return "";
  return "disk '" + disk.path +
         "' is a folder that holds nothing but disk images: it is catalogued as one folder "
         "disk, by the names of its files; to catalogue the images in it, give them as disks "
         "(vellimore --batch --from '" +
         disk.path + "')";
}

std::string WhyFolderUnreadable(const platform::DiskRef& disk) {
  std::error_code ec;
  // Only a folder may have subfolders: an image or a device is not looked at.
  if (!disk.changes || !disk.entry.empty() || !std::filesystem::is_directory(disk.path, ec)) {
    return "";
  }
  std::unique_ptr<platform::Volume> volume = platform::MakeFolderVolume(disk.path);
  std::vector<std::string> subfolders;
  auto note = [&](const platform::DirEntryView& entry) {
    if (!(entry.attributes & platform::attribute::kDirectory)) return;
    subfolders.push_back(platform::FullName(std::string(entry.name), std::string(entry.extension)));
  };
  if (volume->Visit(platform::ParseDosPath("\\*.*"), platform::attribute::kDirectory, note)) {
    return "";  // the folder itself: refused when it was given
  }
  std::string unreadable;
  size_t count = 0;
  for (const std::string& name : subfolders) {
    int e = volume->CanList(platform::ParseDosPath("\\" + name + "\\*.*"));
    if (e == platform::kOk) continue;
    unreadable += (unreadable.empty() ? "" : ", ") + name + " (" + ErrorMeaning(e) + ")";
    ++count;
  }
  if (unreadable.empty()) return "";
  // The catalogue lists every subfolder of the root: one that cannot be
  // listed would end the run half-way.
  return std::string(
             "cannot be catalogued, since a catalogue lists every subfolder of the root "
             "and ") +
         (count == 1 ? "this one cannot be read: " : "these cannot be read: ") + unreadable;
}

}  // namespace console
