#include "details/duplicates.h"

#include <algorithm>

namespace details {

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
  uint32_t place = static_cast<uint32_t>(numbers_.size());
  numbers_.push_back(std::to_string(disk.number));
  uint64_t key;
  if (DigestKey(disk.sectors, key)) {
    any_digest_ = true;
    disks_.push_back({key, place});
  }
  for (const EntryRecord& e : entries) {
    if (e.kind != EntryKind::kFile || e.deleted || e.size == 0) continue;
    if (!DigestKey(e.digests, key)) continue;
    any_digest_ = true;
    // The size folded in: files of one digest and another size are none.
    files_.push_back({key ^ (e.size * 0x9E3779B97F4A7C15ull), place});
  }
}

uint64_t Duplicates::CopiedFiles() const {
  std::vector<Key> sorted = files_;
  std::sort(sorted.begin(), sorted.end(), [](const Key& a, const Key& b) {
    return a.digest != b.digest ? a.digest < b.digest : a.disk < b.disk;
  });
  uint64_t copies = 0;
  for (size_t i = 0; i < sorted.size();) {
    size_t j = i;
    while (j < sorted.size() && sorted[j].digest == sorted[i].digest) ++j;
    // Sorted by disk within the digest: more than one disk when the first
    // and last differ.
    if (sorted[i].disk != sorted[j - 1].disk) copies += j - i;
    i = j;
  }
  return copies;
}

std::vector<std::vector<std::string>> Duplicates::CopiedDisks() const {
  std::vector<Key> sorted = disks_;
  std::sort(sorted.begin(), sorted.end(), [](const Key& a, const Key& b) {
    return a.digest != b.digest ? a.digest < b.digest : a.disk < b.disk;
  });
  std::vector<std::pair<uint32_t, std::vector<std::string>>> groups;
  for (size_t i = 0; i < sorted.size();) {
    size_t j = i;
    while (j < sorted.size() && sorted[j].digest == sorted[i].digest) ++j;
    if (j - i > 1) {
      auto& group = groups.emplace_back(sorted[i].disk, std::vector<std::string>());
      for (size_t k = i; k < j; ++k) group.second.push_back(numbers_[sorted[k].disk]);
    }
    i = j;
  }
  std::sort(groups.begin(), groups.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::vector<std::string>> out;
  for (auto& g : groups) out.push_back(std::move(g.second));
  return out;
}

}  // namespace details
