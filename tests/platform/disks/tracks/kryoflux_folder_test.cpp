// A KryoFlux folder is one capture: the streams of two captures in one
// folder (or one folder of an archive) are refused naming both, and each
// stream is opened when the disk is, inside the folder and without waiting
// on what is not a regular file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "disks/tracks/track_formats.h"
#include "fixtures.h"
#include "platform/disks.h"
#include "support/images.h"
#include "support/support.h"
#include "track_encoder.h"

namespace {

namespace fs = std::filesystem;

// The streams of a 720 KiB disk, named "<prefix>NN.H.raw".
std::map<std::string, std::vector<uint8_t>> Streams(const std::string& raw) {
  encoder::Drive drive;
  drive.revolutions = 1;
  return encoder::KryoFlux(encoder::EncodeDisk(encoder::ReadFile(raw), fixtures::LayoutOf(720)),
                           drive);
}

void WriteStreams(const std::map<std::string, std::vector<uint8_t>>& streams,
                  const std::string& folder, const std::string& prefix) {
  fs::create_directories(folder);
  for (const auto& [name, bytes] : streams) {
    encoder::WriteFile(folder + "/" + prefix + name.substr(name.size() - 8), bytes);
  }
}

// Disk A's streams with its track 0 side 1 (the root) taken from disk B's
// capture: mixed, B's root would be read with A's FAT.
TEST(KryoFluxFolder, TheStreamsOfTwoCapturesAreRefusedNamingBoth) {
  support::TempDir dir;
  std::string a = fixtures::FilledImage(dir / "a.img", 720, "-g 2/9");
  std::string b = fixtures::FilledImage(dir / "b.img", 720, "-g 2/9");
  support::Shell("mdeltree -i '" + b + "' ::SUB >/dev/null 2>&1");
  std::map<std::string, std::vector<uint8_t>> streams = Streams(a);
  WriteStreams(streams, dir / "one", "A_");
  EXPECT_EQ(support::CheckDisk(dir / "one"), "");
  EXPECT_EQ(fixtures::Listing(dir / "one"), fixtures::MdirListing(a));

  fs::copy(dir / "one", dir / "two");
  fs::remove(dir / "two/A_00.1.raw");
  encoder::WriteFile(dir / "two/B_00.1.raw", Streams(b).at("track00.1.raw"));
  std::string why = support::CheckDisk(dir / "two");
  EXPECT_NE(why.find("two captures, A_NN.H.raw and B_NN.H.raw"), std::string::npos) << why;
  EXPECT_NE(fixtures::Listing(dir / "two"), fixtures::MdirListing(a));
  // The same in a folder of a zip, and in a zip's top.
  support::Shell("cd '" + dir.path() + "' && zip -qr two.zip two && cd two && zip -q ../top.zip *");
  for (const char* zip : {"two.zip", "top.zip"}) {
    why = support::CheckDisk(dir / zip);
    EXPECT_NE(why.find("two captures, A_NN.H.raw and B_NN.H.raw"), std::string::npos) << why;
  }
  // A third capture: all three named.
  encoder::WriteFile(dir / "two/C_01.0.raw", streams.at("track01.0.raw"));
  why = support::CheckDisk(dir / "two");
  EXPECT_NE(why.find("3 captures, A_NN.H.raw, B_NN.H.raw and C_NN.H.raw"), std::string::npos)
      << why;
}

// A stream that is a FIFO is refused at once, where the disk is opened and
// whichever stream it is; one that would wait is let go after a while so
// that a fault shows as a failure and not a hang.
TEST(KryoFluxFolder, AStreamThatIsNotARegularFileIsRefusedWithoutWaiting) {
  support::TempDir dir;
  std::string a = fixtures::FilledImage(dir / "a.img", 720, "-g 2/9");
  std::map<std::string, std::vector<uint8_t>> streams = Streams(a);
  int n = 0;
  for (const char* fifo : {"track00.0.raw", "track00.1.raw", "track79.1.raw"}) {
    SCOPED_TRACE(fifo);
    std::string folder = dir / ("f" + std::to_string(++n));
    WriteStreams(streams, folder, "track");
    fs::remove(folder + "/" + fifo);
    ASSERT_EQ(::mkfifo((folder + "/" + fifo).c_str(), 0600), 0);
    std::atomic<bool> done = false;
    std::thread release([&done, path = folder + "/" + fifo] {
      for (int i = 0; i < 100 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (done) return;
      int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    });
    std::string why = support::CheckDisk(folder);
    EXPECT_NE(why.find(std::string("its stream file ") + fifo + " is not a regular file"),
              std::string::npos)
        << why;
    std::vector<std::string> listing = fixtures::Listing(folder);
    ASSERT_FALSE(listing.empty());
    EXPECT_NE(listing[0].find("is not a regular file"), std::string::npos) << listing[0];
    done = true;
    release.join();
  }
}

// As on a folder disk, a stream that is a link leading out of the folder
// stands for nothing, and one that stays inside (relative or absolute) is
// read.
TEST(KryoFluxFolder, ALinkOutOfTheFolderIsAbsentAndOneInsideIsRead) {
  support::TempDir dir;
  std::string a = fixtures::FilledImage(dir / "a.img", 720, "-g 2/9");
  std::map<std::string, std::vector<uint8_t>> streams = Streams(a);
  std::string root = dir / "root.raw";  // its first track, outside
  encoder::WriteFile(root, streams.at("track00.0.raw"));

  std::string real = fs::canonical(dir.path());
  struct Case {
    const char* folder;
    std::string target;  // of its track00.0.raw
    bool read;
  };
  for (const Case& c :
       {Case{"out_relative", "../root.raw", false}, Case{"out_absolute", root, false},
        Case{"out_through_kept", "kept/../../root.raw", false},
        Case{"in_relative", "kept/root.raw", true},
        Case{"in_absolute", real + "/in_absolute/kept/root.raw", true}}) {
    SCOPED_TRACE(c.folder);
    std::string folder = dir / c.folder;
    WriteStreams(streams, folder, "track");
    fs::create_directories(folder + "/kept");
    encoder::WriteFile(folder + "/kept/root.raw", streams.at("track00.0.raw"));
    fs::remove(folder + "/track00.0.raw");
    fs::create_symlink(c.target, folder + "/track00.0.raw");
    fs::create_directories(dir / "a/folder/of/a/longer/name");
    fs::create_directories(dir / "out_beside_it");
    fs::copy_file(root, dir / "a/folder/of/a/longer/name/root.raw",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(root, dir / "out_beside_it/root.raw", fs::copy_options::overwrite_existing);
    if (c.read) {
      EXPECT_EQ(support::CheckDisk(folder), "");
      EXPECT_EQ(fixtures::Listing(folder), fixtures::MdirListing(a));
    } else {
      // Without its first track the disk cannot be read.
      EXPECT_NE(support::CheckDisk(folder), "");
      std::vector<std::string> listing = fixtures::Listing(folder);
      ASSERT_FALSE(listing.empty());
      EXPECT_EQ(listing[0].rfind("error 72:", 0), 0u) << listing[0];
    }
  }
}

// A stream is the file found when the disk was opened: one put in its
// place later is not read.
TEST(KryoFluxFolder, AStreamReplacedAfterTheStartIsNotRead) {
  support::TempDir dir;
  std::string a = fixtures::FilledImage(dir / "a.img", 720, "-g 2/9");
  std::map<std::string, std::vector<uint8_t>> streams = Streams(a);
  WriteStreams(streams, dir / "k", "track");
  std::unique_ptr<platform::DiskBytes> disk;
  std::string why;
  ASSERT_EQ(platform::OpenKryoFluxFolder(dir / "k", disk, why), 0) << why;
  encoder::WriteFile(dir / "new.raw", streams.at("track10.0.raw"));
  fs::rename(dir / "new.raw", dir / "k/track10.0.raw");
  std::vector<uint8_t> sector(512);
  EXPECT_NE(disk->ReadAt(uint64_t{180} * 512, sector.data(), sector.size(), &why), 0);
  EXPECT_NE(why.find("its stream file track10.0.raw was replaced"), std::string::npos) << why;
  // One left in place reads.
  why.clear();
  EXPECT_EQ(disk->ReadAt(uint64_t{198} * 512, sector.data(), sector.size(), &why), 0) << why;
}

}  // namespace
