#include "support/images.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/files.h"
#include "support/support.h"

namespace support {

void Shell(const std::string& command) {
  // mkfs.fat lives in /usr/sbin, which a normal user's PATH may lack.
  std::string full =
      "export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 PATH=\"$PATH:/usr/sbin:/sbin\"; " + command +
      " >/dev/null 2>&1";
  int rc = std::system(full.c_str());
  if (rc != 0) {
    // The test stops here: the fixture it needs was not made.
    ADD_FAILURE() << "failed (" << rc << "): " << command;
    throw std::runtime_error("a fixture command failed: " + command);
  }
}

std::string MakeImage(const std::string& path, const std::string& mkfs,
                      const std::vector<std::string>& mtools) {
  std::remove(path.c_str());
  Shell("mkfs.fat -C " + path + " " + mkfs);
  for (std::string c : mtools) {
    for (size_t p; (p = c.find("IMG")) != std::string::npos;) c.replace(p, 3, "-i '" + path + "'");
    Shell(c);
  }
  return path;
}

void AddFiles(const std::string& image, const std::string& dir, int count,
              const std::string& prefix) {
  std::string folder = image + ".files";
  std::string cmd = "rm -rf '" + folder + "' && mkdir '" + folder + "' && cd '" + folder + "'";
  cmd += " && for i in $(seq 1 " + std::to_string(count) + "); do echo $i > " + prefix +
         "$i.DAT; done && mcopy -i '" + image + "' " + prefix + "*.DAT '" + dir + "/'";
  Shell(cmd);
}

MdirListing Mdir(const std::string& image, const std::string& dir) {
  std::string cmd = "MTOOLS_SKIP_CHECK=1 mdir -i '" + image + "' '" + dir + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("cannot run mdir");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (::pclose(p) != 0) {
    ADD_FAILURE() << "mdir failed on " << image << " " << dir;
    throw std::runtime_error("mdir failed on " + image);
  }
  MdirListing listing;
  std::stringstream ss(out);
  std::string line;
  bool in_entries = false;
  while (std::getline(ss, line)) {
    if (line.rfind("Directory for", 0) == 0) {
      std::getline(ss, line);  // the empty line
      in_entries = true;
      continue;
    }
    if (line.find("bytes free") != std::string::npos) {
      std::string digits;
      for (char c : line) {
        if (c >= '0' && c <= '9') digits.push_back(c);
      }
      listing.free_bytes = std::stoull(digits);
      continue;
    }
    if (!in_entries || line.size() < 13) continue;
    if (line.find(" files ") != std::string::npos || line.find(" file ") != std::string::npos) {
      in_entries = false;
      continue;
    }
    std::string name = line.substr(0, 8), ext = line.substr(9, 3);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    std::string e = ext.empty() ? name : name + "." + ext;
    if (line.substr(13, 5) == "<DIR>") e += "/";
    listing.entries.push_back(e);
  }
  return listing;
}

void Patch(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace support

namespace support {

std::string Dsktrans(const std::string& raw, const std::string& type, const std::string& out) {
  std::remove(out.c_str());
  Shell("dsktrans -itype raw -otype " + type + " '" + raw + "' '" + out + "'");
  return out;
}

std::string WriteImd(const std::string& raw, int heads, int sectors, const std::string& out,
                     const std::vector<std::pair<int, int>>& record_types) {
  std::string bytes = ReadFile(raw);
  std::string imd = "IMD 1.18: 23/12/2026 08:00:00\r\ntest image\x1a";
  size_t per_track = static_cast<size_t>(sectors) * 512;
  int index = 0;
  for (size_t t = 0; t * per_track < bytes.size(); ++t) {
    imd += std::string{'\x05', static_cast<char>(t / static_cast<size_t>(heads)),
                       static_cast<char>(t % static_cast<size_t>(heads)),
                       static_cast<char>(sectors), '\x02'};
    for (int s = 1; s <= sectors; ++s) imd.push_back(static_cast<char>(s));
    for (int s = 0; s < sectors; ++s, ++index) {
      int type = 1;
      for (const auto& [sector, t2] : record_types) {
        if (sector == index) type = t2;
      }
      imd.push_back(static_cast<char>(type));
      if (type != 0) imd += bytes.substr(t * per_track + static_cast<size_t>(s) * 512, 512);
    }
  }
  WriteFile(out, imd);
  return out;
}

}  // namespace support

namespace support {

MdirListing DriveListing(const std::string& disk, const std::string& dir) {
  std::string path = "B:\\" + (dir.size() > 2 ? dir.substr(2) + "\\" : "") + "*.*";
  for (char& c : path) c = c == '/' ? '\\' : c;
  platform::Drives drives;
  drives.SetDisks({disk});
  std::vector<platform::DirEntry> found;
  MdirListing listing;
  EXPECT_EQ(drives.Search(path, platform::attribute::kDirectory, found), 0) << path;
  for (const auto& f : found) {
    bool directory = (f.attributes & platform::attribute::kDirectory) != 0;
    listing.entries.push_back(platform::FullName(f) + (directory ? "/" : ""));
  }
  EXPECT_EQ(drives.FreeSpace("B:", listing.free_bytes), 0);
  return listing;
}

}  // namespace support
