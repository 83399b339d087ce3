#include "disks/bytes/disk_bytes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/descriptor.h"
#include "base/numbers.h"
#include "disks/spill/spill.h"
#include "platform/errors.h"

namespace platform {
namespace {

class FileDiskBytes final : public DiskBytes {
 public:
  FileDiskBytes(int fd, uint64_t head, int64_t size) : fd_(fd), head_bytes_(head) {
    struct stat st;
    if (size >= 0) {
      size_ = static_cast<uint64_t>(size);
    } else if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      size_ = static_cast<uint64_t>(st.st_size);
    } else {
      off_t end = ::lseek(fd, 0, SEEK_END);
      size_ = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
  }
  uint64_t Size() const override { return size_; }
  int ReadAt(uint64_t offset, void* buffer, size_t n, std::string* why) override {
    if (offset > size_ || n > size_ - offset)
      return FailAt(PastTheEnd(offset, size_, "the file"), why);
    if (offset + n <= head_bytes_ && HaveHead()) {
      if (n > 0) std::memcpy(buffer, head_.get() + offset, n);
      return kOk;
    }
    uint64_t start = offset / kWindowBytes * kWindowBytes;
    if (n > 0 && offset + n <= start + kWindowBytes) {
      bool again = start == last_window_asked_;
      last_window_asked_ = start;
      if ((again || start == window_start_) && HaveWindow(start)) {
        std::memcpy(buffer, window_.get() + (offset - start), n);
        return kOk;
      }
    }
    UnreadSector failed;
    int e = ReadFully(fd_.get(), offset, buffer, n, &failed);
    return e == kDiskMedia ? FailAt(std::move(failed), why) : e;
  }

 private:
  // The start of a disk holds what its opening reads piece by piece (the
  // image's signature, the boot sector, the FAT and, on a floppy, the root
  // directory): read at once at the first read there. Where that read
  // fails (a damaged sector of a real floppy), every piece is read alone.
  bool HaveHead() {
    if (!head_tried_) {
      head_tried_ = true;
      size_t n = static_cast<size_t>(std::min(size_, head_bytes_));
      auto head = std::make_unique_for_overwrite<uint8_t[]>(n);  // filled by the read
      if (n > 0 && ReadFully(fd_.get(), 0, head.get(), n) == kOk) head_ = std::move(head);
    }
    return head_ != nullptr;
  }

  // Past the start, where a second piece is read within 64 KiB of the
  // first (a directory's clusters one after another, subdirectories side by
  // side), the window of 64 KiB around them is read at once and serves the
  // pieces after it; a single piece is read alone, as is one whose window
  // cannot be read.
  static constexpr uint64_t kWindowBytes = 64 * 1024;
  bool HaveWindow(uint64_t start) {
    if (window_ && window_start_ == start) return true;
    // A window that could not be read is not tried again: on a damaged
    // floppy each try can take the drive seconds.
    if (start == failed_window_) return false;
    if (!window_) window_ = std::make_unique_for_overwrite<uint8_t[]>(kWindowBytes);
    size_t n = static_cast<size_t>(std::min(size_ - start, kWindowBytes));
    window_start_ = kNoWindow;
    if (ReadFully(fd_.get(), start, window_.get(), n) != kOk) {
      failed_window_ = start;
      return false;
    }
    window_start_ = start;
    return true;
  }
  static constexpr uint64_t kNoWindow = ~uint64_t{0};

  Descriptor fd_;
  uint64_t head_bytes_;
  uint64_t size_ = 0;
  bool head_tried_ = false;
  std::unique_ptr<uint8_t[]> head_;  // the first min(size_, head_bytes_) bytes, once read
  std::unique_ptr<uint8_t[]> window_;
  uint64_t window_start_ = kNoWindow;
  uint64_t last_window_asked_ = kNoWindow;  // the window of the last piece read past the start
  uint64_t failed_window_ = kNoWindow;
};

// A decoded image's sectors: their bytes in the run's spill, and the map of
// the damaged ones beside them.
class SectorDiskBytes final : public DiskBytes {
 public:
  explicit SectorDiskBytes(SectorArray sectors)
      : size_(sectors.bytes.size()),
        damaged_(std::move(sectors.damaged)),
        past_end_(std::move(sectors.past_end)) {
    layout_.heads = sectors.heads;
    layout_.per_track = sectors.per_track;
    layout_.first_number = sectors.first_number;
    layout_.sector_size = sectors.sector_size;
    // Where the spill cannot take them, every read says why.
    if (bytes_.Reserve(sectors.bytes.size()).empty()) {
      bytes_.Append(sectors.bytes.data(), sectors.bytes.size());
    }
  }
  uint64_t Size() const override { return size_; }
  int ReadAt(uint64_t offset, void* buffer, size_t n, std::string* why) override {
    uint64_t size = size_;
    if (offset > size || n > size - offset) {
      uint64_t sector = std::max(offset, size) / SectorArray::kSectorSize;
      return FailAt(
          layout_.Placed(sector, past_end_.empty()
                                     ? "is not in the image, which ends at byte " + Thousands(size)
                                     : past_end_),
          why);
    }
    if (n > 0) {
      uint64_t first = offset / SectorArray::kSectorSize;
      uint64_t last = (offset + n - 1) / SectorArray::kSectorSize;
      auto damaged = damaged_.lower_bound(first);
      if (damaged != damaged_.end() && damaged->first <= last) return FailAt(damaged->second, why);
    }
    return bytes_.ReadAt(offset, buffer, n, why);
  }
  bool TakeFailedSector(UnreadSector& sector) override {
    return DiskBytes::TakeFailedSector(sector) || bytes_.TakeFailedSector(sector);
  }

