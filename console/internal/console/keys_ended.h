// The words for an end by the end of the keys, shared by the line editor
// and the single keys.
#pragma once

#include "console/text.h"

namespace console {

inline const Text kKeysEnded = "ended at the end of its input: no more keys came";

}  // namespace console
