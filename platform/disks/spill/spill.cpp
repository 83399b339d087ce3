/*
 * Takes bytes appended to a SpilledBytes into 64 KiB memory blocks, charged to a budget in the
 * Spill, and sends the rest to the Spill's file once a block is refused. File data is cut into 4
 * KiB units, recorded as extents, with a short tail held back until it fills a unit. ReadAt walks
 * the same three places in the same order: blocks, extents, tail. The budget, the file's end and
 * the refusal texts are shared between disks and change under the Spill's lock. A failed Reserve
 * or Append is remembered, and later calls on that SpilledBytes return it.
 */
#include "disks/spill/spill.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/numbers.h"
#include "platform/errors.h"

namespace platform {

std::string RoomWords(uint64_t bytes, bool up) {
  uint64_t unit = bytes < (1u << 20) ? 1u << 10 : 1u << 20;
  // 1.5 MiB gives 2 MiB rounded up and 1 MiB rounded down. Needs are rounded up and free room
  // down, so a shortfall smaller than one unit still shows.
  uint64_t n = bytes / unit + (up && bytes % unit != 0 ? 1 : 0);
  return Thousands(n) + (unit == 1u << 10 ? " KiB" : " MiB");
}

Spill::Spill(uint64_t memory, std::string folder, std::string chosen)
    : memory_(memory), folder_(std::move(folder)), chosen_(std::move(chosen)) {}

// Takes no lock, so Unkept can call it with the lock held and Read without it.
std::string Spill::FolderWords() const {
  return "the temporary folder " + folder_ + " (" + chosen_ + ")";
}

// Only a check: nothing is set aside, so other disks may use the room first and a later Append can
// still fail.
std::string Spill::Room(uint64_t bytes) {
  std::lock_guard lock(lock_);
  // Cannot wrap below zero, since TakeMemory never lets in_memory_ pass memory_.
  uint64_t memory_free = memory_ - in_memory_;
  if (bytes <= memory_free) return "";
  if (std::string why = OpenFile(); !why.empty()) return why;
  struct statvfs fs;
  if (::fstatvfs(file_.get(), &fs) != 0) return "";  // nothing known: the writes will tell
  uint64_t free = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  // With 10 MiB asked and 4 MiB left in memory, the folder must have 6 MiB free.
  return bytes - memory_free > free ? FreeRoom() : "";
}

std::string Spill::Unkept() const {
  std::lock_guard lock(lock_);
  if (unkept_why_.empty()) return "";
  return "need " + RoomWords(unkept_, true) + " of room in " + FolderWords() + ", " + unkept_why_;
}

// Sums the needs of all refused disks but keeps the first reason. A SpilledBytes reports at most
// once, because its failed_ stops later attempts.
void Spill::NoteUnkept(uint64_t bytes, const std::string& why) {
  std::lock_guard lock(lock_);
  unkept_ += bytes;
  if (unkept_why_.empty()) unkept_why_ = why;
}

bool Spill::TakeMemory(uint64_t n) {
  std::lock_guard lock(lock_);
  // Compared by subtraction, because in_memory_ + n could overflow.
  if (n > memory_ - in_memory_) return false;
  in_memory_ += n;
  return true;
}

// The caller must hold lock_, which is not recursive, so this must not lock it again. The open is
// tried once: later calls return "" for the open file or the reason remembered from the failure.
std::string Spill::OpenFile() {
  if (file_.valid() || !no_file_.empty()) return no_file_;
  // O_EXCL: the file can never be linked into the folder.
  file_ = Descriptor(::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600));
  if (file_.valid()) return "";
  // Saved at once, since later library calls may change errno.
  int err = errno;
  std::string what = std::strerror(err);
  if (err == ENOENT) {
    no_file_ = "which does not exist";
  } else if (err == ENOTDIR) {
    no_file_ = "which is not a folder";
  } else if (err == EACCES || err == EPERM || err == EROFS) {
    no_file_ = "which cannot be written (" + what + ")";
  } else if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL) {
    no_file_ = "whose file system cannot hold a file without a name (" + what + ")";
  } else if (err == ENOSPC || err == EDQUOT) {
    no_file_ = FreeRoom();
  } else {
    no_file_ = "where no file can be made (" + what + ")";
  }
  return no_file_;
}

// Asks by path rather than by descriptor, as it also serves when the file could not be opened.
std::string Spill::FreeRoom() {
  struct statvfs fs;
  if (::statvfs(folder_.c_str(), &fs) != 0) return "which is full";
  return "which has " + RoomWords(static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize, false) +
         " free";
}

