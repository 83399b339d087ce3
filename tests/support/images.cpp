/*
 * Makes disk image fixtures for tests and reads their directories back. Some images come from
 * mkfs.fat, mtools and dsktrans run through the shell, where a failing command throws and ends the
 * test; ImageDisk records and Teledisk's LZW and LZH streams are built here byte by byte. One
 * listing is parsed from mdir's text and another is asked of platform::Drives; both have the same
 * form, so a test can compare them. The LZH writer and its tree advance together, one symbol at a
 * time.
 */
#include "support/images.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "console/disk_failures.h"
#include "platform/disks.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "support/support.h"

namespace support {

// The exports and the command share one shell, and the command's status is the one returned. The
// redirection binds to the last command of a list only.
void Shell(const std::string& command) {
  // mkfs.fat lives in /usr/sbin, which a normal user's PATH may lack. mtools
  // stamps what it writes with SOURCE_DATE_EPOCH, when set, in place of the
  // time of day, so that a fixture's bytes are the same in every run.
  std::string full = "export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 SOURCE_DATE_EPOCH=" +
                     std::to_string(kFixtureTime) + " TZ=UTC PATH=\"$PATH:/usr/sbin:/sbin\"; " +
                     command + " >/dev/null 2>&1";
  int rc = std::system(full.c_str());
  if (rc != 0) {
    // The test stops here: the fixture it needs was not made.
    ADD_FAILURE() << "failed (" << rc << "): " << command;
    throw std::runtime_error("a fixture command failed: " + command);
  }
}

std::string MakeImage(const std::string& path, const std::string& mkfs,
                      const std::vector<std::string>& mtools) {
  // mkfs.fat -C refuses to create a file that already exists.
  std::remove(path.c_str());
  Shell("mkfs.fat --invariant -C " + path + " " + mkfs);
  for (std::string c : mtools) {
    // Each "IMG" becomes the -i option with the quoted image path. The search starts over after
    // every replacement, so path itself must not contain "IMG".
    for (size_t p; (p = c.find("IMG")) != std::string::npos;) c.replace(p, 3, "-i '" + path + "'");
    Shell(c);
  }
  return path;
}

// Makes prefix1.DAT, prefix2.DAT and so on in a host folder beside the image, each holding its own
// number, and copies them with one mcopy. The shell changes into that folder first, so image must
// be an absolute path. The pattern expands in sorted order: with ten files, number 10 is copied
// before number 2.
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
    // Tested before the in_entries check, because the summary line that ends the entries comes
    // first. mdir groups digits with spaces, so "1 457 664 bytes free" is gathered into 1457664.
    if (line.find("bytes free") != std::string::npos) {
      std::string digits;
      for (char c : line) {
        if (c >= '0' && c <= '9') digits.push_back(c);
      }
      listing.free_bytes = std::stoull(digits);
      continue;
    }
    // Shorter lines hold no entry, and substr(13, 5) below would throw on them.
    if (!in_entries || line.size() < 13) continue;
    if (line.find(" files ") != std::string::npos || line.find(" file ") != std::string::npos) {
      in_entries = false;
      continue;
    }
    // Fixed columns: the name in 0 to 7, the extension in 9 to 11, the size or "<DIR>" from 13. A
    // directory SUB becomes "SUB/", a file F1 with DAT becomes "F1.DAT".
    std::string name = line.substr(0, 8), ext = line.substr(9, 3);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    std::string e = ext.empty() ? name : name + "." + ext;
    if (line.substr(13, 5) == "<DIR>") e += "/";
    listing.entries.push_back(e);
  }
  return listing;
}

// Overwrites bytes in place: opening for both reading and writing keeps the rest of the file, and
// does not create a missing one.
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
  // dsktrans writes the time of day into an ImageDisk header
  // ("IMD LibDsk 1.5.9: 04/01/2027 06:34:13"): the fixture's time instead.
  if (type == "imd") {
    std::string bytes = ReadFile(out);
    size_t colon = bytes.find(": ");
    const std::string fixed = "01/06/1993 12:00:00";
    // Only a date within the first 64 bytes is replaced. The new text has the same 19 characters,
    // so nothing after it moves.
    if (bytes.rfind("IMD ", 0) == 0 && colon != std::string::npos && colon < 64 &&
        bytes.size() > colon + 2 + fixed.size()) {
      bytes.replace(colon + 2, fixed.size(), fixed);
      WriteFile(out, bytes);
    }
  }
  return out;
}

