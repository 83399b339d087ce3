// Builds a disk's records from its volume: the disk's facts and its
// entries at every depth, with the digests asked for.
#pragma once

#include <vector>

#include "details/options.h"
#include "details/records.h"

namespace platform {
class Volume;
struct DiskRef;
}  // namespace platform

namespace details {

// Fills `disk` (all but its number, its entries in CAT.CAT and whether a
// batch left it out, which the cataloguer knows) and `entries` from the
// volume of the disk `ref` as the drive has it open. A volume that gives no
// details leaves them empty, saying so in disk.root_unreadable.
void CollectDisk(platform::Volume& volume, const platform::DiskRef& ref, const HashSet& hashes,
                 DiskRecord& disk, std::vector<EntryRecord>& entries);

}  // namespace details
