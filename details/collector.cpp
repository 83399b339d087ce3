/*
 * Fills the record of one disk and the records of its entries from a single walk over its volume.
 * CollectDisk describes where the disk lies, then lets WalkDetails call back into a Collector,
 * which feeds two digesters and appends each entry straight to the caller's vector. The facts of
 * the volume and the Collector's totals are copied into the disk's record after the walk. The
 * disk's number has to be set beforehand, because it is copied into each entry.
 */
#include "details/collector.h"

#include "details/digests.h"
#include "platform/files.h"
#include "platform/volume_details.h"

namespace details {
namespace {

class Collector final : public platform::DetailsVisitor {
 public:
  Collector(const HashSet& hashes, long disk, std::vector<EntryRecord>& entries)
      : sectors_(hashes), data_(hashes), disk_(disk), entries_(entries) {
    // The sector digest runs over the whole walk and is started once; the data digest starts anew
    // at each DataStart.
    sectors_.Start();
  }

  void Sectors(const uint8_t* data, size_t n) override { sectors_.Add(data, n); }
  void SectorsBroken() override { sectors_broken_ = true; }
  void DataStart() override {
    data_.Start();
    data_started_ = true;
  }
  void Data(const uint8_t* data, size_t n) override { data_.Add(data, n); }

  void Entry(const platform::EntryFacts& e) override {
    EntryRecord& r = entries_.emplace_back();
    r.disk = disk_;
    r.path = e.path;
    r.long_path = e.long_path;
    r.short_name = e.short_name;
    r.long_name = e.long_name;
    r.host_name = e.host_name;
    r.kind = e.volume_label ? EntryKind::kVolumeLabel
             : e.directory  ? EntryKind::kDirectory
                            : EntryKind::kFile;
    r.attributes = e.attributes;
    r.size = e.size;
    r.modified = e.modified;
    r.created = e.created;
    r.accessed = e.accessed;
    r.first_cluster = e.first_cluster;
    r.clusters = e.clusters;
    r.chain_matches = e.chain_matches;
    r.chain_problem = e.chain_problem;
    r.deleted = e.deleted;
    r.unreadable = e.unreadable;
    r.unreadable_sectors = e.unreadable_sectors;
    // An entry's data has to arrive before the entry itself. The digest is finished even for an
    // unreadable entry but then dropped, as it would not stand for the whole content; an entry
    // without DataStart gets no digests.
    if (data_started_) {
      Digests d = data_.Finish();
      if (e.unreadable.empty()) r.digests = std::move(d);
      data_started_ = false;
    }
    if (!e.deleted) ++all_;
    // A label, a deleted file and one folder in the root give all_ 2 and root_ 1. Without the
    // folder root_ is 0, and the disk counts as blank despite its label.
    if (!e.deleted && !e.volume_label && e.depth == 1) ++root_;
  }

  Digests SectorDigests() {
    Digests d = sectors_.Finish();
    // Once the sectors are broken, the digest no longer covers the whole disk, so an empty set is
    // given instead.
    return sectors_broken_ ? Digests() : d;
  }
  long all() const { return all_; }
  long root() const { return root_; }

 private:
  Digester sectors_, data_;
  bool sectors_broken_ = false, data_started_ = false;
  long disk_;
  std::vector<EntryRecord>& entries_;
  long all_ = 0, root_ = 0;
};

}  // namespace

void CollectDisk(platform::Volume& volume, const platform::DiskRef& ref, const HashSet& hashes,
                 DiskRecord& disk, std::vector<EntryRecord>& entries) {
  entries.clear();
  platform::DiskPlace place = platform::DescribeDiskPlace(ref);
  disk.image = ref.path;
  disk.within = place.within;
  disk.partition = place.partition;
  disk.forms = place.forms;
  disk.image_size = place.image_size;
  platform::DetailsRequest request;
  request.sectors = hashes.any();
  request.data = hashes.any();
  platform::VolumeFacts facts;
  std::vector<platform::UnreadSector> unreadable;
  Collector collector(hashes, disk.number, entries);
  if (!volume.WalkDetails(request, collector, facts, unreadable)) {
    disk.root_unreadable = "its volume gives no details";
    return;
  }
  // An empty FAT type is what marks a folder of the host here; such a disk gets no sector digests.
  disk.host_folder = facts.fat_type.empty();
  if (request.sectors && !disk.host_folder) disk.sectors = collector.SectorDigests();
  disk.root_label = facts.root_label;
  disk.boot_label = facts.boot_label;
  disk.oem_name = facts.oem_name;
  disk.fat_type = facts.fat_type;
  disk.serial = facts.serial;
  disk.bytes_per_sector = facts.bytes_per_sector;
  disk.sectors_per_track = facts.sectors_per_track;
  disk.heads = facts.heads;
  disk.bytes_per_cluster = facts.bytes_per_cluster;
  disk.sectors_count = facts.sectors;
  disk.free_bytes = facts.free_bytes;
  disk.root_unreadable = facts.root_unreadable;
  disk.all_entries = collector.all();
  disk.blank = collector.root() == 0;
  disk.unreadable.clear();
  for (const platform::UnreadSector& s : unreadable) {
    disk.unreadable.push_back({s.index, s.cylinder, s.head, s.number, s.reason});
  }
}

}  // namespace details
