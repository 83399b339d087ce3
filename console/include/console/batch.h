// A batch run: the program answers its own dialogue, for a whole collection
// of disks, with the answers the command line gives.
#pragma once

#include <string>

#include "console/text.h"

namespace console {

struct BatchOptions {
  bool on = false;  // --batch
  // The first disk number (--first N), or one after the highest number in
  // the CAT.CAT there is (--first next).
  long first = 1;
  bool first_next = false;
  bool labels = false;  // --labels: label records in LABELS.DAT
  // --label-name: the answer to the label-name question of every disk.
  enum class LabelName { kNone, kText, kVolume, kFile };
  LabelName label_name = LabelName::kNone;
  Text label_text;
  // --shard K/N, for the summary; 0 for none.
  size_t shard = 0, shards = 0;
};

// The disk a batch run put into drive B:: its place in the whole collection
// (from 1), its name as given, and, for one that cannot be catalogued, why.
struct BatchDisk {
  size_t place = 0;
  Text name;
  bool refused = false;
  Text why;
};

}  // namespace console
