// Images this system cannot read as sectors, named by their magic bytes:
// PCE's sector and track images and TransCopy's track images. Bytes that
// come near a signature and miss it name nothing (MAME's floppy images,
// which are read, among them), and a FAT image whose boot sector begins with
// TransCopy's two bytes is read.
#include <gtest/gtest.h>

#include "platform/disks.h"
#include "platform/files.h"
#include "support/images.h"
#include "support/support.h"

namespace {

TEST(NamedRefusals, ImagesToldByTheirMagicBytes) {
  support::TempDir dir;
  auto file = [&](const std::string& name, std::string bytes) {
    bytes.resize(4096, '\0');
    support::WriteFile(dir / name, bytes);
    return dir / name;
  };
  const std::string raw = support::MakeImage(dir / "pc.img", "-g 2/9 360");
  const std::string chunk("\0\0\0\x04\0\0\0\0", 8);  // a first chunk of 4 bytes
  struct Case {
    std::string path;
    std::string format;  // "" for none
  } cases[] = {
      {file("a.psi", "PSI " + chunk), "PCE PSI"},
      {file("b.pri", "PRI " + chunk), "PCE PRI"},
      {file("c.psi", std::string("PSI\0", 4) + chunk), ""},
      {file("d.pri", "pri " + chunk), ""},
      {file("e.bin", "MAMEFLOPPYIMAGE "), ""},
      {file("f.bin", "MESSFLOPPYIMAG"), ""},
      {file("g.tc", "\x5A\xA5" + std::string(0x100, ' ')), "TransCopy"},
      {file("h.tc", "\xA5\x5A" + std::string(0x100, ' ')), ""},
  };
  std::string fat = support::ReadFile(raw);
  fat[0] = '\x5A', fat[1] = '\xA5';
  support::WriteFile(dir / "fat.img", fat);
  EXPECT_EQ(support::CheckDisk(dir / "fat.img"), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string why = support::CheckDisk(c.path);
    if (c.format.empty()) {
      EXPECT_EQ(why, "is not a disk image that can be read: no FAT file system in it");
    } else {
      EXPECT_EQ(why.find("is a " + c.format + " "), 0u) << why;
      EXPECT_NE(why.find("cannot be read as sectors"), std::string::npos) << why;
    }
  }
}

}  // namespace
