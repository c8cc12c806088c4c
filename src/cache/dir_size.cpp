#include "cache/dir_size.h"

#include "platform/files.h"

namespace dalvo::cache {

std::int64_t dirSize(const std::string& folder) { return platform::treeFileBytes(folder); }

}  // namespace dalvo::cache
