// XDF and 2M disks as linear images: plain FAT volumes by their parameter
// blocks whose second FAT is no copy of the first (on XDF it holds a small
// volume of its own, on 2M sectors that are not on the disk). They list as
// mdir lists them, from the first FAT.
#include <gtest/gtest.h>

#include "support/images.h"
#include "support/support.h"

namespace {

using support::Shell;

constexpr int kSector = 512;

std::string Sectors(const std::string& image, int first, int count) {
  return support::ReadFile(image).substr(static_cast<size_t>(first) * kSector,
                                         static_cast<size_t>(count) * kSector);
}

// A few entries in the root and in a subdirectory.
void AddEntries(const std::string& image) {
  std::string files = image + ".d";
  Shell("mkdir -p '" + files + "' && cd '" + files + "' && seq 1 3000 >TEXT.TXT && echo x >X && " +
        "mcopy -i '" + image + "' TEXT.TXT X ::/ && mmd -i '" + image + "' ::SUB && mcopy -i '" +
        image + "' TEXT.TXT ::SUB/INNER.TXT");
}

// Sets FAT12 entry `n` of the FAT that begins at sector `fat` to `value`.
void SetFat12(const std::string& image, int fat, int n, int value) {
  std::string bytes = Sectors(image, fat, 1);
  size_t at = static_cast<size_t>(n) * 3 / 2;
  auto b0 = static_cast<uint8_t>(bytes[at]), b1 = static_cast<uint8_t>(bytes[at + 1]);
  if (n % 2 == 0) {
    b0 = static_cast<uint8_t>(value), b1 = static_cast<uint8_t>((b1 & 0xF0) | (value >> 8));
  } else {
    b0 = static_cast<uint8_t>((b0 & 0x0F) | (value << 4)), b1 = static_cast<uint8_t>(value >> 4);
  }
  support::Patch(image, static_cast<uint64_t>(fat) * kSector + at, {b0, b1});
}

void ExpectListsAsMdirDoes(const std::string& image) {
  for (const char* dir : {"::", "::SUB"}) {
    SCOPED_TRACE(dir);
    support::MdirListing theirs = support::Mdir(image, dir);
    support::MdirListing ours = support::DriveListing(image, dir);
    EXPECT_EQ(ours.entries, theirs.entries);
    EXPECT_EQ(ours.free_bytes, theirs.free_bytes);
  }
}

// 2M: mformat leaves the second FAT, which lies in sectors of cylinder 0
// that the disk does not have, empty.
TEST(LinearImages, TwoMListsFromItsFirstFat) {
  support::TempDir dir;
  std::string image = dir / "2m.img";
  Shell("mformat -C -i '" + image + "' -t 80 -h 2 -s 23 -2 18 ::");
  AddEntries(image);
  ASSERT_EQ(Sectors(image, 0, 1).substr(3, 8), "2M-STV04");
  ASSERT_NE(Sectors(image, 1, 11), Sectors(image, 12, 11));  // FAT #2 is no copy
  ExpectListsAsMdirDoes(image);
}

// XDF as a linear image of 80 x 2 x 23 sectors: where FAT #2 would be, the
// 8-sector volume that a PC without XDF's driver sees, then 3 sectors not on
// the disk; clusters 2 to 6 are not on the disk either and are marked bad.
TEST(LinearImages, XdfListsFromItsFirstFat) {
  support::TempDir dir;
  std::string image = dir / "xdf.img", aux = dir / "aux.img";
  Shell("truncate -s 1884160 '" + image + "' && mformat -i '" + image + "' -X -t 80 -h 2 -s 23 ::");
  for (int fat : {1, 12}) {
    for (int cluster = 2; cluster <= 6; ++cluster) SetFat12(image, fat, cluster, 0xFF7);
  }
  AddEntries(image);
  Shell("mformat -C -i '" + aux + "' -t 1 -h 1 -s 8 -r 1 -c 1 :: && echo read me >'" + dir / "R" +
        "' && mcopy -i '" + aux + "' '" + dir / "R" + "' ::README.TXT");
  std::string volume = support::ReadFile(aux);
  ASSERT_EQ(volume.size(), 8u * kSector);
  support::Patch(image, 12 * kSector, std::vector<uint8_t>(volume.begin(), volume.end()));
  support::Patch(image, 20 * kSector, std::vector<uint8_t>(3 * kSector, 0xF6));
  // Clusters 2 to 6 (sectors 37 to 41) hold what the auxiliary volume's
  // sectors 4 to 8 hold.
  support::Patch(image, 37 * kSector,
                 std::vector<uint8_t>(volume.begin() + 3 * kSector, volume.end()));
  ASSERT_EQ(Sectors(image, 12, 8), volume);
  ExpectListsAsMdirDoes(image);
}

}  // namespace