// All or nothing: `at` and end_ change only after the last byte is written, so a failed write
// leaves no gap and the next one starts at the same place.
std::string Spill::Write(const uint8_t* data, size_t n, uint64_t& at) {
  std::lock_guard lock(lock_);
  if (std::string why = OpenFile(); !why.empty()) return why;
  size_t done = 0;
  while (done < n) {
    // Writes at an explicit offset and may take fewer bytes than asked, so the loop goes on from
    // `done`.
    ssize_t r = ::pwrite(file_.get(), data + done, n - done, static_cast<off_t>(end_ + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      int err = r < 0 ? errno : ENOSPC;
      (void)!::ftruncate(file_.get(), static_cast<off_t>(end_));  // what was written of them goes
      if (err == ENOSPC || err == EDQUOT) return FreeRoom();
      return std::string("where a write failed (") + std::strerror(err) + ")";
    }
    done += static_cast<size_t>(r);
  }
  at = end_;
  end_ += n;
  return "";
}

// The lock covers only fetching the descriptor, so reads by several threads do not wait for each
// other's disk access.
int Spill::Read(uint64_t at, void* buffer, size_t n, std::string* why) {
  int fd;
  {
    std::lock_guard lock(lock_);
    fd = file_.get();  // made before any byte was written to it
  }
  if (ReadFully(fd, at, buffer, n) == kOk) return kOk;
  if (why) *why = "cannot be read back from " + FolderWords() + ": " + std::strerror(errno);
  return kDiskMedia;
}

void Spill::Free(uint64_t at, uint64_t n) {
  if (n == 0) return;
  std::lock_guard lock(lock_);
  // With end_ at 12288, freeing 4096 bytes at 8192 moves the end back to 8192. A range further
  // forward is punched out instead: its offsets are not used again, but its room goes back to the
  // folder.
  if (at + n == end_) {
    end_ = at;  // the last bytes written: their room serves the next
    if (::ftruncate(file_.get(), static_cast<off_t>(at)) == 0) return;
  }
  // Where the file system cannot, the room stays taken until the run ends.
  ::fallocate(file_.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at),
              static_cast<off_t>(n));
}

const std::shared_ptr<Spill>& RunSpill() {
  static const std::shared_ptr<Spill> spill = [] {
    const char* tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as not set. The environment is read once, at the first call.
    bool set = tmpdir != nullptr && *tmpdir != '\0';
    return std::make_shared<Spill>(kSpillMemory, set ? tmpdir : "/tmp",
                                   set ? "TMPDIR" : "TMPDIR is not set");
  }();
  return spill;
}

bool IsAllZeros(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {  // a word at a time
    uint64_t w[4];
    // Copied because `data` may not be aligned for 64-bit words.
    std::memcpy(w, p + i, sizeof w);
    any |= w[0] | w[1] | w[2] | w[3];
    if (any != 0) return false;
  }
  // The last 0 to 31 bytes. With n of 0 neither loop runs and the answer is true.
  for (; i < n; ++i) any |= p[i];
  return any == 0;
}

SpilledBytes::SpilledBytes(std::shared_ptr<Spill> spill) : spill_(std::move(spill)) {}

SpilledBytes::~SpilledBytes() {
  for (const auto& block : blocks_) {
    // A null block gave its share back when it was let go; giving it twice would make the Spill's
    // count wrap.
    if (block) spill_->GiveMemory(kBlock);
  }
  for (const Extent& e : extents_) {
    if (e.at != kNoRoom) spill_->Free(e.at, e.length);
  }
}

uint64_t SpilledBytes::Stored() const {
  uint64_t stored = 0;
  for (const auto& block : blocks_) stored += block ? kBlock : 0;
  for (const Extent& e : extents_) stored += e.at != kNoRoom ? e.length : 0;
  return stored;
}

std::string SpilledBytes::Reserve(uint64_t bytes) {
  if (!failed_.empty()) return failed_;
  failed_ = spill_->Room(bytes);
  // Only the part beyond memory is noted: 10 MiB asked with 4 MiB free notes 6 MiB. The min keeps
  // the difference from wrapping if memory was freed since Room looked.
  if (!failed_.empty()) spill_->NoteUnkept(bytes - std::min(bytes, spill_->MemoryFree()), failed_);
  return failed_;
}

std::string SpilledBytes::Append(const void* data, size_t n) {
  if (!failed_.empty()) return failed_;
  auto* p = static_cast<const uint8_t*>(data);
  // In memory while the bound leaves room; once a byte went to the file,
  // every byte after it follows.
  if (extents_.empty() && pending_n_ == 0) AppendToMemory(p, n);
  // AppendToMemory advanced p and lowered n, so what is left here is what memory refused.
  if (n == 0) return "";
  failed_ = AppendToFile(p, n);
  if (!failed_.empty()) spill_->NoteUnkept(n, failed_);
  return failed_;
}

void SpilledBytes::AppendToMemory(const uint8_t*& data, size_t& n) {
  while (n > 0) {
    size_t used = static_cast<size_t>(in_memory_ % kBlock);
    // A block is asked for only at a block boundary, so when memory is refused the part in memory
    // ends on a whole block.
    if (used == 0) {
      if (!spill_->TakeMemory(kBlock)) break;
      blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(kBlock));  // filled here
    }
    size_t k = std::min(n, kBlock - used);
    uint8_t* block = blocks_.back().get();
    std::memcpy(block + used, data, k);
    data += k;
    n -= k;
    in_memory_ += k;
    size_ += k;
    // Tested only once the block is full, so the block being filled is never null.
    if (used + k == kBlock && IsAllZeros(block, kBlock)) {
      blocks_.back().reset();  // read back as zeros
      spill_->GiveMemory(kBlock);
    }
  }
  // The first extent must start where the memory part ends.
  extents_end_ = in_memory_;
}

