// Room for the bytes of the disks a run holds unpacked: the entries of a
// stream archive (tar, 7z, a compressed file) and the sectors of decoded
// images. They are kept in memory up to a bound shared by the whole run, and
// past it in one temporary file without a name, made in TMPDIR (or /tmp) when
// the first byte needs it and gone when the program ends: never a named
// file, and never beside a disk given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/descriptor.h"
#include "disks/bytes/disk_bytes.h"

namespace platform {

// One spill serves the disks of every thread that reads ahead: each of its
// operations holds its lock.
class Spill {
 public:
  // `memory` bytes in memory, the rest in a file in `folder`; `chosen` says
  // in messages where the folder comes from ("TMPDIR").
  Spill(uint64_t memory, std::string folder, std::string chosen);
  Spill(const Spill&) = delete;
  Spill& operator=(const Spill&) = delete;

  // Can the spill take `bytes` more, the part of them that memory has no
  // room for going to the file? "" or why not: the end of a sentence that
  // names the room needed ("which has 12 MiB free", "which does not exist").
  std::string Room(uint64_t bytes);
  // "the temporary folder /tmp (TMPDIR)", for the sentences of a refusal.
  std::string FolderWords() const;
  uint64_t MemoryFree() const {
    std::lock_guard lock(lock_);
    return memory_ - in_memory_;
  }
  // What the disks it could not keep needed, and why the folder refused
  // it, the end of a sentence: "need 8 MiB of room in the temporary folder
  // /tmp (TMPDIR), which has 2 MiB free"; "" while it has kept every disk.
  std::string Unkept() const;

 private:
  friend class SpilledBytes;
  bool TakeMemory(uint64_t n);
  void GiveMemory(uint64_t n) {
    std::lock_guard lock(lock_);
    in_memory_ -= n;
  }
  // Writes `n` bytes at the end of the file: "" and where they lie in `at`,
  // or why not.
  std::string Write(const uint8_t* data, size_t n, uint64_t& at);
  // Reads back `n` bytes at `at` of the file: 0 or 72 with why.
  int Read(uint64_t at, void* buffer, size_t n, std::string* why);
  // Gives the room of `n` bytes at `at` back to the folder.
  void Free(uint64_t at, uint64_t n);
  // Makes the file at the first need: "" or why it cannot be made.
  std::string OpenFile();
  std::string FreeRoom();  // "which has 12 MiB free"
  void NoteUnkept(uint64_t bytes, const std::string& why);

  mutable std::mutex lock_;
  uint64_t memory_;
  uint64_t in_memory_ = 0;
  std::string folder_;
  std::string chosen_;
  Descriptor file_;
  std::string no_file_;  // why the file could not be made, once tried
  uint64_t end_ = 0;     // the end of what the file holds
  uint64_t unkept_ = 0;  // the bytes past memory of the disks not kept
  std::string unkept_why_;
};

// Are the `n` bytes all zeros?
bool IsAllZeros(const void* data, size_t n);

// A size for the user in KiB or MiB, rounded up or down ("290 MiB").
std::string RoomWords(uint64_t bytes, bool up);

// The spill of this run: 32 MiB in memory, the rest in TMPDIR, or /tmp
// where TMPDIR is not set.
constexpr uint64_t kSpillMemory = 32ull << 20;
const std::shared_ptr<Spill>& RunSpill();

// The bytes of one disk kept in a spill: appended as they are unpacked or
// decoded, then read. Its first bytes lie in memory while the spill's bound
// leaves room for them, the rest in the spill's file; it gives both back
// when it goes. Zeros take no room: a 64 KiB block of memory that fills with
// zeros is let go, and in the file every run of whole 4 KiB blocks of zeros
// is a hole that is never written; both read back as zeros. A hard-disk
// image, mostly free space, costs only the room of what its files hold.
class SpilledBytes final : public DiskBytes {
 public:
  explicit SpilledBytes(std::shared_ptr<Spill> spill = RunSpill());
  ~SpilledBytes() override;
  SpilledBytes(const SpilledBytes&) = delete;
  SpilledBytes& operator=(const SpilledBytes&) = delete;

  // Makes sure that the spill can take `bytes` more, as far as the folder
  // can tell: "" or why not, as Append gives it.
  std::string Reserve(uint64_t bytes);
  // Adds `n` bytes at the end: "" or why the spill cannot take them (as
  // Spill::Room gives it). After a failure every read fails, with that why.
  std::string Append(const void* data, size_t n);
  uint64_t Size() const override { return size_; }
  // The bytes of the part kept in memory, its blocks of zeros with them.
  uint64_t InMemory() const { return in_memory_; }
  // The bytes that take room: the blocks held in memory and what the file
  // holds of these bytes.
  uint64_t Stored() const;
  int ReadAt(uint64_t offset, void* buffer, size_t n, std::string* why) override;
  using DiskBytes::ReadAt;

  static constexpr size_t kBlock = 64 * 1024;  // a block in memory
  static constexpr size_t kHole = 4 * 1024;    // the least hole in the file

 private:
  static constexpr uint64_t kNoRoom = ~uint64_t{0};  // the `at` of a hole
  // `length` bytes from `start` of these bytes, at `at` in the spill's file
  // (kNoRoom for zeros).
  struct Extent {
    uint64_t start, at, length;
  };
  void AppendToMemory(const uint8_t*& data, size_t& n);
  std::string AppendToFile(const uint8_t* data, size_t n);
  // Stores whole kHole blocks at the end of the extents.
  std::string Store(const uint8_t* data, size_t n);
  void AddExtent(uint64_t at, uint64_t length);

  std::shared_ptr<Spill> spill_;
  // The first bytes, kBlock a block; a block of zeros is let go (null).
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  uint64_t in_memory_ = 0;       // the bytes in blocks_
  std::vector<Extent> extents_;  // the bytes after them, in order
  uint64_t extents_end_ = 0;     // where they end
  // The last bytes, less than a kHole block, until the block is whole.
  std::unique_ptr<uint8_t[]> pending_;
  size_t pending_n_ = 0;
  uint64_t size_ = 0;
  std::string failed_;  // why an Append failed
};

}  // namespace platform