 private:
  uint64_t size_;
  SpilledBytes bytes_;  // fails every read where the spill could not take them
  std::map<uint64_t, UnreadSector> damaged_;
  std::string past_end_;
  SectorArray layout_;  // the disk's layout only, to name a sector's place
};

}  // namespace

std::string UnreadSector::Place() const {
  if (!placed()) return "";
  return "(cylinder " + std::to_string(cylinder) + ", head " + std::to_string(head) + ", sector " +
         std::to_string(number) + ") ";
}

std::string UnreadSector::Sentence() const {
  return "sector " + Thousands(index) + " " + Place() + reason;
}

UnreadSector SectorArray::Placed(uint64_t sector, std::string reason) const {
  if (sector_size > kSectorSize) sector /= sector_size / kSectorSize;
  UnreadSector placed{sector, -1, -1, -1, std::move(reason)};
  if (heads <= 0 || per_track <= 0) return placed;
  uint64_t track = sector / static_cast<uint64_t>(per_track);
  placed.cylinder = static_cast<int>(track / static_cast<uint64_t>(heads));
  placed.head = static_cast<int>(track % static_cast<uint64_t>(heads));
  placed.number = static_cast<int>(sector % static_cast<uint64_t>(per_track)) + first_number;
  return placed;
}

UnreadSector PastTheEnd(uint64_t offset, uint64_t size, const char* what) {
  uint64_t first = std::max(offset, size) / SectorArray::kSectorSize;
  return {first, -1, -1, -1,
          "is not in " + std::string(what) + ", which ends at byte " + Thousands(size)};
}

int ReadFully(int fd, uint64_t offset, void* buffer, size_t n, UnreadSector* failed) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (n > 0) {
    ssize_t r = ::pread(fd, p, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == ENOMEDIUM) return kDriveNotReady;
    if (r <= 0) {
      if (failed) {
        *failed = {offset / SectorArray::kSectorSize, -1, -1, -1,
                   r == 0 ? "is not in the file, which ends before it"
                          : "cannot be read: " + std::string(std::strerror(errno))};
      }
      return kDiskMedia;
    }
    p += r;
    n -= static_cast<size_t>(r);
    offset += static_cast<uint64_t>(r);
  }
  return kOk;
}

namespace {

class SharedDiskBytes final : public DiskBytes {
 public:
  explicit SharedDiskBytes(std::shared_ptr<DiskBytes> bytes) : bytes_(std::move(bytes)) {}
  uint64_t Size() const override { return bytes_->Size(); }
  int ReadAt(uint64_t offset, void* buffer, size_t n, std::string* why) override {
    return bytes_->ReadAt(offset, buffer, n, why);
  }
  bool TakeFailedSector(UnreadSector& sector) override { return bytes_->TakeFailedSector(sector); }

 private:
  std::shared_ptr<DiskBytes> bytes_;
};

}  // namespace

std::unique_ptr<DiskBytes> SharedBytes(std::shared_ptr<DiskBytes> bytes) {
  return std::make_unique<SharedDiskBytes>(std::move(bytes));
}

std::unique_ptr<DiskBytes> FileBytes(int fd, uint64_t head, int64_t size) {
  return std::make_unique<FileDiskBytes>(fd, head, size);
}

std::unique_ptr<DiskBytes> MemoryBytes(SectorArray sectors) {
  return std::make_unique<SectorDiskBytes>(std::move(sectors));
}

}  // namespace platform
