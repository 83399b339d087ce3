// Flux files that say more than a drive can give, opened and read under a
// memory and time limit: a KryoFlux stream of one byte value, a DFI block
// with an index pulse in every byte, SCP tracks whose header points at
// hundreds of MiB of flux or gives more revolutions than a tool takes. Each
// ends with its refusal naming the bound, its work bounded by a track's. The
// inputs are made as they are read, never written out or held.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "disks/bytes/disk_bytes.h"
#include "disks/tracks/flux_bounds.h"
#include "disks/tracks/sector_choice.h"
#include "disks/tracks/track_formats.h"

namespace {

// A file of `size` bytes: `head`, then `pattern` again and again; its bytes
// are made when read.
class MadeBytes final : public platform::DiskBytes {
 public:
  MadeBytes(std::vector<uint8_t> head, std::vector<uint8_t> pattern, uint64_t size)
      : head_(std::move(head)), pattern_(std::move(pattern)), size_(size) {}
  uint64_t Size() const override { return size_; }
  int ReadAt(uint64_t offset, void* buffer, size_t n, std::string* why) override {
    if (offset > size_ || n > size_ - offset) {
      return FailAt(platform::PastTheEnd(offset, size_, "the file"), why);
    }
    auto* out = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < n; ++i) {
      uint64_t at = offset + i;
      out[i] = at < head_.size() ? head_[at] : pattern_[(at - head_.size()) % pattern_.size()];
    }
    return 0;
  }

 private:
  std::vector<uint8_t> head_, pattern_;
  uint64_t size_;
};

void Put32(std::vector<uint8_t>& f, size_t at, uint32_t v, bool big_endian = false) {
  for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * (big_endian ? 3 - i : i)));
}

constexpr uint64_t kMiB = 1 << 20;

// An SCP file of one track whose `revolutions` each give `words` flux words
// of `pattern`.
std::unique_ptr<platform::DiskBytes> Scp(int revolutions, uint32_t words, uint64_t size) {
  std::vector<uint8_t> head(16 + 168 * 4);
  std::memcpy(head.data(), "SCP", 3);
  head[5] = static_cast<uint8_t>(revolutions);
  Put32(head, 16, static_cast<uint32_t>(head.size()));
  size_t tdh = head.size();
  head.resize(tdh + 4 + 12 * size_t(revolutions));
  std::memcpy(&head[tdh], "TRK", 3);
  for (int r = 0; r < revolutions; ++r) {
    size_t entry = tdh + 4 + 12 * size_t(r);
    Put32(head, entry, 8'000'000);  // 200 ms
    Put32(head, entry + 4, words);
    Put32(head, entry + 8, static_cast<uint32_t>(head.size() - tdh + uint64_t{words} * 2 * r));
  }
  // Flux of 2 us (80 ticks of 25 ns).
  return std::make_unique<MadeBytes>(head, std::vector<uint8_t>{0x00, 0x50}, size);
}

// A DFI file of one block of `length` bytes of `fill`.
std::unique_ptr<platform::DiskBytes> Dfi(uint8_t fill, uint32_t length) {
  std::vector<uint8_t> head = {'D', 'F', 'E', '2', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Put32(head, 10, length, true);
  return std::make_unique<MadeBytes>(head, std::vector<uint8_t>{fill}, head.size() + length);
}

// A KryoFlux folder of one stream file, track00.1.raw, of `size` bytes of `fill`.
int KryoFlux(uint8_t fill, uint64_t size, std::unique_ptr<platform::DiskBytes>& disk,
             std::string& why) {
  std::vector<platform::StreamFile> files;
  files.push_back(
      {"disk/track00.1.raw",
       std::make_unique<MadeBytes>(std::vector<uint8_t>{}, std::vector<uint8_t>{fill}, size)});
  return platform::OpenKryoFluxStreams(std::move(files), disk, why);
}

// What the process holds now, in KiB.
long ResidentKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct Outcome {
  bool ended = false;  // normally, within the limits
  std::string why;
  long grown_kib = 0;  // the most it held beyond what the test process held
};

// Runs `open` (giving 72 and why, or a disk whose every sector it reads) in
// a child process limited to 256 MiB of address space more than the test
// holds (not where a sanitizer reserves its shadow) and 60 s of processor
// time: guards, so that a fault ends the case instead of the machine.
Outcome Bounded(
    const std::function<int(std::unique_ptr<platform::DiskBytes>&, std::string&)>& open) {
  long before = ResidentKib();
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    rlimit cpu{60, 60};
    ::setrlimit(RLIMIT_CPU, &cpu);
    if (!kSanitized) {
      std::ifstream status("/proc/self/status");
      std::string line;
      long size_kib = 0;
      while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) size_kib = std::stol(line.substr(7));
      }
      rlimit as{rlim_t(size_kib) * 1024 + 256 * kMiB, rlim_t(size_kib) * 1024 + 256 * kMiB};
      ::setrlimit(RLIMIT_AS, &as);
    }
    std::unique_ptr<platform::DiskBytes> disk;
    std::string why;
    if (open(disk, why) == 0) {
      uint8_t sector[512];
      for (uint64_t at = 0; at + 512 <= disk->Size(); at += 512) {
        std::string failure;
        if (disk->ReadAt(at, sector, 512, &failure) != 0 && why.empty()) why = failure;
      }
    }
    ssize_t ignored = ::write(pipe_fds[1], why.data(), why.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  Outcome outcome;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    outcome.why.append(buffer, size_t(n));
  ::close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  outcome.ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  outcome.grown_kib = usage.ru_maxrss - before;
  return outcome;
}

