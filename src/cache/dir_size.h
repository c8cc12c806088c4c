// The bytes a folder holds.
#pragma once

#include <cstdint>
#include <string>

namespace dalvo::cache {

// Sum of the sizes of everything below folder that is not a folder
// (symbolic links count as themselves and are never followed). Unreadable
// entries and subtrees are skipped; a missing folder gives 0.
std::int64_t dirSize(const std::string& folder);

}  // namespace dalvo::cache
