// Checks of where the entries of one archive land, made before the first
// byte is written: no two entries on the same file, and no link below the
// target on the way to any of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace dalvo::cache {

// The destination as Windows tells files apart: letters compared without
// case (ASCII), separators as the path writes them.
std::string destinationKey(const std::filesystem::path& dest);

// Finds two entries that would write the same file. Keeps a hash of each
// destination, not the destination, so a large archive costs 16 bytes an
// entry; pairs of equal hash are compared in full through the caller.
class DuplicateFinder {
 public:
  void add(const std::filesystem::path& dest, std::uint32_t entry);

  // The pair (earlier, later) with the earliest later entry for which same
  // holds, among entries of equal hash; nothing when there is none.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> find(
      const std::function<bool(std::uint32_t, std::uint32_t)>& same);

 private:
  std::vector<std::pair<std::uint64_t, std::uint32_t>> keys_;
};

// Finds links in the folders below root (root itself may be a link: a
// player may have moved the cache to another drive). Each folder is looked
// at once, whatever the number of entries below it.
class LinkGuard {
 public:
  explicit LinkGuard(std::filesystem::path root);

  // The folder, from folder up to root (root excluded), that is a link;
  // empty when none is. REQUIRES: folder is root or lies below it.
  std::filesystem::path linkOnWay(const std::filesystem::path& folder);

 private:
  std::filesystem::path root_;
  std::unordered_set<std::string> seen_;
};

}  // namespace dalvo::cache
