// KryoFlux stream files: one file a track side, named "...NN.H.raw"
// (cylinder NN, head H), a disk being a folder of them. A stream is codes:
// 00-07 a flux of two bytes (the code the high byte), 08-0A one to three
// bytes of nothing, 0B 65,536 more for the next flux, 0C a flux of the next
// two bytes (big-endian), 0D an out-of-band block (type, u16 length,
// payload), 0E-FF a flux of that value. The blocks say where an index fell
// (its position among the stream's other bytes), the sample clock, and the
// end. The streams of a folder are one capture's, sharing the part of their
// names before "NN.H.raw"; each is opened when the disk is, relative to the
// folder, and its flux read when its track is.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>

#include "base/descriptor.h"
#include "base/little_endian.h"
#include "disks/formats.h"
#include "disks/tracks/flux_bounds.h"
#include "disks/tracks/track_disk.h"
#include "disks/tracks/track_formats.h"
#include "platform/errors.h"

namespace platform {
namespace {

// The sample clock: half the master clock of 18.432 MHz × 73 / 14 / 2.
constexpr double kSampleClock = 18432000.0 * 73 / 14 / 4;

// A stream's flux, and the flux each index falls before.
struct Stream {
  std::vector<uint32_t> flux;
  std::vector<size_t> indexes;
  double sample_clock = kSampleClock;
};

// The sample clock an info block gives ("sck=24027428.57, ..."), if any.
void ReadInfo(const uint8_t* text, size_t n, Stream& stream) {
  std::string info(reinterpret_cast<const char*>(text), n);
  size_t at = info.find("sck=");
  if (at == std::string::npos) return;
  double sck = std::strtod(info.c_str() + at + 4, nullptr);
  if (sck > 1e6 && sck < 1e9) stream.sample_clock = sck;
}

// A stream read a piece at a time: the codes of a piece, a code that runs
// past it read with the next. The track it gives is held to what a drive
// gives (flux_bounds.h): "" , or why it is not.
class StreamParser {
 public:
  explicit StreamParser(Stream& stream) : stream_(stream), recent_(kRecent) {}

  std::string Parse(DiskBytes& bytes) {
    uint64_t size = bytes.Size(), read = 0;
    // Room for a piece and the longest code, an out-of-band block.
    constexpr size_t kPiece = 64 * 1024, kLongestCode = 4 + 0xFFFF;
    std::vector<uint8_t> buffer(kPiece + kLongestCode);
    size_t at = 0, end = 0;
    for (;;) {
      if (end - at < kLongestCode && read < size) {
        std::copy(buffer.begin() + static_cast<ptrdiff_t>(at),
                  buffer.begin() + static_cast<ptrdiff_t>(end), buffer.begin());
        end -= at;
        at = 0;
        size_t n = static_cast<size_t>(std::min<uint64_t>(size - read, buffer.size() - end));
        if (bytes.ReadAt(read, buffer.data() + end, n, &failure_) != kOk) {
          if (failure_.empty()) failure_ = "cannot be read";
          return failure_;
        }
        read += n;
        end += n;
      }
      if (at == end) break;
      size_t used = Code(buffer.data() + at, end - at);
      if (used == 0) break;  // the end of the stream, or a code cut short
      if (!failure_.empty()) return failure_;
      at += used;
    }
    // Index pulses past the last flux fall at its end.
    for (size_t p = 0; p < pending_.size(); ++p) Index(stream_.flux.size());
    return failure_;
  }

 private:
  // The fluxes whose beginnings are kept for the index blocks after them,
  // which name a position a little before them.
  static constexpr size_t kRecent = 1 << 16;

  // The code at `s` (`n` bytes there): the bytes it takes, 0 at the end.
  size_t Code(const uint8_t* s, size_t n) {
    uint8_t code = s[0];
    if (code <= 0x07) {
      if (n < 2) return 0;
      Flux((uint32_t{code} << 8) | s[1], 2);
      return 2;
    }
    if (code <= 0x0A) {
      uint32_t skip = code - 0x08 + 1u;
      position_ += skip;
      return std::min<size_t>(skip, n);
    }
    if (code == 0x0B) {
      if (!in_flux_) flux_start_ = position_;
      in_flux_ = true;
      overflow_ += overflow_ < (1u << 31) ? 0x10000 : 0;
      position_ += 1;
      return 1;
    }
    if (code == 0x0C) {
      if (n < 3) return 0;
      Flux((uint32_t{s[1]} << 8) | s[2], 3);
      return 3;
    }
    if (code == 0x0D) {
      if (n < 4) return 0;
      uint8_t type = s[1];
      size_t length = Le16(&s[2]);
      if (type == 0x0D) return 0;  // the end of the file
      if (4 + length > n) return 0;
      const uint8_t* payload = &s[4];
      if (type == 2 && length >= 4) IndexAt(Le32(payload));
      if (type == 4) ReadInfo(payload, length, stream_);
      return 4 + length;
    }
    Flux(code, 1);
    return 1;
  }

