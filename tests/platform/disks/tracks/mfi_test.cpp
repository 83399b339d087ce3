// MAME floppy images (MFI) written by MAME's floptool from raw FAT images:
// read back byte for byte and listed as mdir lists the raw image, at 300
// and 360 rpm; the older form of cell lengths, written here from the same
// files, read the same; and damaged files refused or their tracks' sectors
// unreadable, saying where and why.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>

#include "base/numbers.h"
#include "fixtures.h"
#include "platform/disks.h"
#include "support/images.h"
#include "support/support.h"
#include "track_encoder.h"

namespace {

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
         (uint32_t{b[at + 3]} << 24);
}
void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string Mfi(const std::string& raw) {
  support::Shell("floptool flopconvert pc mfi '" + raw + "' '" + raw + ".mfi'");
  return raw + ".mfi";
}

// The same image in the older form: each track's transitions as cells of
// two orientations, one cell from each transition to the next.
std::vector<uint8_t> OldForm(const std::vector<uint8_t>& mfi) {
  std::vector<uint8_t> out(mfi.begin(), mfi.begin() + 32);
  std::memcpy(out.data(), "MESS", 4);
  size_t entries = ((Le32(mfi, 16) & 0x3FFFFFFF) << (Le32(mfi, 16) >> 30)) * Le32(mfi, 20);
  out.resize(32 + 16 * entries);
  for (size_t i = 0; i < entries; ++i) {
    uint32_t offset = Le32(mfi, 32 + 16 * i), packed = Le32(mfi, 36 + 16 * i);
    uLongf n = Le32(mfi, 40 + 16 * i);
    if (n == 0) continue;
    std::vector<uint8_t> words(n);
    EXPECT_EQ(uncompress(words.data(), &n, &mfi[offset], packed), Z_OK);
    std::vector<uint32_t> at;
    uint32_t position = 0;
    for (size_t w = 0; w < n / 4; ++w) {
      position += Le32(words, w * 4) & 0x0FFFFFFF;
      if ((Le32(words, w * 4) >> 28) == 0) at.push_back(position);
    }
    std::vector<uint8_t> cells;
    auto cell = [&](uint32_t type, uint32_t length) {
      cells.resize(cells.size() + 4);
      PutLe32(cells, cells.size() - 4, (type << 28) | length);
    };
    // The first cell is of the last one's orientation where no transition
    // lies at the index.
    uint32_t orientation = at.size() % 2;
    cell(orientation, at[0]);
    for (size_t k = 0; k < at.size(); ++k) {
      orientation ^= 1;
      cell(orientation, (k + 1 < at.size() ? at[k + 1] : 200'000'000) - at[k]);
    }
    uLongf size = compressBound(cells.size());
    std::vector<uint8_t> z(size);
    EXPECT_EQ(compress(z.data(), &size, cells.data(), cells.size()), Z_OK);
    PutLe32(out, 32 + 16 * i, static_cast<uint32_t>(out.size()));
    PutLe32(out, 36 + 16 * i, static_cast<uint32_t>(size));
    PutLe32(out, 40 + 16 * i, static_cast<uint32_t>(cells.size()));
    out.insert(out.end(), z.begin(), z.begin() + static_cast<ptrdiff_t>(size));
  }
  return out;
}

TEST(Mfi, ReadsBackAsItsRawImageAndListsAsMdirDoes) {
  support::TempDir dir;
  struct Geometry {
    int kib;
    const char* mkfs;
  } geometries[] = {{360, "-g 2/9"}, {720, "-g 2/9"}, {1200, "-g 2/15"}, {1440, "-g 2/18"}};
  for (const Geometry& g : geometries) {
    std::string raw =
        fixtures::FilledImage(dir / ("r" + std::to_string(g.kib) + ".img"), g.kib, g.mkfs);
    std::vector<uint8_t> want = encoder::ReadFile(raw);
    std::string mfi = Mfi(raw);
    std::vector<uint8_t> file = encoder::ReadFile(mfi);
    std::string old = raw + ".old.mfi";
    encoder::WriteFile(old, OldForm(file));
    for (const std::string& path : {mfi, old}) {
      SCOPED_TRACE(path);
      std::string why;
      EXPECT_TRUE(fixtures::ReadThrough(encoder::ReadFile(path), why) == want) << why;
      EXPECT_EQ(fixtures::Listing(path), fixtures::MdirListing(raw));
    }
  }
}

TEST(Mfi, DamagedFilesSayWhereAndWhy) {
  support::TempDir dir;
  std::string raw = fixtures::FilledImage(dir / "d.img", 720, "-g 2/9");
  std::vector<uint8_t> file = encoder::ReadFile(Mfi(raw));
  // Track 5 head 0 is entry 10.
  uint32_t offset = Le32(file, 32 + 16 * 10), packed = Le32(file, 36 + 16 * 10);
  auto with = [&](const std::function<void(std::vector<uint8_t>&)>& change) {
    std::vector<uint8_t> bytes = file;
    change(bytes);
    return bytes;
  };
  struct Refused {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string why;
  } refused[] = {
      {"cut", std::vector<uint8_t>(file.begin(), file.begin() + offset + packed / 2),
       "its table puts track 5 head 0 at bytes " + platform::Thousands(offset) + " to "},
      {"cylinders", with([](std::vector<uint8_t>& b) { PutLe32(b, 16, 100); }),
       "its header gives 100 cylinders at resolution 0 and 2 heads, where an image holds 1 to 84 "
       "cylinders at resolution 0 to 2 and 1 or 2 heads"},
      {"unpacked", with([](std::vector<uint8_t>& b) { PutLe32(b, 40 + 16 * 3, 5 << 20); }),
       "its table gives track 1 head 1 "},
      {"overlap", with([&](std::vector<uint8_t>& b) { PutLe32(b, 32 + 16 * 11, offset + 4); }),
       "its track 5 head 0 and its track 5 head 1 share the bytes from "},
      {"early", with([](std::vector<uint8_t>& b) { PutLe32(b, 32, 24 + 12 * 160); }),
       "its table puts track 0 head 0 at byte 1,944, inside the header and table of 2,592 bytes "
       "(an early MESS image of 12-byte entries is not read)"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_EQ(fixtures::OpenTracks(c.bytes, why), nullptr);
    EXPECT_EQ(why.find(c.why), 0u) << why;
  }
  // A track whose packed data is damaged, or that unpacks to other than its
  // size: its sectors cannot be read, the others can.
  struct Damaged {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string why;
  } damaged[] = {
      {"data", with([&](std::vector<uint8_t>& b) {
         for (uint32_t i = 100; i < 200; ++i) b[offset + i] ^= 0x5A;
       }),
       "its track 5 head 0 cannot be unpacked: its packed data is damaged"},
      {"size",
       with([](std::vector<uint8_t>& b) { PutLe32(b, 40 + 16 * 10, Le32(b, 40 + 16 * 10) - 4); }),
       "its track 5 head 0 cannot be unpacked: it unpacks to more than the "},
  };
  for (const Damaged& c : damaged) {
    SCOPED_TRACE(c.name);
    std::string why;
    std::unique_ptr<platform::DiskBytes> disk = fixtures::OpenTracks(c.bytes, why);
    ASSERT_NE(disk, nullptr) << why;
    uint8_t sector[512];
    EXPECT_EQ(disk->ReadAt(uint64_t{5 * 2 * 9 + 3} * 512, sector, sizeof sector, &why), 72);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_EQ(disk->ReadAt(uint64_t{5 * 2 * 9 + 9} * 512, sector, sizeof sector), 0);
  }
}

}  // namespace