// record_types pairs a sector's index with its record type. The index counts from 0 across the
// whole image, so with 9 sectors a track, 9 is the first sector of the second track. raw should
// hold whole tracks.
std::string WriteImd(const std::string& raw, int heads, int sectors, const std::string& out,
                     const std::vector<std::pair<int, int>>& record_types) {
  std::string bytes = ReadFile(raw);
  std::string imd = "IMD 1.18: 23/12/2026 08:00:00\r\ntest image\x1a";
  size_t per_track = static_cast<size_t>(sectors) * 512;
  int index = 0;
  for (size_t t = 0; t * per_track < bytes.size(); ++t) {
    // Built from a brace list so that zero bytes, such as those of the first track, are kept. With
    // two heads, track 5 is written as cylinder 2, head 1.
    imd += std::string{'\x05', static_cast<char>(t / static_cast<size_t>(heads)),
                       static_cast<char>(t % static_cast<size_t>(heads)),
                       static_cast<char>(sectors), '\x02'};
    for (int s = 1; s <= sectors; ++s) imd.push_back(static_cast<char>(s));
    for (int s = 0; s < sectors; ++s, ++index) {
      // Type 1 unless the list names this sector; the last matching pair wins. Type 0 is written
      // without data, every other type with the full 512 bytes.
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
  // Drops the first two characters of dir, so mtools' "::SUB/A" becomes "B:\SUB\A\*.*" and "::"
  // alone the root.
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

// Computes a CRC over the first ten bytes, high bit first from 0, and stores it low byte first in
// bytes 10 and 11. Call it after the last change to those ten bytes.
void SealTeledHeader(std::vector<uint8_t>& file) {
  uint16_t crc = 0;
  for (size_t i = 0; i < 10; ++i) {
    crc = static_cast<uint16_t>(crc ^ (file[i] << 8));
    for (int b = 0; b < 8; ++b) {
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0xA097 : crc << 1);
    }
  }
  file[10] = static_cast<uint8_t>(crc), file[11] = static_cast<uint8_t>(crc >> 8);
}

// Packs 12-bit codes, two to three bytes, behind a 16-bit length counted in half bytes. Codes 0x41
// and 0x100 give length 6, then 41 00 10. An odd last code takes two bytes. The length must fit 16
// bits, so at most 21845 codes.
std::vector<uint8_t> LzwBlock(const std::vector<int>& codes) {
  std::vector<uint8_t> out;
  size_t n = codes.size() * 3;
  out.push_back(static_cast<uint8_t>(n));
  out.push_back(static_cast<uint8_t>(n >> 8));
  for (size_t i = 0; i < codes.size(); i += 2) {
    if (i + 1 < codes.size()) {
      uint32_t v = static_cast<uint32_t>(codes[i]) | (static_cast<uint32_t>(codes[i + 1]) << 12);
      out.push_back(static_cast<uint8_t>(v));
      out.push_back(static_cast<uint8_t>(v >> 8));
      out.push_back(static_cast<uint8_t>(v >> 16));
    } else {
      out.push_back(static_cast<uint8_t>(codes[i]));
      out.push_back(static_cast<uint8_t>(codes[i] >> 8));
    }
  }
  return out;
}

// Keeps the 12-byte header as it is and compresses the rest in chunks, each with a fresh
// dictionary, so no block depends on an earlier one. plain needs at least 12 bytes, and chunk must
// not be 0.
std::vector<uint8_t> LzwTeledisk(const std::vector<uint8_t>& plain, size_t chunk) {
  std::vector<uint8_t> out(plain.begin(), plain.begin() + 12);
  for (size_t start = 12; start < plain.size(); start += chunk) {
    size_t end = std::min(plain.size(), start + chunk);
    std::map<std::vector<uint8_t>, int> dict;
    for (int i = 0; i < 256; ++i) dict[{static_cast<uint8_t>(i)}] = i;
    std::vector<int> codes;
    std::vector<uint8_t> w;
    for (size_t i = start; i < end; ++i) {
      std::vector<uint8_t> wc = w;
      wc.push_back(plain[i]);
      if (dict.count(wc)) {
        w = wc;
        continue;
      }
      // w is never empty here, since every single byte is in the dictionary. Three bytes "AAA"
      // give 65, then 256 for the new pair "AA".
      codes.push_back(dict[w]);
      int next = static_cast<int>(dict.size());
      // Codes have 12 bits, so the dictionary stops growing at 4096 strings.
      if (next < 4096) dict[wc] = next;
      w = {plain[i]};
    }
    codes.push_back(dict[w]);
    std::vector<uint8_t> block = LzwBlock(codes);
    out.insert(out.end(), block.begin(), block.end());
  }
  // The header changes must come before the seal, whose CRC covers them.
  out[0] = 't', out[1] = 'd', out[4] = 11;
  SealTeledHeader(out);
  return out;
}

// ends_ notes the bits written and the bytes they stand for after each item, literal or match.
void LzhWriter::Literal(uint8_t byte) {
  Symbol(byte);
  total_bytes_ += 1;
  ends_.push_back({total_bits_, total_bytes_});
}

// Lengths follow the 256 literals in the symbol range: 3 is symbol 256, 60 is 313. position is the
// distance back minus one.
void LzhWriter::Match(int length, int position) {
  Symbol(253 + length);
  Position(position);
  total_bytes_ += static_cast<size_t>(length);
  ends_.push_back({total_bits_, total_bytes_});
}

std::vector<uint8_t> LzhWriter::Finish() const {
  std::vector<uint8_t> out = out_;
  // Pads the last byte with zero bits on the right. Working on a copy leaves the writer able to go
  // on.
  if (bits_ > 0) out.push_back(static_cast<uint8_t>(byte_ << (8 - bits_)));
  return out;
}

void LzhWriter::Bit(int b) {
  byte_ = (byte_ << 1) | b;
  ++total_bits_;
  if (++bits_ == 8) {
    out_.push_back(static_cast<uint8_t>(byte_));
    byte_ = bits_ = 0;
  }
}

void LzhWriter::Symbol(int s) {
  std::vector<int> path;
  // From the leaf up, each node's place among its parent's two children.
  const auto& up = tree_.up;
  // Siblings are adjacent and down gives the first, so the difference is 0 or 1. The path is
  // gathered from leaf to root but sent from the root.
  for (int n = up[kNodes + s]; n != kRoot; n = up[n]) path.push_back(n - tree_.down[up[n]]);
  for (auto b = path.rbegin(); b != path.rend(); ++b) Bit(*b);
  // Updated only after the bits are out, as a decoder can adapt its tree only once it has read the
  // symbol.
  tree_.Update(s);
}

// The upper six bits of p get a prefix code of 3 to 8 bits, shorter for nearer positions; the
// lower six follow unchanged. 100 has upper part 1 and lower part 36: 0010, then 100100. p must be
// below 4096.
void LzhWriter::Position(int p) {
  int upper = p >> 6, code, length;
  if (upper == 0) {
    code = 0, length = 3;
  } else if (upper < 4) {
    code = 0x2 + (upper - 1), length = 4;
  } else if (upper < 12) {
    code = 0xA + (upper - 4), length = 5;
  } else if (upper < 24) {
    code = 0x24 + (upper - 12), length = 6;
  } else if (upper < 48) {
    code = 0x60 + (upper - 24), length = 7;
  } else {
    code = 0xF0 + (upper - 48), length = 8;
  }
  for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1);
  for (int i = 5; i >= 0; --i) Bit((p >> i) & 1);
}

std::vector<uint8_t> LzhCompress(const std::vector<uint8_t>& in,
                                 std::vector<LzhWriter::End>* ends) {
  LzhWriter writer;
  std::map<uint32_t, size_t> last;
  for (size_t i = 0; i < in.size();) {
    size_t length = 0, distance = 0;
    if (i + 3 <= in.size()) {
      uint32_t key = in[i] | (in[i + 1] << 8) | (uint32_t{in[i + 2]} << 16);
      auto it = last.find(key);
      // Looks only at the latest place with the same three bytes. The limit of 4000 keeps the
      // position within its 12 bits.
      if (it != last.end() && i - it->second <= 4000) {
        distance = i - it->second;
        // The match may run into the bytes it is producing: "AAAAA" becomes one literal and a
        // match of length 4 at distance 1.
        while (length < 60 && i + length < in.size() &&
               in[i + length] == in[i + length - distance]) {
          ++length;
        }
      }
    }
    size_t step = length >= 3 ? length : 1;
    if (length >= 3) {
      writer.Match(static_cast<int>(length), static_cast<int>(distance - 1));
    } else {
      writer.Literal(in[i]);
    }
    // Records every position the step covers, so that later matches can also start inside this
    // one.
    for (size_t k = i; k < i + step && k + 3 <= in.size(); ++k) {
      last[in[k] | (in[k + 1] << 8) | (uint32_t{in[k + 2]} << 16)] = k;
    }
    i += step;
  }
  if (ends) *ends = writer.ends();
  return writer.Finish();
}

}  // namespace support

namespace support {

// No failure gives an empty string, so a test can compare success and failure alike as text.
std::string Words(const platform::DiskFailure& failure) {
  return failure ? console::DiskFailureWords(failure) : "";
}

std::string CheckDisk(const std::string& path) {
  return Words(platform::CheckDisk(path));
}

std::string ExpandDisk(const std::string& path, std::vector<platform::DiskRef>& disks,
                       std::vector<std::string>& notes) {
  return Words(platform::ExpandDisk(path, disks, notes));
}

}  // namespace support
