// What the tables of hand-made sector images share: a decoder run on a file
// of exactly its bytes (so that a read past its end is a sanitizer's
// report), and the sectors a case expects, compared sector by sector.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/numbers.h"
#include "disks/bytes/disk_bytes.h"
#include "support/images.h"
#include "support/support.h"

namespace cases {

using Decoder = int (*)(const std::vector<uint8_t>&, platform::SectorArray&, std::string&);

struct Decoded {
  int rc = -1;
  std::string why;
  platform::SectorArray sectors;
};

inline Decoded DecodeWith(Decoder decode, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> file(bytes.begin(), bytes.end());
  file.shrink_to_fit();
  Decoded d;
  d.rc = decode(file, d.sectors, d.why);
  return d;
}

// 512 bytes that differ from those of any other seed below 256, and from
// themselves shifted by a byte.
inline std::vector<uint8_t> Pattern(int seed, size_t size = 512) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(seed * 29 + i * 7 + (i >> 5));
  return data;
}
inline std::vector<uint8_t> Fill(uint8_t byte) {
  return std::vector<uint8_t>(512, byte);
}

// The place of a sector as a reason names it.
inline std::string Place(int cylinder, int head, int sector) {
  return "(cylinder " + std::to_string(cylinder) + ", head " + std::to_string(head) + ", sector " +
         std::to_string(sector) + ") ";
}
inline std::string CutAt(size_t size) {
  return "is not in the file, which ends at byte " + platform::Thousands(size);
}

// A sector as a case expects it: its bytes and why it cannot be read (""
// for a good sector).
struct Want {
  std::vector<uint8_t> data;
  std::string why;
};

// The whole array: as many sectors as wanted, each with its bytes and its
// damage, and the reason for sectors past its end.
inline void ExpectSectors(const Decoded& got, const std::vector<Want>& want,
                          const std::string& past_end = "") {
  ASSERT_EQ(got.rc, 0) << got.why;
  ASSERT_EQ(got.sectors.bytes.size(), want.size() * 512);
  int reported = 0;
  for (size_t i = 0; i < want.size() && reported < 4; ++i) {
    auto at = got.sectors.damaged.find(i);
    std::string why = at == got.sectors.damaged.end() ? "" : at->second.Place() + at->second.reason;
    bool same = std::equal(want[i].data.begin(), want[i].data.end(),
                           got.sectors.bytes.begin() + static_cast<long>(i * 512));
    if (!same || why != want[i].why) {
      ADD_FAILURE() << "sector " << i << (same ? "" : ": other bytes") << ": damage \"" << why
                    << "\", wanted \"" << want[i].why << "\"";
      ++reported;
    }
  }
  for (const auto& [sector, why] : got.sectors.damaged)
    EXPECT_LT(sector, want.size()) << why.Sentence();
  EXPECT_EQ(got.sectors.past_end, past_end);
}

inline void ExpectRefused(const Decoded& got, const std::string& why) {
  EXPECT_EQ(got.rc, 72);
  EXPECT_EQ(got.why, why);
}

// A 360 KB disk (2 heads, 9 sectors a track) whose subdirectory SUB lies
// on a cylinder past the tenth, behind a file of 100,000 bytes: a sector
// placed wrong past cylinder 0 shows in SUB's listing.
inline std::string FarSubdirectory(const std::string& path) {
  std::string big = path + ".big";
  support::Shell("head -c 100000 /dev/urandom >'" + big + "'");
  support::MakeImage(path, "-g 2/9 360", {"mcopy IMG '" + big + "' ::BIG.BIN", "mmd IMG ::SUB"});
  support::AddFiles(path, "::SUB", 5);
  return path;
}

// The disk lists as mdir lists its raw twin: the root and SUB.
inline void ExpectListsAsMdir(const std::string& disk, const std::string& raw) {
  for (const char* dir : {"::", "::SUB"}) {
    SCOPED_TRACE(dir);
    support::MdirListing theirs = support::Mdir(raw, dir), ours = support::DriveListing(disk, dir);
    EXPECT_EQ(ours.entries, theirs.entries);
    EXPECT_EQ(ours.free_bytes, theirs.free_bytes);
  }
}

// The image `file`, decoded as `d`, holds the raw disk `want` whole with no
// sector damaged, and written to `path` lists as mdir lists its twin `raw`.
inline void ExpectReadsAsRawTwin(const Decoded& d, const std::vector<uint8_t>& file,
                                 const std::vector<uint8_t>& want, const std::string& path,
                                 const std::string& raw) {
  ASSERT_EQ(d.rc, 0) << d.why;
  EXPECT_TRUE(d.sectors.bytes == want) << d.sectors.bytes.size();
  EXPECT_EQ(d.sectors.damaged.size(), 0u)
      << (d.sectors.damaged.empty() ? "" : d.sectors.damaged.begin()->second.Sentence());
  support::WriteFile(path, std::string(file.begin(), file.end()));
  ExpectListsAsMdir(path, raw);
}

}  // namespace cases