TEST(FluxBounds, ATrackNeverHoldsMoreThanADriveGives) {
  struct Case {
    const char* what;
    std::function<int(std::unique_ptr<platform::DiskBytes>&, std::string&)> open;
    std::string why;
  } cases[] = {
      {"a KryoFlux stream of 511 MiB of one byte",
       [](auto& disk, auto& why) { return KryoFlux(0x20, 511 * kMiB, disk, why); },
       "its stream file disk/track00.1.raw is 535,822,336 bytes long, more than the 25,048,576 a "
       "track's capture takes"},
      {"a KryoFlux stream of 23 MiB of one byte, within the bytes a track may take",
       [](auto& disk, auto& why) { return KryoFlux(0x20, 23 * kMiB, disk, why); },
       "its stream file disk/track00.1.raw holds more than 8,000,000 flux transitions, more than "
       "a drive gives in 16 revolutions"},
      {"a DFI block of 200 MiB with an index pulse in every byte",
       [](auto& disk, auto& why) { return platform::OpenDfi(Dfi(0x80, 200 * kMiB), disk, why); },
       "its block of cylinder 0 head 0 is 209,715,200 bytes long"},
      {"a DFI block of 20 MiB with an index pulse in every byte",
       [](auto& disk, auto& why) { return platform::OpenDfi(Dfi(0x80, 20 * kMiB), disk, why); },
       "its block of cylinder 0 head 0 holds more than 18 index pulses, more than a capture of 16 "
       "revolutions gives"},
      {"an SCP track pointing at 470 MiB of flux",
       [](auto& disk, auto& why) {
         return platform::OpenScp(Scp(1, 235 * kMiB, 471 * kMiB), disk, why);
       },
       "its track 0 gives revolution 1 246,415,360 flux words, more than the 500,000 a drive "
       "gives in a revolution"},
      {"an SCP track of 255 revolutions",
       [](auto& disk, auto& why) {
         return platform::OpenScp(Scp(255, 400'000, 300 * kMiB), disk, why);
       },
       "its track 0 holds 255 revolutions, more than the 16 a capture tool takes"},
      {"an SCP track of the most flux a track may hold, decoded",
       [](auto& disk, auto& why) {
         return platform::OpenScp(Scp(16, 500'000, 17 * kMiB), disk, why);
       },
       "none of its first tracks holds a sector"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome outcome = Bounded(c.open);
    ASSERT_TRUE(outcome.ended);
    EXPECT_NE(outcome.why.find(c.why), std::string::npos) << outcome.why;
    // A sanitizer's shadow and its quarantine of freed memory add to what is held.
    EXPECT_LE(outcome.grown_kib, (kSanitized ? 384 : 128) * 1024);
  }
}

// 600,000 IDs on one track, each met twice with data that differs: kept
// in time linear in the IDs (the processor limit ends a quadratic keeping,
// which takes hours), every sector named once and unreadable.
TEST(FluxBounds, KeepingTheSectorsOfATrackIsLinearInTheIdsMet) {
  Outcome outcome = Bounded([](std::unique_ptr<platform::DiskBytes>&, std::string& why) {
    constexpr uint32_t kIds = 600'000;
    platform::SectorChoice choice;
    for (int pass = 0; pass < 2; ++pass) {
      for (uint32_t i = 0; i < kIds; ++i) {
        platform::SectorCopy copy;
        copy.cylinder = static_cast<uint8_t>(i >> 16);
        copy.head = static_cast<uint8_t>(i >> 8);
        copy.number = static_cast<uint8_t>(i);
        copy.size_code = 0;
        copy.has_data = copy.good = true;
        copy.data = {static_cast<uint8_t>(pass)};
        choice.Add(copy);
      }
    }
    size_t conflicts = 0;
    for (const platform::ChosenSector& s : choice.sectors()) {
      conflicts += s.state == platform::ChosenSector::State::kConflict;
    }
    why = std::to_string(choice.sectors().size()) + " sectors, " + std::to_string(conflicts) +
          " whose good copies differ";
    return 72;
  });
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.why, "600000 sectors, 600000 whose good copies differ");
}

}  // namespace
