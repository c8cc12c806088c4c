#include "cache/dest_checks.h"

#include <algorithm>

#include "base/textutil.h"

namespace dalvo::cache {

namespace fs = std::filesystem;

std::string destinationKey(const fs::path& dest) { return text::toLower(dest.string()); }

void DuplicateFinder::add(const fs::path& dest, std::uint32_t entry) {
  keys_.emplace_back(std::hash<std::string>{}(destinationKey(dest)), entry);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> DuplicateFinder::find(
    const std::function<bool(std::uint32_t, std::uint32_t)>& same) {
  std::sort(keys_.begin(), keys_.end());
  std::optional<std::pair<std::uint32_t, std::uint32_t>> found;
  for (std::size_t run = 0; run < keys_.size();) {
    std::size_t end = run + 1;
    while (end < keys_.size() && keys_[end].first == keys_[run].first) ++end;
    // Sorted by entry within the run, so the first match of each later
    // entry is its earliest twin.
    for (std::size_t later = run + 1; later < end; ++later) {
      if (found && keys_[later].second >= found->second) break;
      for (std::size_t earlier = run; earlier < later; ++earlier) {
        if (!same(keys_[earlier].second, keys_[later].second)) continue;
        found = std::pair(keys_[earlier].second, keys_[later].second);
        break;
      }
    }
    run = end;
  }
  return found;
}

LinkGuard::LinkGuard(fs::path root) : root_(std::move(root)) {}

fs::path LinkGuard::linkOnWay(const fs::path& folder) {
  for (fs::path f = folder; f != root_ && f.has_relative_path(); f = f.parent_path()) {
    // A folder seen before was checked with all those above it.
    if (!seen_.insert(f.string()).second) break;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(f, ec))) return f;
  }
  return {};
}

}  // namespace dalvo::cache
