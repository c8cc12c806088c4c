// FiveM's own cache folders under its data folder: what each holds and
// deleting the ones the player ticks.
#pragma once

#include <string>
#include <vector>

#include "cache/records.h"

namespace dalvo::cache {

struct CacheTargetSpec {
  const char* id;
  const char* name;
  const char* desc;
  const char* folder;
  bool ticked;
};

// The four folders, in the order the page shows them.
const std::vector<CacheTargetSpec>& cacheTargetSpecs();

// The rows for a known FiveM folder: path, existence and size of each.
std::vector<CacheTarget> inspectTargets(const std::string& fivemDir);

// Deletes the existing folders whose ids are in ids (trimmed; unknown ids
// ignored). REQUIRES: ids not empty, fivemDir known.
ClearCacheResult clearTargets(const std::string& fivemDir, const std::vector<std::string>& ids);

}  // namespace dalvo::cache
