// The read-ahead: items handed over in order whatever order they are done
// in (by its threads, or by the taker where no thread has begun one), never more held at once than
// its window (counted by the items themselves: each is counted from the start of its work until the
// taker lets it go), the window filled, an item not done ahead left to the taker, what the work
// throws thrown to the taker of that item, and what was not taken dropped.
#include "disks/read_ahead/read_ahead.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>

#include "platform/drives.h"
#include "support/images.h"
#include "support/support.h"

namespace {

// The items alive: in work, done, or in the taker's hands.
struct Census {
  std::mutex mutex;
  std::condition_variable changed;
  size_t alive = 0, most = 0;
  std::set<size_t> done;  // the items whose work ended
  std::set<size_t> worked;

  void Born(size_t i) {
    std::lock_guard lock(mutex);
    worked.insert(i);
    most = std::max(most, ++alive);
    changed.notify_all();
  }
  void Died() {
    std::lock_guard lock(mutex);
    --alive;
    changed.notify_all();
  }
  size_t Alive() {
    std::lock_guard lock(mutex);
    return alive;
  }
  void Done(size_t i) {
    std::lock_guard lock(mutex);
    done.insert(i);
    changed.notify_all();
  }
  // Waits for `ready`; false when it did not come within a minute (the
  // read-ahead would then never get there).
  template <typename Ready>
  bool Await(Ready ready) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::minutes(1), [&] { return ready(); });
  }
};

// An item's result, counted while it lives.
class Token {
 public:
  Token(Census& census, size_t i) : census_(&census), i_(i) {}
  Token(Token&& other) noexcept : census_(std::exchange(other.census_, nullptr)), i_(other.i_) {}
  Token& operator=(Token&& other) noexcept {
    std::swap(census_, other.census_);
    std::swap(i_, other.i_);
    return *this;
  }
  ~Token() {
    if (census_) census_->Died();
  }
  size_t item() const { return i_; }

 private:
  Census* census_;
  size_t i_;
};

// Item i of each group of `window` is done only after item i + 1 of it,
// so that the items of a window end last first.
Token Backwards(Census& census, size_t window, size_t count, size_t i) {
  census.Born(i);
  size_t last = std::min(count - 1, (i / window + 1) * window - 1);
  if (i != last && !census.Await([&] { return census.done.count(i + 1) > 0; })) {
    throw std::runtime_error("item " + std::to_string(i + 1) + " was never done");
  }
  census.Done(i);
  return Token(census, i);
}

TEST(ReadAhead, HandsOverInOrderAndHoldsNoMoreThanItsWindow) {
  constexpr size_t kCount = 60;
  for (size_t window : {1, 2, 3, 8}) {
    SCOPED_TRACE("window " + std::to_string(window));
    Census census;
    {
      platform::ReadAhead<Token> ahead(
          kCount, window, window, [&](size_t i) { return Backwards(census, window, kCount, i); },
          [](size_t) { return true; });
      ASSERT_EQ(ahead.Threads(), window);
      // The whole window in work before the first item is taken.
      ASSERT_TRUE(census.Await([&] { return census.alive == window; }));
      for (size_t i = 0; i < kCount; ++i) {
        std::optional<Token> token = ahead.Take(i);
        ASSERT_TRUE(token);
        EXPECT_EQ(token->item(), i);
        // The taker holds this one while the threads go on: the window
        // and it.
        EXPECT_LE(census.Alive(), window + 1);
      }
    }
    EXPECT_LE(census.most, window + 1);
    EXPECT_EQ(census.alive, 0u);
    EXPECT_EQ(census.worked.size(), kCount);
  }
}

TEST(ReadAhead, LeavesToTheTakerWhatIsNotDoneAheadAndWhatItHasTaken) {
  constexpr size_t kCount = 30;
  auto may = [](size_t i) { return i % 4 != 1; };  // 1, 5, 9, ... are the taker's
  Census census;
  {
    platform::ReadAhead<Token> ahead(
        kCount, 3, 3,
        [&](size_t i) {
          census.Born(i);
          return Token(census, i);
        },
        may);
    for (size_t i = 0; i < kCount; ++i) {
      std::optional<Token> token = ahead.Take(i);
      EXPECT_EQ(token.has_value(), may(i)) << i;
      if (token) {
        EXPECT_EQ(token->item(), i);
      }
      EXPECT_FALSE(ahead.Take(i)) << "item " << i << " taken twice";
    }
  }
  for (size_t i = 0; i < kCount; ++i) EXPECT_EQ(census.worked.count(i) > 0, may(i)) << i;
  EXPECT_EQ(census.alive, 0u);
}

TEST(ReadAhead, ThrowsToTheTakerOfTheItemThatThrew) {
  platform::ReadAhead<size_t> ahead(
      10, 4, 4,
      [](size_t i) {
        if (i == 6) throw std::runtime_error("six");
        return i * i;
      },
      [](size_t) { return true; });
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(ahead.Take(i), i * i);
  EXPECT_THROW(ahead.Take(6), std::runtime_error);
  for (size_t i = 7; i < 10; ++i) EXPECT_EQ(ahead.Take(i), i * i);
}