  void Flux(uint32_t value, uint32_t length) {
    if (stream_.flux.size() == kMostTrackTransitions) {
      failure_ = TooManyTransitions();
      return;
    }
    uint32_t begun = in_flux_ ? flux_start_ : position_;
    // An index pulse waiting for the first flux that began at its position or after.
    while (!pending_.empty() && begun >= pending_.front()) {
      pending_.erase(pending_.begin());
      Index(stream_.flux.size());
    }
    recent_[stream_.flux.size() % kRecent] = begun;
    stream_.flux.push_back(value + overflow_);
    overflow_ = 0;
    in_flux_ = false;
    position_ += length;
  }

  // An index block: the pulse falls before the first flux that began at
  // its position or after.
  void IndexAt(uint32_t at) {
    if (++index_blocks_ > kMostIndexPulses) {
      failure_ = TooManyIndexPulses();
      return;
    }
    size_t n = stream_.flux.size(), oldest = n > kRecent ? n - kRecent : 0;
    if (!pending_.empty() || n == 0 || recent_[(n - 1) % kRecent] < at) {
      pending_.push_back(at);
      return;
    }
    size_t low = oldest, high = n - 1;  // the first of them begun at `at` or after
    while (low < high) {
      size_t mid = low + (high - low) / 2;
      if (recent_[mid % kRecent] < at) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    Index(low);
  }
  void Index(size_t k) {
    if (stream_.indexes.empty() || k > stream_.indexes.back()) stream_.indexes.push_back(k);
  }

  Stream& stream_;
  std::vector<uint32_t> recent_;
  std::vector<uint32_t> pending_;
  // The stream position (bytes outside blocks) where the flux being read began.
  uint32_t position_ = 0, overflow_ = 0, flux_start_ = 0;
  bool in_flux_ = false;
  size_t index_blocks_ = 0;
  std::string failure_;
};

// A track from its stream: each revolution from one index to the next.
void ToTrack(Stream stream, Track& track) {
  track.kind = Track::Kind::kFlux;
  track.tick_ns = 1e9 / stream.sample_clock;
  track.flux = std::move(stream.flux);
  const std::vector<size_t>& at = stream.indexes;
  for (size_t r = 0; r + 1 < at.size(); ++r) {
    double ticks = 0;
    for (size_t i = at[r]; i < at[r + 1]; ++i) ticks += track.flux[i];
    track.revolutions.push_back({at[r], at[r + 1] - at[r], ticks});
  }
  if (track.revolutions.empty()) track.revolutions.push_back({0, track.flux.size(), 0});
}

// One stream file: its bytes where an archive gave them, else its name in
// the folder and the file found there when the disk was opened.
struct StreamSource {
  std::string name;
  std::unique_ptr<DiskBytes> bytes;
  dev_t device = 0;
  ino_t inode = 0;
};

// The last part of a path (in an archive, of a name inside an archive inside).
std::string BaseName(const std::string& path) {
  size_t at = path.find_last_of('/');
  size_t inner = path.rfind(": ");
  if (inner != std::string::npos && (at == std::string::npos || inner + 1 > at)) at = inner + 1;
  return at == std::string::npos ? path : path.substr(at + 1);
}

// What a stream's name has before its "NN.H.raw": one capture's streams share it.
std::string Prefix(const std::string& name) {
  std::string base = BaseName(name);
  return base.substr(0, base.size() - 8);
}

// A stream file of a folder, opened without blocking and without leaving the
// folder: as on a folder disk, a link that leads out of it stands for
// nothing (ENOENT), and one that stays inside is followed. -1 with errno.
int OpenInFolder(int folder, const std::string& name) {
  open_how how{};
  how.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  auto open_beneath = [&](const char* path) {
    for (;;) {
      long fd = ::syscall(SYS_openat2, folder, path, &how, sizeof how);
      if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
    }
  };
  int fd = open_beneath(name.c_str());
  if (fd >= 0 || errno != EXDEV) return fd;
  // A link with an absolute target: followed when the target lies inside
  // the folder's own path.
  char real[PATH_MAX], target[PATH_MAX];
  std::string self = "/proc/self/fd/" + std::to_string(folder);
  ssize_t n = ::readlink(self.c_str(), real, sizeof real - 1);
  std::string path = self + "/" + name;
  if (n <= 0 || ::realpath(path.c_str(), target) == nullptr) {
    errno = ENOENT;
    return -1;
  }
  std::string root(real, static_cast<size_t>(n)), to(target);
  if (to.size() <= root.size() + 1 || to.compare(0, root.size() + 1, root + "/") != 0) {
    errno = ENOENT;
    return -1;
  }
  fd = open_beneath(to.c_str() + root.size() + 1);
  if (fd < 0 && errno == EXDEV) errno = ENOENT;
  return fd;
}

// Opens a folder's stream file as a regular file: 0 with its descriptor in
// `fd` and what it is in `st`, ENOENT where it stands for nothing, or 72
// with why.
int OpenStream(int folder, const std::string& name, Descriptor& fd, struct stat& st,
               std::string& why) {
  fd = Descriptor(OpenInFolder(folder, name));
  if (!fd.valid()) {
    if (errno == ENOENT) return ENOENT;
    why = "its stream file " + name + " cannot be opened: " + std::strerror(errno);
    return kDiskMedia;
  }
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "its stream file " + name + " is not a regular file";
    return kDiskMedia;
  }
  return kOk;
}

class KryoFluxImage final : public TrackImage {
 public:
  KryoFluxImage(Descriptor folder, std::map<std::pair<int, int>, StreamSource> streams)
      : folder_(std::move(folder)), streams_(std::move(streams)) {
    for (const auto& [place, source] : streams_) {
      cylinders_ = std::max(cylinders_, place.first + 1);
      heads_ = std::max(heads_, place.second + 1);
    }
  }
  int Cylinders() const override { return cylinders_; }
  int Heads() const override { return heads_; }
  int Read(int cylinder, int head, Track& track, std::string& why) override {
    auto it = streams_.find({cylinder, head});
    if (it == streams_.end()) return kOk;
    StreamSource& source = it->second;
    std::unique_ptr<DiskBytes> opened;
    DiskBytes* bytes = source.bytes.get();
    if (bytes == nullptr) {
      Descriptor fd;
      struct stat st;
      int e = OpenStream(folder_.get(), source.name, fd, st, why);
      if (e == kOk && (st.st_dev != source.device || st.st_ino != source.inode)) {
        why = "its stream file " + source.name + " was replaced after the disk was opened";
        e = kDiskMedia;
      }
      if (e == ENOENT) why = "its stream file " + source.name + " is gone";
      if (e != kOk) return kDiskMedia;
      opened = FileBytes(fd.Release(), 0, st.st_size);
      bytes = opened.get();
    }
    if (bytes->Size() > kMostTrackStreamBytes) {
      why = "its stream file " + source.name + " " + TooLongStream(bytes->Size());
      return kDiskMedia;
    }
    Stream stream;
    std::string failure = StreamParser(stream).Parse(*bytes);
    if (!failure.empty()) {
      why = "its stream file " + source.name + " " + failure;
      return kDiskMedia;
    }
    ToTrack(std::move(stream), track);
    return kOk;
  }