void SpilledBytes::AddExtent(uint64_t at, uint64_t length) {
  if (!extents_.empty()) {
    Extent& last = extents_.back();
    bool hole = at == kNoRoom, last_hole = last.at == kNoRoom;
    // Two holes always join; stored bytes join only if they also touch in the file. After 4096
    // bytes at 8192, a write at 12288 extends the extent, while one at 16384, after another disk
    // wrote between, starts a new one.
    if (hole == last_hole && (hole || last.at + last.length == at)) {
      last.length += length;  // straight after the last: the usual case
      extents_end_ += length;
      return;
    }
  }
  extents_.push_back({extents_end_, at, length});
  extents_end_ += length;
}

// `n` must be a multiple of kHole, or the zero test would read past the data and n -= run would
// wrap. Units of zeros, data, data become one 4 KiB hole and one 8 KiB write.
std::string SpilledBytes::Store(const uint8_t* data, size_t n) {
  while (n > 0) {
    // The run of blocks that are all zeros, or all not.
    bool zeros = IsAllZeros(data, kHole);
    size_t run = kHole;
    while (run < n && IsAllZeros(data + run, kHole) == zeros) run += kHole;
    if (zeros) {
      AddExtent(kNoRoom, run);
    } else {
      uint64_t at = 0;
      if (std::string why = spill_->Write(data, run, at); !why.empty()) return why;
      AddExtent(at, run);
    }
    data += run;
    n -= run;
  }
  return "";
}

// With nothing pending, 10,000 bytes store 8192 directly and leave 1808 pending. 3000 more first
// complete that unit with 2288, which is stored, and leave 712 pending.
std::string SpilledBytes::AppendToFile(const uint8_t* data, size_t n) {
  while (n > 0) {
    if (pending_n_ > 0 || n < kHole) {
      if (!pending_) pending_ = std::make_unique_for_overwrite<uint8_t[]>(kHole);
      size_t k = std::min(n, kHole - pending_n_);
      std::memcpy(pending_.get() + pending_n_, data, k);
      pending_n_ += k;
      size_ += k;
      data += k;
      n -= k;
      if (pending_n_ < kHole) break;
      pending_n_ = 0;  // whole: stored below, in the place it holds
      if (std::string why = Store(pending_.get(), kHole); !why.empty()) return why;
      continue;
    }
    size_t whole = n / kHole * kHole;
    size_ += whole;
    if (std::string why = Store(data, whole); !why.empty()) return why;
    data += whole;
    n -= whole;
  }
  return "";
}

int SpilledBytes::ReadAt(uint64_t offset, void* buffer, size_t n, std::string* why) {
  if (!failed_.empty()) {
    return FailAt(
        {offset / SectorArray::kSectorSize, -1, -1, -1,
         "cannot be kept: the disk needs room in " + spill_->FolderWords() + ", " + failed_},
        why);
  }
  // Testing offset first keeps size_ - offset from wrapping.
  if (offset > size_ || n > size_ - offset)
    return FailAt(PastTheEnd(offset, size_, "the image"), why);
  auto* out = static_cast<uint8_t*>(buffer);
  while (n > 0 && offset < in_memory_) {
    size_t within = static_cast<size_t>(offset % kBlock);
    size_t k = static_cast<size_t>(std::min<uint64_t>({n, kBlock - within, in_memory_ - offset}));
    const auto& block = blocks_[offset / kBlock];
    if (block) {
      std::memcpy(out, block.get() + within, k);
    } else {
      std::memset(out, 0, k);
    }
    out += k;
    offset += k;
    n -= k;
  }
  // The first extent that holds `offset`: the last that starts at or before it.
  auto e = std::upper_bound(extents_.begin(), extents_.end(), offset,
                            [](uint64_t at, const Extent& x) { return at < x.start; });
  // upper_bound gives the first extent that starts after `offset`, so the one before it is the
  // candidate.
  if (e != extents_.begin()) --e;
  for (; n > 0 && e != extents_.end(); ++e) {
    // Happens when `offset` lies past the last extent, in the pending tail.
    if (offset >= e->start + e->length) continue;
    size_t k = static_cast<size_t>(std::min<uint64_t>(n, e->start + e->length - offset));
    if (e->at == kNoRoom) {
      std::memset(out, 0, k);
    } else if (int r = spill_->Read(e->at + (offset - e->start), out, k, why)) {
      return r;
    }
    out += k;
    offset += k;
    n -= k;
  }
  // The tail starts at extents_end_, and the range check above keeps `n` within it.
  if (n > 0) std::memcpy(out, pending_.get() + (offset - extents_end_), n);  // the last bytes
  return kOk;
}

}  // namespace platform
