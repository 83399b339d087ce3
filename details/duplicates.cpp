/*
 * Counts the files that occur on more than one disk and groups the disks with equal sectors,
 * judging both by their digests. Add() keeps a 64-bit key and the disk's place in the order of
 * adding, not the digests themselves. CopiedFiles() and CopiedDisks() sort those lists in place
 * and walk the runs of equal keys, so they cover what was added before the call.
 */
#include "details/duplicates.h"

#include <algorithm>

namespace details {

// Takes the strongest digest present and packs its first 16 hex digits, so "1f" gives 0x1F.
// Letters must be lowercase. On false, key is not set.
bool DigestKey(const Digests& d, uint64_t& key) {
  const std::optional<std::string>* strongest = nullptr;
  for (const auto* digest : {&d.sha256, &d.sha1, &d.md5, &d.crc32}) {
    if (digest->has_value()) {
      strongest = digest;
      break;
    }
  }
  if (strongest == nullptr) return false;
  key = 0;
  const std::string& hex = **strongest;
  for (size_t i = 0; i < hex.size() && i < 16; ++i) {
    char c = hex[i];
    key = key << 4 | static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  return true;
}

void Duplicates::Add(const DiskRecord& disk, const std::vector<EntryRecord>& entries) {
  uint32_t place = added_++;
  uint64_t key;
  if (DigestKey(disk.sectors, key)) {
    any_digest_ = true;
    disks_.push_back({{key, place}, disk.number});
  }
  for (const EntryRecord& e : entries) {
    // Empty files would all share one digest and count as copies of each other.
    if (e.kind != EntryKind::kFile || e.deleted || e.size == 0) continue;
    if (!DigestKey(e.digests, key)) continue;
    any_digest_ = true;
    // The size folded in: files of one digest and another size are none.
    files_.push_back({key ^ (e.size * 0x9E3779B97F4A7C15ull), place});
  }
}

namespace {

bool Before(const Duplicates::Key& a, const Duplicates::Key& b) {
  return a.digest != b.digest ? a.digest < b.digest : a.disk < b.disk;
}

}  // namespace

uint64_t Duplicates::CopiedFiles() {
  std::sort(files_.begin(), files_.end(), Before);
  // Three files of one key on disks 0, 0 and 1 add 3, the first included; two on disk 0 alone add
  // none.
  uint64_t copies = 0;
  for (size_t i = 0; i < files_.size();) {
    size_t j = i;
    while (j < files_.size() && files_[j].digest == files_[i].digest) ++j;
    // Sorted by disk within the digest: more than one disk when the first
    // and last differ.
    if (files_[i].disk != files_[j - 1].disk) copies += j - i;
    i = j;
  }
  return copies;
}

std::vector<Duplicates::DiskSet> Duplicates::CopiedDisks(size_t named) {
  std::sort(disks_.begin(), disks_.end(),
            [](const DiskKey& a, const DiskKey& b) { return Before(a.key, b.key); });
  std::vector<std::pair<uint32_t, DiskSet>> sets;
  for (size_t i = 0; i < disks_.size();) {
    size_t j = i;
    while (j < disks_.size() && disks_[j].key.digest == disks_[i].key.digest) ++j;
    if (j - i > 1) {
      DiskSet set;
      set.count = j - i;
      // Only the numbers stop at named; count stays that of the whole group.
      for (size_t k = i; k < j && k < i + named; ++k) set.numbers.push_back(disks_[k].number);
      sets.emplace_back(disks_[i].key.disk, std::move(set));
    }
    i = j;
  }
  // The groups come out in key order, so they are put in the order of their first added disk.
  std::sort(sets.begin(), sets.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<DiskSet> out;
  for (auto& s : sets) out.push_back(std::move(s.second));
  return out;
}

}  // namespace details