 private:
  Descriptor folder_;  // the folder whose streams these are; none in an archive
  std::map<std::pair<int, int>, StreamSource> streams_;
  int cylinders_ = 0, heads_ = 1;
};

// The names of stream files in a folder, in name order.
std::vector<std::string> StreamNames(int folder) {
  std::vector<std::string> names;
  DIR* dir = ::fdopendir(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (dir == nullptr) return names;
  int cylinder, head;
  while (dirent* entry = ::readdir(dir)) {
    if (IsStreamName(entry->d_name, cylinder, head)) names.push_back(entry->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

Descriptor OpenFolder(const std::string& folder) {
  return Descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Refuses streams of more than one capture (more than one prefix), naming them.
bool OneCapture(const std::map<std::pair<int, int>, StreamSource>& streams,
                const std::vector<std::string>& names, std::string& why) {
  std::vector<std::string> prefixes;
  for (const std::string& name : names) {
    std::string prefix = Prefix(name);
    if (std::find(prefixes.begin(), prefixes.end(), prefix) == prefixes.end()) {
      prefixes.push_back(prefix);
    }
  }
  if (streams.empty()) {
    why = "it holds no stream file";
    return false;
  }
  if (prefixes.size() < 2) return true;
  std::sort(prefixes.begin(), prefixes.end());
  why = "it holds the streams of " +
        (prefixes.size() == 2 ? std::string("two") : std::to_string(prefixes.size())) +
        " captures, ";
  for (size_t i = 0; i < prefixes.size(); ++i) {
    if (i > 0) why += i + 1 == prefixes.size() ? " and " : ", ";
    why += prefixes[i] + "NN.H.raw";
  }
  why += "; a disk is the streams of one";
  return false;
}

int OpenStreams(Descriptor folder, std::map<std::pair<int, int>, StreamSource> streams,
                const std::vector<std::string>& names, std::unique_ptr<DiskBytes>& disk,
                std::string& why) {
  if (!OneCapture(streams, names, why)) return kDiskMedia;
  return OpenTrackDisk(std::make_unique<KryoFluxImage>(std::move(folder), std::move(streams)), disk,
                       why);
}

}  // namespace

bool IsStreamName(const std::string& path, int& cylinder, int& head) {
  std::string name = BaseName(path);
  size_t n = name.size();
  if (n < 8 || name.compare(n - 4, 4, ".raw") != 0) return false;
  const char* p = name.c_str() + n - 8;  // "NN.H.raw"
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!digit(p[0]) || !digit(p[1]) || p[2] != '.' || (p[3] != '0' && p[3] != '1')) return false;
  cylinder = (p[0] - '0') * 10 + (p[1] - '0');
  head = p[3] - '0';
  return true;
}

bool IsKryoFluxFolder(const std::string& folder) {
  Descriptor dir = OpenFolder(folder);
  if (!dir.valid()) return false;
  // The first stream file present decides: one that is not a regular file
  // makes the folder a disk that is refused with why.
  for (const std::string& name : StreamNames(dir.get())) {
    Descriptor fd;
    struct stat st;
    std::string why;
    int e = OpenStream(dir.get(), name, fd, st, why);
    if (e == ENOENT) continue;
    if (e != kOk) return true;
    std::unique_ptr<DiskBytes> bytes = FileBytes(fd.Release(), 0, st.st_size);
    uint8_t head[kHeadToIdentify];
    size_t n = static_cast<size_t>(std::min<uint64_t>(bytes->Size(), sizeof head));
    if (bytes->ReadAt(0, head, n) != kOk) return false;
    const Format* format = Identify(head, n, bytes->Size());
    return format != nullptr && format->open == OpenKryoFlux;
  }
  return false;
}

int OpenKryoFluxFolder(const std::string& folder, std::unique_ptr<DiskBytes>& disk,
                       std::string& why) {
  Descriptor dir = OpenFolder(folder);
  if (!dir.valid()) {
    why = std::string("it cannot be opened: ") + std::strerror(errno);
    return kDiskMedia;
  }
  // Every stream file is opened now, each checked and none read.
  std::map<std::pair<int, int>, StreamSource> streams;
  std::vector<std::string> present;
  int cylinder, head;
  for (const std::string& name : StreamNames(dir.get())) {
    Descriptor fd;
    struct stat st;
    int e = OpenStream(dir.get(), name, fd, st, why);
    if (e == ENOENT) continue;
    if (e != kOk) return e;
    IsStreamName(name, cylinder, head);
    streams[{cylinder, head}] = {name, nullptr, st.st_dev, st.st_ino};
    present.push_back(name);
  }
  return OpenStreams(std::move(dir), std::move(streams), present, disk, why);
}

int OpenKryoFluxStreams(std::vector<StreamFile> files, std::unique_ptr<DiskBytes>& disk,
                        std::string& why) {
  std::map<std::pair<int, int>, StreamSource> streams;
  std::vector<std::string> names;
  int cylinder, head;
  for (StreamFile& file : files) {
    if (IsStreamName(file.name, cylinder, head)) {
      streams[{cylinder, head}] = {file.name, std::move(file.bytes)};
      names.push_back(file.name);
    }
  }
  return OpenStreams(Descriptor(), std::move(streams), names, disk, why);
}

int OpenKryoFlux(std::unique_ptr<DiskBytes>, std::unique_ptr<DiskBytes>&, std::string& why) {
  why = "it is a single stream file, one side of one track; the disk is the folder of all of them";
  return kDiskMedia;
}

}  // namespace platform
