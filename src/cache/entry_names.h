// Where the entries of a server-cache zip land: the wrapping folder the
// archive may carry, the names that may never be written, and the place of
// each entry inside the target folder. Names are looked at as the archive
// stores them; "\" counts as "/".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace dalvo::cache {

// The leading part removed from every entry name so that archives packed
// under data/server-cache-priv/, server-cache-priv/, one wrapping folder W/
// or W/server-cache-priv/ all land straight in the target. May be empty.
std::string detectStripPrefix(const std::vector<std::string_view>& names);

// Which of FiveM's caches the archive's names carry.
struct CacheKinds {
  bool priv = false;   // server-cache-priv/ or data/server-cache-priv/
  bool plain = false;  // cache/ or data/cache/
};
CacheKinds cacheKinds(const std::vector<std::string_view>& names);

// "jalur file tidak aman di dalam zip: " + the name as stored.
std::string unsafePathMessage(std::string_view stored);

// True when path is root itself or lies below it, compared component by
// component. Both are absolute and lexically normal; root has no trailing
// separator.
bool isWithin(const std::filesystem::path& root, const std::filesystem::path& path);

// Places the entries of one archive inside root (absolute, lexically normal,
// without a trailing separator) once prefix is cut from their names.
class EntryPlacer {
 public:
  EntryPlacer(std::filesystem::path root, std::string prefix);

  // Where the entry named stored goes (dir: a folder entry). Nothing for the
  // folders the prefix is made of and for names that are empty once it is
  // cut; the unsafe-path message for a name that climbs out of its folder,
  // names a drive or would land outside root.
  Result<std::optional<std::filesystem::path>> place(std::string_view stored, bool dir) const;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::string prefix_;
};

}  // namespace dalvo::cache
