// Flux images written by the tests' encoder from raw FAT images: the PLL
// against a drive's speed error and jitter, several revolutions as one
// stream, the choice among copies, and SCP files and KryoFlux stream
// folders (bare and zipped) catalogued as mdir lists the raw image.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "console/program.h"
#include "disks/tracks/pll.h"
#include "disks/tracks/track_decoder.h"
#include "disks/tracks/track_disk.h"
#include "disks/tracks/track_formats.h"
#include "fixtures.h"
#include "platform/disks.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/session.h"
#include "support/images.h"
#include "support/support.h"
#include "track_encoder.h"

namespace {

std::vector<uint8_t> Filled(uint8_t seed) {
  std::vector<uint8_t> data(512);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(seed * 37 + i * 11);
  return data;
}

// A track of `layout` full of sectors numbered from 1.
encoder::Cells FullTrack(const encoder::Layout& layout) {
  std::vector<encoder::Sector> sectors;
  for (uint8_t r = 1; r <= layout.sectors; ++r) sectors.push_back({3, 0, r, 2, Filled(r)});
  return encoder::TrackCells(sectors, layout);
}

// A track read into flux by `drive` as a container gives it.
platform::Track FluxTrack(const encoder::Cells& cells, const encoder::Layout& layout,
                          const encoder::Drive& drive) {
  encoder::Flux flux = encoder::ToFlux(cells, encoder::CellNanoseconds(layout), drive, 0);
  platform::Track track;
  track.kind = platform::Track::Kind::kFlux;
  track.tick_ns = drive.tick_ns;
  track.flux = flux.intervals;
  for (size_t r = 0; r < flux.starts.size(); ++r) {
    size_t end = r + 1 < flux.starts.size() ? flux.starts[r + 1] : flux.intervals.size();
    track.revolutions.push_back(
        {flux.starts[r], end - flux.starts[r], double(flux.index_ticks[r])});
  }
  return track;
}

// How many of the track's sectors one decoding gives good.
int GoodThrough(const platform::Track& track, const encoder::Layout& layout,
                const platform::PllSettings& pll) {
  platform::CellStream cells = platform::FluxToCells(track, encoder::CellNanoseconds(layout), pll);
  platform::SectorChoice choice;
  choice.Add(platform::DecodeIbmCells(
      cells, layout.fm ? platform::Encoding::kFm : platform::Encoding::kMfm));
  return choice.GoodIn(1, layout.sectors);
}

// The PLL follows a drive off its speed and through jitter; an index time
// takes out a speed error past the clock's range.
TEST(Pll, FollowsSpeedErrorAndJitter) {
  struct Case {
    const char* what;
    int kbps, rpm, sectors;
    bool fm;
    double speed, jitter;
    bool index_times;
    bool all_good;
  } cases[] = {
      {"HD, exact", 500, 300, 18, false, 1.0, 0, true, true},
      {"HD, 2% slow", 500, 300, 18, false, 0.98, 0.04, true, true},
      {"HD, 2.5% fast", 500, 300, 18, false, 1.025, 0.04, true, true},
      {"HD, 8% fast without index times", 500, 300, 18, false, 1.08, 0.02, false, true},
      {"HD, 20% slow, scaled by its index time", 500, 300, 18, false, 0.80, 0.02, true, true},
      {"HD, 20% slow without index times", 500, 300, 18, false, 0.80, 0.02, false, false},
      {"DD, jitter 8% of a cell", 250, 300, 9, false, 1.0, 0.08, true, true},
      {"DD at 300 kbit/s in a 360 rpm drive", 300, 360, 9, false, 1.01, 0.04, true, true},
      {"FM at 125 kbit/s", 125, 300, 5, true, 0.99, 0.04, true, true},
      {"FM at 250 kbit/s", 250, 300, 9, true, 1.02, 0.04, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    encoder::Layout layout;
    layout.kbps = c.kbps;
    layout.rpm = c.rpm;
    layout.sectors = c.sectors;
    layout.fm = c.fm;
    layout.gap3 = c.fm ? 27 : 84;
    encoder::Drive drive;
    drive.speed = c.speed;
    drive.jitter = c.jitter;
    drive.revolutions = 1;
    drive.no_index_times = !c.index_times;
    platform::Track track = FluxTrack(FullTrack(layout), layout, drive);
    int good = GoodThrough(track, layout, platform::kUsualPll);
    if (c.all_good) {
      EXPECT_EQ(good, c.sectors);
    } else {
      EXPECT_LT(good, c.sectors / 2);
    }
    // The track decoder finds the rate and encoding itself.
    platform::TrackGuess guess;
    EXPECT_EQ(platform::DecodeTrack(track, guess, 1, c.sectors).GoodIn(1, c.sectors),
              c.all_good ? c.sectors : good);
  }
}

// Where jitter defeats the usual PLL, the gentle one reads what it cannot,
// and the track decoder tries it for the sectors still wanted.
TEST(Pll, TheGentlePllReadsThroughNoise) {
  encoder::Layout layout;
  encoder::Drive drive;
  drive.jitter = 0.25;  // uniform, of a cell
  drive.revolutions = 1;
  drive.seed = 3;
  platform::Track track = FluxTrack(FullTrack(layout), layout, drive);
  int usual = GoodThrough(track, layout, platform::kUsualPll);
  int gentle = GoodThrough(track, layout, platform::kGentlePll);
  EXPECT_LT(usual, layout.sectors / 2);
  EXPECT_EQ(gentle, layout.sectors);
  platform::TrackGuess guess;
  EXPECT_GE(platform::DecodeTrack(track, guess, 1, layout.sectors).GoodIn(1, layout.sectors),
            gentle);
}

// A dropout in one revolution is read from another; a sector written anew
// between two revolutions has two good copies that differ where the second
// revolution is decoded, which it is only while a sector is not yet whole.
TEST(Revolutions, AreOneStreamAndTheirCopiesAreChosen) {
  encoder::Layout layout;
  encoder::Cells cells = FullTrack(layout);
  encoder::Drive drive;
  drive.jitter = 0.03;
  drive.dropout_track = 0;
  drive.dropout_from = 146 * 16 + 4 * 682 * 16 + 100 * 16;  // inside sector 5's data
  drive.dropout_cells = 48;
  platform::TrackGuess guess;
  for (int revolution : {0, 1}) {
    drive.dropout_revolution = revolution;
    platform::SectorChoice choice =
        platform::DecodeTrack(FluxTrack(cells, layout, drive), guess, 1, 18);
    EXPECT_EQ(choice.GoodIn(1, 18), 18) << revolution;
  }
  drive.revolutions = 1;
  drive.dropout_revolution = 0;
  EXPECT_EQ(platform::DecodeTrack(FluxTrack(cells, layout, drive), guess, 1, 18).GoodIn(1, 18), 17);

  std::vector<encoder::Sector> sectors;
  for (uint8_t r = 1; r <= 18; ++r) sectors.push_back({3, 0, r, 2, Filled(r == 7 ? 99 : r)});
  struct Case {
    const char* what;
    bool dropout;  // in the first revolution, inside sector 5
    int good;
    const char* sector_7;
  } cases[] = {
      {"the first revolution whole", false, 18, ""},
      {"the first revolution lacking sector 5", true, 17, "cannot be read: two good copies differ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drive = encoder::Drive();
    drive.changed_track = 0;
    drive.changed_cells = encoder::TrackCells(sectors, layout);
    if (c.dropout) {
      drive.dropout_track = 0;
      drive.dropout_from = 146 * 16 + 4 * 682 * 16 + 100 * 16;
      drive.dropout_cells = 48;
    }
    platform::SectorChoice choice =
        platform::DecodeTrack(FluxTrack(cells, layout, drive), guess, 1, 18);
    EXPECT_EQ(choice.GoodIn(1, 18), c.good);
    for (const platform::ChosenSector& s : choice.sectors()) {
      EXPECT_EQ(s.Why(), s.number == 7 ? c.sector_7 : "") << int{s.number};
      if (s.number == 7 && !c.dropout) {
        EXPECT_EQ(s.data, Filled(7));  // the first revolution's
      }
    }
  }
}

struct Disk {
  int kib;
  const char* mkfs;
  encoder::Layout layout;
  encoder::Drive drive;
};

std::vector<Disk> FluxDisks() {
  std::vector<Disk> disks;
  auto add = [&](int kib, const char* mkfs, double speed, double jitter, int revolutions) {
    Disk d{kib, mkfs, fixtures::LayoutOf(kib), {}};
    d.drive.speed = speed;
    d.drive.jitter = jitter;
    d.drive.revolutions = revolutions;
    disks.push_back(d);
    return &disks.back();
  };
  add(1440, "-g 2/18", 1.0, 0.04, 2);
  add(720, "-g 2/9", 0.98, 0.05, 3);
  add(1200, "-g 2/15", 1.02, 0.04, 2);
  add(360, "-g 2/9", 1.0, 0.04, 2)->layout.wide = true;  // in an 80-track drive
  Disk* in_hd_drive = add(360, "-g 2/9", 1.0, 0.03, 2);  // in a 1.2 MB drive: 300 kbit/s
  in_hd_drive->layout.kbps = 300;
  in_hd_drive->layout.rpm = 360;
  Disk* fm = add(180, "-g 1/9", 1.01, 0.03, 2);
  fm->layout.fm = true;
  fm->layout.gap3 = 27;
  return disks;
}

std::string Name(const Disk& d) {
  return std::to_string(d.kib) + " KiB" + (d.layout.wide ? " in an 80-track drive" : "") +
         (d.layout.fm ? " FM" : "") + " at " + std::to_string(d.layout.kbps) + " kbit/s";
}

TEST(Scp, ReadsBackAsItsRawImageAndListsAsMdirDoes) {
  support::TempDir dir;
  int n = 0;
  for (const Disk& d : FluxDisks()) {
    SCOPED_TRACE(Name(d));
    std::string raw =
        fixtures::FilledImage(dir / ("s" + std::to_string(++n) + ".img"), d.kib, d.mkfs);
    std::vector<uint8_t> want = encoder::ReadFile(raw);
    std::vector<uint8_t> scp = encoder::Scp(encoder::EncodeDisk(want, d.layout), d.drive);
    std::string why;
    EXPECT_TRUE(fixtures::ReadThrough(scp, why) == want) << why;
    encoder::WriteFile(raw + ".scp", scp);
    EXPECT_EQ(fixtures::Listing(raw + ".scp"), fixtures::MdirListing(raw));
  }
}

// A bad CRC in a needed sector is error 72 with its place and why; in
// file data the catalogue is whole.
TEST(Scp, ADamagedSectorMattersOnlyWhereItIsRead) {
  support::TempDir dir;
  std::string raw = fixtures::FilledImage(dir / "d.img", 1440, "-g 2/18");
  std::vector<uint8_t> bytes = encoder::ReadFile(raw);
  for (int sector : {19, 2000}) {
    SCOPED_TRACE(sector);
    encoder::Damage damage;
    damage.bad_data = {sector};
    encoder::Drive drive;
    drive.jitter = 0.03;
    std::string scp = dir / "d.scp";
    encoder::WriteFile(
        scp, encoder::Scp(encoder::EncodeDisk(bytes, fixtures::LayoutOf(1440), damage), drive));
    std::vector<std::string> listing = fixtures::Listing(scp);
    if (sector == 2000) {
      EXPECT_EQ(listing, fixtures::MdirListing(raw));
    } else {
      ASSERT_EQ(listing.size(), 1u);
      EXPECT_NE(listing[0].find("error 72:"), std::string::npos);
      EXPECT_NE(listing[0].find("sector 19 (cylinder 0, head 1, sector 2) fails its data CRC"),
                std::string::npos)
          << listing[0];
    }
  }
}

// A break request (Ctrl+C) ends the decoding of a track at its next
// revolution: the sectors asked for fail, naming it, and the track is
// decoded again, whole, once the request is taken.
TEST(Scp, ABreakRequestEndsTheDecodingOfATrack) {
  support::TempDir dir;
  std::string raw = fixtures::FilledImage(dir / "b.img", 720, "-g 2/9");
  std::vector<uint8_t> bytes = encoder::ReadFile(raw);
  encoder::Drive drive;
  drive.revolutions = 3;
  std::vector<uint8_t> scp =
      encoder::Scp(encoder::EncodeDisk(bytes, fixtures::LayoutOf(720)), drive);
  std::string why;
  std::unique_ptr<platform::DiskBytes> disk = fixtures::OpenTracks(scp, why);
  ASSERT_TRUE(disk) << why;
  uint8_t sector[512];
  size_t at = 5 * 18 * 512;  // cylinder 5
  platform::SetBreakRequest();
  std::string failure;
  EXPECT_EQ(disk->ReadAt(at, sector, sizeof sector, &failure), 72);
  EXPECT_NE(failure.find("its track was not decoded to its end: Ctrl+C ended it"),
            std::string::npos)
      << failure;
  EXPECT_TRUE(platform::TakeEndedByBreak());  // the failure is the break's
  EXPECT_TRUE(platform::TakeBreakRequest());
  ASSERT_EQ(disk->ReadAt(at, sector, sizeof sector, &failure), 0) << failure;
  EXPECT_FALSE(platform::TakeEndedByBreak());
  EXPECT_TRUE(std::equal(sector, sector + 512, bytes.begin() + static_cast<long>(at)));
}

// Ctrl+C during the listing, while the root's track is decoded: the
// decoding ends at its next revolution and the run ends as the break ends
// it (status 130), not with error 72 once the track of noise is decoded to
// its end. The break request waits as a key typed would have left it.
TEST(Scp, CtrlCDuringTheDecodingOfATrackEndsTheRun) {
  support::TempDir dir;
  std::string raw = fixtures::FilledImage(dir / "n.img", 720, "-g 2/9");
  support::AddFiles(raw, "::", 40);  // 40 more names: the root goes on into head 1
  encoder::CellDisk disk = encoder::EncodeDisk(encoder::ReadFile(raw), fixtures::LayoutOf(720));
  // Cylinder 0 head 1, where the root goes on: a transition every third
  // cell, 500,000 a revolution, and no mark.
  disk.tracks[1].assign(1'500'000, 0);
  for (size_t i = 0; i < disk.tracks[1].size(); i += 3) disk.tracks[1][i] = 1;
  encoder::Drive drive;
  std::string scp = dir / "n.scp";
  encoder::WriteFile(scp, encoder::Scp(disk, drive));
  for (bool ctrl_c : {true, false}) {
    SCOPED_TRACE(ctrl_c ? "Ctrl+C" : "no Ctrl+C");
    platform::Drives drives;
    drives.SetDisks({scp});
    std::string screen = dir / "screen.txt";
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = ::open(screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int status = -1;
    {
      auto session = platform::Session::OpenHeadless(in, out);
      status = console::RunProgram("test", *session, drives, [&](console::Console& console) {
        if (ctrl_c) platform::SetBreakRequest();
        console.ListDirectory("B:\\*.*", {});
      });
    }
    ::close(in);
    ::close(out);
    EXPECT_EQ(status, ctrl_c ? 130 : 72);
    EXPECT_FALSE(platform::TakeBreakRequest());
  }
}

// A root whose names all lie on head 0: the track of noise on head 1, past
// its end mark, is never decoded, so the listing ends well and a break
// request made before it still waits.
TEST(Scp, NoTrackPastTheRootsEndMarkIsDecoded) {
  support::TempDir dir;
  std::string raw = fixtures::FilledImage(dir / "n.img", 720, "-g 2/9");
  encoder::CellDisk disk = encoder::EncodeDisk(encoder::ReadFile(raw), fixtures::LayoutOf(720));
  disk.tracks[1].assign(1'500'000, 0);
  for (size_t i = 0; i < disk.tracks[1].size(); i += 3) disk.tracks[1][i] = 1;
  std::string scp = dir / "n.scp";
  encoder::WriteFile(scp, encoder::Scp(disk, encoder::Drive{}));
  platform::Drives drives;
  drives.SetDisks({scp});
  // The disk goes in, and its first track, which holds the FAT, is decoded
  // before the break waits: any track decoded after it is cut short.
  uint64_t free_bytes = 0;
  ASSERT_EQ(drives.FreeSpace("B:", free_bytes), 0);
  std::string screen = dir / "screen.txt";
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out = ::open(screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int status = -1;
  {
    auto session = platform::Session::OpenHeadless(in, out);
    status = console::RunProgram("test", *session, drives, [&](console::Console& console) {
      platform::SetBreakRequest();
      console.ListDirectory("B:\\*.*", {});
    });
  }
  ::close(in);
  ::close(out);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(platform::TakeEndedByBreak());  // no decoding was cut short
  EXPECT_TRUE(platform::TakeBreakRequest());
}

// The tracks an image gives, counted.
class CountedReads final : public platform::TrackImage {
 public:
  CountedReads(std::unique_ptr<platform::TrackImage> image,
               std::map<std::pair<int, int>, int>& reads)
      : image_(std::move(image)), reads_(reads) {}
  int Cylinders() const override { return image_->Cylinders(); }
  int Heads() const override { return image_->Heads(); }
  int Read(int cylinder, int head, platform::Track& track, std::string& why) override {
    ++reads_[{cylinder, head}];
    return image_->Read(cylinder, head, track, why);
  }

 private:
  std::unique_ptr<platform::TrackImage> image_;
  std::map<std::pair<int, int>, int>& reads_;
};

// Opening a disk decodes its first track, once, though a sector of it is
// damaged: the boot sector tells what the track should hold while it is
// decoded. Reading every sector then decodes each track once.
TEST(Scp, EachTrackIsDecodedOnce) {
  support::TempDir dir;
  std::string raw = fixtures::FilledImage(dir / "o.img", 720, "-g 2/9");
  encoder::Damage damage;
  damage.bad_data = {3};
  encoder::Drive drive;
  drive.revolutions = 3;
  std::vector<uint8_t> scp = encoder::Scp(
      encoder::EncodeDisk(encoder::ReadFile(raw), fixtures::LayoutOf(720), damage), drive);
  platform::SectorArray file{scp, {}, "is not in the file"};
  std::unique_ptr<platform::TrackImage> image;
  std::string why;
  ASSERT_EQ(platform::LoadScp(platform::MemoryBytes(std::move(file)), image, why), 0) << why;
  std::map<std::pair<int, int>, int> reads;
  std::unique_ptr<platform::DiskBytes> disk;
  ASSERT_EQ(
      platform::OpenTrackDisk(std::make_unique<CountedReads>(std::move(image), reads), disk, why),
      0)
      << why;
  EXPECT_EQ(reads, (std::map<std::pair<int, int>, int>{{{0, 0}, 1}}));
  uint8_t sector[512];
  for (uint64_t at = 0; at < disk->Size(); at += 512) disk->ReadAt(at, sector, 512, &why);
  EXPECT_EQ(reads.size(), 160u);
  for (const auto& [track, n] : reads) EXPECT_EQ(n, 1) << track.first << "/" << track.second;
}

TEST(KryoFlux, AFolderOrAZipOfOneIsOneDisk) {
  support::TempDir dir;
  int n = 0;
  for (const Disk& d : FluxDisks()) {
    if (d.kib != 720 && !d.layout.wide) continue;
    SCOPED_TRACE(Name(d));
    std::string raw =
        fixtures::FilledImage(dir / ("k" + std::to_string(++n) + ".img"), d.kib, d.mkfs);
    std::string folder = raw + ".streams";
    std::filesystem::create_directories(folder + "/disk");
    for (const auto& [name, bytes] :
         encoder::KryoFlux(encoder::EncodeDisk(encoder::ReadFile(raw), d.layout), d.drive)) {
      encoder::WriteFile(folder + "/disk/" + name, bytes);
    }
    EXPECT_EQ(support::CheckDisk(folder + "/disk"), "");
    EXPECT_EQ(fixtures::Listing(folder + "/disk"), fixtures::MdirListing(raw));
    support::Shell("cd '" + folder + "' && zip -qr disk.zip disk && tar -czf disk.tgz disk");
    for (const char* archive : {"/disk.zip", "/disk.tgz"}) {
      EXPECT_EQ(fixtures::Listing(folder + archive), fixtures::MdirListing(raw)) << archive;
    }
    // A zip of two zips, each holding one disk's stream files at its top:
    // two disks, one in each zip's place.
    if (n == 1) {
      support::Shell("cd '" + folder +
                     "/disk' && zip -q ../a.zip *.raw && cd .. && cp a.zip b.zip" +
                     " && zip -q two.zip a.zip b.zip");
      std::vector<platform::DiskRef> disks;
      std::vector<std::string> notes;
      ASSERT_EQ(support::ExpandDisk(folder + "/two.zip", disks, notes), "");
      ASSERT_EQ(disks.size(), 2u);
      EXPECT_EQ(disks[1].Shown(), folder + "/two.zip: b.zip: *.raw");
      EXPECT_EQ(fixtures::Listing(folder + "/two.zip"), fixtures::MdirListing(raw));
    }
    // One stream file alone is one side of one track.
    std::string one = support::CheckDisk(folder + "/disk/track00.0.raw");
    EXPECT_NE(one.find("single stream file"), std::string::npos) << one;
  }
}

}  // namespace

namespace {

// A flux file may be as large as 512 MiB, beyond the cap on sector images;
// one larger is refused before it is read.
TEST(Scp, FilesUpTo512MiBAreRead) {
  support::TempDir dir;
  std::string raw = fixtures::FilledImage(dir / "c.img", 720, "-g 2/9");
  encoder::Drive drive;
  drive.revolutions = 1;
  std::vector<uint8_t> scp =
      encoder::Scp(encoder::EncodeDisk(encoder::ReadFile(raw), fixtures::LayoutOf(720)), drive);
  for (uint64_t size : {uint64_t{100} << 20, (uint64_t{512} << 20) + 1}) {
    SCOPED_TRACE(size);
    encoder::WriteFile(dir / "c.scp", scp);
    ASSERT_EQ(::truncate((dir / "c.scp").c_str(), static_cast<off_t>(size)), 0);
    std::string why = support::CheckDisk(dir / "c.scp");
    EXPECT_EQ(why,
              size > (uint64_t{512} << 20)
                  ? "is a SuperCard Pro (SCP) image that cannot be read: it is larger than 512 "
                    "MiB, more than any floppy's capture"
                  : "");
  }
}

}  // namespace

namespace {

// An SCP file whose header lies is refused at start, naming what is wrong.
TEST(Scp, AFileThatCannotBeDecodedIsRefusedWithWhy) {
  support::TempDir dir;
  std::string raw = fixtures::FilledImage(dir / "h.img", 360, "-g 2/9");
  encoder::Drive drive;
  std::vector<uint8_t> good =
      encoder::Scp(encoder::EncodeDisk(encoder::ReadFile(raw), fixtures::LayoutOf(360)), drive);
  auto put32 = [](std::vector<uint8_t>& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto le32 = [&](size_t at) {
    return uint32_t{good[at]} | uint32_t{good[at + 1]} << 8 | uint32_t{good[at + 2]} << 16 |
           uint32_t{good[at + 3]} << 24;
  };
  std::vector<uint8_t> shared = good, flux_shared = good, number = good, not_trk = good,
                       past = good, wide = good, none = good;
  put32(shared, 16 + 5 * 4, le32(16 + 4 * 4));  // track 5 where track 4 is
  // Track 4's first revolution on track 5's flux.
  uint32_t tdh4 = le32(16 + 4 * 4), tdh5 = le32(16 + 5 * 4);
  put32(flux_shared, tdh4 + 4 + 8, tdh5 + le32(tdh5 + 4 + 8) - tdh4);
  number[le32(16 + 3 * 4) + 3] = 9;  // track 3's header says track 9
  not_trk[le32(16 + 2 * 4)] = 'X';
  put32(past, le32(16) + 4 + 8, 0x7FFFFFF0);  // track 0's first revolution far past the end
  wide[9] = 8;
  for (size_t t = 0; t < 168; ++t) put32(none, 16 + t * 4, 0);
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    const char* why;
  } cases[] = {
      {"two tracks in one place", shared, "gives the wrong track number in its field after TRK: 4"},
      {"two tracks' flux in one place", flux_shared,
       "its flux of track 4 and its flux of track 5 share the bytes from"},
      {"a track header of another track", number,
       "gives the wrong track number in its field after TRK: 9"},
      {"a track header without TRK", not_trk, "its header of track 2 at byte"},
      {"flux past the end", past, "its flux of track 0 at byte"},
      {"8-bit flux words", wide, "its flux words are 8 bits wide, not 16"},
      {"no track", none, "its track table holds no track"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    encoder::WriteFile(dir / "bad.scp", c.file);
    std::string why = support::CheckDisk(dir / "bad.scp");
    EXPECT_EQ(why.rfind("is a SuperCard Pro (SCP) image that cannot be read: ", 0), 0u) << why;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

}  // namespace
