#include "cache/entry_names.h"

#include <algorithm>

#include "base/textutil.h"
#include "base/windows_names.h"

namespace dalvo::cache {
namespace {

namespace fs = std::filesystem;

bool isSlash(char c) { return c == '/' || c == '\\'; }

// The name without one leading "./" and without its leading slashes. Empty
// for a name of slashes only.
std::string_view trimmed(std::string_view name) {
  if (name.size() >= 2 && name[0] == '.' && isSlash(name[1])) name.remove_prefix(2);
  while (!name.empty() && isSlash(name.front())) name.remove_prefix(1);
  return name;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when path starts with prefix (written with "/"), letters compared
// without case.
bool startsWithPath(std::string_view path, std::string_view prefix) {
  if (path.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (isSlash(path[i]) && prefix[i] == '/') continue;
    if (lowerAscii(path[i]) != lowerAscii(prefix[i])) return false;
  }
  return true;
}

// True for a name that climbs out of its folder, names a drive ("C:/..."),
// or has a part Windows would read otherwise than written (a device such as CON, a
// ':' stream, a trailing dot or space that Windows drops, so that two names
// become one file): checked on the raw name, before any prefix is cut.
bool unsafeName(std::string_view stored) {
  std::string n(stored);
  std::replace(n.begin(), n.end(), '\\', '/');
  if (n.rfind("..", 0) == 0 || n.find("../") != std::string::npos) return true;
  std::string_view rest = n;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    if (seg == "..") return true;
    // "./" and doubled slashes name nothing; a drive ("C:") has its colon.
    if (!seg.empty() && seg != "." && !isWindowsFileName(seg)) return true;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return false;
}

}  // namespace

std::string detectStripPrefix(const std::vector<std::string_view>& names) {
  // The names are looked at in place: a large archive's names are not copied.
  auto all = [&](std::string_view p) {
    return std::all_of(names.begin(), names.end(), [&](std::string_view n) {
      n = trimmed(n);
      return n.empty() || startsWithPath(n, p);
    });
  };
  if (std::all_of(names.begin(), names.end(),
                  [](std::string_view n) { return trimmed(n).empty(); }))
    return {};
  if (all("data/server-cache-priv/")) return "data/server-cache-priv/";
  if (all("server-cache-priv/")) return "server-cache-priv/";

  std::string root;  // the one top folder, "/" included
  for (std::string_view n : names) {
    n = trimmed(n);
    if (n.empty()) continue;
    const auto slash = std::find_if(n.begin(), n.end(), isSlash) - n.begin();
    if (static_cast<std::size_t>(slash) == n.size()) return {};
    const std::string_view seg = n.substr(0, static_cast<std::size_t>(slash));
    if (seg == "." || seg.find("..") != std::string_view::npos) return {};
    if (root.empty()) {
      root = std::string(seg) + "/";
    } else if (!text::equalFold(std::string_view(root).substr(0, root.size() - 1), seg)) {
      return {};
    }
  }
  const std::string_view rootName = std::string_view(root).substr(0, root.size() - 1);
  bool anyRest = false;
  for (std::string_view n : names) {
    n = trimmed(n);
    if (n.empty()) continue;
    // The top folder's own entry, spelt as the first name spells it.
    if (n.size() == root.size() && n.substr(0, rootName.size()) == rootName && isSlash(n.back()))
      continue;
    anyRest = true;
    if (!startsWithPath(n.substr(root.size()), "server-cache-priv/")) return root;
  }
  return anyRest ? root + "server-cache-priv/" : root;
}

CacheKinds cacheKinds(const std::vector<std::string_view>& names) {
  CacheKinds k;
  for (std::string_view n : names) {
    n = trimmed(n);
    if (startsWithPath(n, "server-cache-priv/") || startsWithPath(n, "data/server-cache-priv/"))
      k.priv = true;
    if (startsWithPath(n, "cache/") || startsWithPath(n, "data/cache/")) k.plain = true;
  }
  return k;
}

std::string unsafePathMessage(std::string_view stored) {
  return "jalur file tidak aman di dalam zip: " + std::string(stored);
}

bool isWithin(const fs::path& root, const fs::path& path) {
  // Whole components, whichever separator the system writes: a text test
  // would need to know it, and would trip over a root that ends in one.
  return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

EntryPlacer::EntryPlacer(fs::path root, std::string prefix)
    : root_(std::move(root)), prefix_(std::move(prefix)) {}

Result<std::optional<fs::path>> EntryPlacer::place(std::string_view stored, bool dir) const {
  if (unsafeName(stored)) return fail(unsafePathMessage(stored));
  std::string rel(stored);
  std::replace(rel.begin(), rel.end(), '\\', '/');
  if (rel.rfind("./", 0) == 0) rel.erase(0, 2);
  // The folders that make up the prefix itself ("pack/" of
  // "pack/server-cache-priv/") hold nothing of their own.
  if (dir && !prefix_.empty() && startsWithPath(prefix_, rel)) return std::optional<fs::path>();
  if (!prefix_.empty() && startsWithPath(rel, prefix_)) rel.erase(0, prefix_.size());
  rel.erase(0, rel.find_first_not_of('/'));
  if (rel.find_first_not_of('/') == std::string::npos) return std::optional<fs::path>();
  fs::path dest = (root_ / rel).lexically_normal();
  if (!dest.has_filename()) dest = dest.parent_path();  // a folder entry's trailing "/"
  if (!isWithin(root_, dest)) return fail(unsafePathMessage(stored));
  if (!dir && dest == root_) return fail(unsafePathMessage(stored));
  return std::optional<fs::path>(dest);
}

}  // namespace dalvo::cache