TEST(ReadAhead, DropsWhatIsPassedOverOrNeverTaken) {
  constexpr size_t kCount = 40;
  Census census;
  {
    platform::ReadAhead<Token> ahead(
        kCount, 4, 4,
        [&](size_t i) {
          census.Born(i);
          return Token(census, i);
        },
        [](size_t) { return true; });
    EXPECT_EQ(ahead.Take(0)->item(), 0u);
    // Items 1 to 9 passed over: those in work finished and dropped, the
    // others never done, and none given.
    EXPECT_EQ(ahead.Take(10)->item(), 10u);
    EXPECT_FALSE(ahead.Take(5));
    EXPECT_EQ(ahead.Take(11)->item(), 11u);
    // The window after item 11 filled: 12 to 15. Item 4 is done only
    // where a thread claimed it before item 10 was asked for.
    auto from = [&](size_t i) {
      return std::distance(census.worked.lower_bound(i), census.worked.end());
    };
    ASSERT_TRUE(census.Await([&] { return from(10) == 6; }));
    EXPECT_EQ(from(5), 6) << "an item passed over before it was claimed was done";
    EXPECT_EQ(census.Alive(), 4u);
  }  // what is done and not taken is dropped when it goes
  EXPECT_EQ(census.alive, 0u);
}

TEST(ReadAhead, WithoutThreadsTheTakerDoesEveryItem) {
  bool worked = false;
  platform::ReadAhead<int> ahead(
      5, 0, 4,
      [&](size_t) {
        worked = true;
        return 1;
      },
      [](size_t) { return true; });
  for (size_t i = 0; i < 5; ++i) EXPECT_FALSE(ahead.Take(i));
  EXPECT_FALSE(worked);
}

// The files under `folder` this process has open, as the kernel lists them.
size_t OpenUnder(const std::string& folder) {
  size_t n = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (const dirent* entry = dir ? ::readdir(dir) : nullptr) {
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t got = ::readlink(link.c_str(), target, sizeof target);
    if (got > 0 && std::string(target, static_cast<size_t>(got)).rfind(folder + "/", 0) == 0) ++n;
  }
  if (dir) ::closedir(dir);
  return n;
}

// The drive with its disks read ahead: each disk shows what it shows when
// each is opened as it goes in (a listing, or the error and why it could
// not be opened), and no more than N disks are open at once, the one in the
// drive among them: counted by the images' files the process holds open,
// each disk holding its own.
TEST(DisksAhead, TheDriveSeesWhatItSeesAloneWithNoMoreThanNDisksOpen) {
  support::TempDir dir;
  std::string image = support::MakeImage(dir / "disk.img", "360",
                                         {"echo note >n; mcopy IMG n ::NOTE.TXT", "mmd IMG ::SUB"});
  std::filesystem::create_directories(dir / "disks");
  std::vector<std::string> paths;
  for (int i = 1; i <= 9; ++i) {
    std::string path = dir / "disks/d" + std::to_string(i) + ".img";
    std::filesystem::copy_file(image, path);
    paths.push_back(path);
  }
  support::WriteFile(paths[4], std::string(4096, 'x'));  // no FAT file system
  std::filesystem::create_directories(dir / "disks/folder");
  paths.insert(paths.begin() + 6, dir / "disks/folder");  // a folder: opened when it goes in
  auto run = [&](size_t jobs, size_t& most) {
    std::vector<std::string> seen;
    platform::Drives drives;
    drives.SetDisks(paths);
    drives.ReadDisksAhead(jobs);
    most = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
      std::vector<platform::DirEntry> found;
      int e = drives.Search("B:\\*.*", 0x10, found);
      std::string shown = std::to_string(e) + " " + support::Words(drives.OpenFailure()) + ":";
      for (const platform::DirEntry& entry : found)
        shown += " " + entry.name + "." + entry.extension;
      seen.push_back(shown);
      if (i == 0 && jobs > 1) {
        // The disk in the drive and the next N - 1, opened ahead.
        for (int tries = 0; tries < 600 && OpenUnder(dir / "disks") < jobs; ++tries)
          ::usleep(100000);
      }
      most = std::max(most, OpenUnder(dir / "disks"));
      drives.NextDisk();
    }
    EXPECT_EQ(OpenUnder(dir / "disks"), 0u);
    return seen;
  };
  size_t most_alone = 0, most_ahead = 0;
  std::vector<std::string> alone = run(1, most_alone), ahead = run(3, most_ahead);
  EXPECT_EQ(ahead, alone);
  EXPECT_EQ(most_alone, 1u);
  EXPECT_EQ(most_ahead, 3u);
  EXPECT_NE(alone[4].find("no FAT file system"), std::string::npos) << alone[4];
  EXPECT_NE(alone[0].find("NOTE.TXT"), std::string::npos) << alone[0];
}

}  // namespace
