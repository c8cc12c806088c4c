#include "cache/clean.h"

#include <filesystem>
#include <set>

#include "base/textutil.h"
#include "cache/dir_size.h"

namespace dalvo::cache {
namespace {

namespace fs = std::filesystem;

std::string folderOf(const std::string& fivemDir, const CacheTargetSpec& s) {
  return (fs::path(fivemDir) / "data" / s.folder).string();
}

bool isFolder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

}  // namespace

const std::vector<CacheTargetSpec>& cacheTargetSpecs() {
  static const std::vector<CacheTargetSpec> specs = {
      {"cache", "Cache Utama", "Shader & file sementara (aman, fix crash)", "cache", true},
      {"server-cache", "Server Cache", "Cache asset server publik", "server-cache", true},
      {"server-cache-priv", "Server Cache Priv", "Asset stream & map server RP",
       "server-cache-priv", true},
      {"nui-storage", "NUI Storage", "Cache browser UI (mereset Player Name FiveM)", "nui-storage",
       false},
  };
  return specs;
}

std::vector<CacheTarget> inspectTargets(const std::string& fivemDir) {
  std::vector<CacheTarget> rows;
  for (const auto& s : cacheTargetSpecs()) {
    CacheTarget t;
    t.id = s.id;
    t.name = s.name;
    t.desc = s.desc;
    t.path = folderOf(fivemDir, s);
    t.exists = isFolder(t.path);
    t.size = t.exists ? dirSize(t.path) : 0;
    t.isDefault = s.ticked;
    rows.push_back(std::move(t));
  }
  return rows;
}

ClearCacheResult clearTargets(const std::string& fivemDir, const std::vector<std::string>& ids) {
  std::set<std::string> wanted;
  for (const auto& id : ids) wanted.insert(std::string(text::trim(id)));
  ClearCacheResult r;
  std::vector<std::string> removed, errors;
  for (const auto& s : cacheTargetSpecs()) {
    if (!wanted.count(s.id)) continue;
    const std::string path = folderOf(fivemDir, s);
    // A link in FiveM's place is not FiveM's folder: never delete through it.
    if (!isFolder(path)) continue;
    const std::int64_t size = dirSize(path);
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) {
      errors.push_back(std::string(s.name) + ": " + ec.message());
      continue;
    }
    removed.push_back(s.name);
    r.freed += size;
  }
  if (!removed.empty()) r.removed = removed;
  if (!errors.empty()) {
    std::string joined;
    for (const auto& e : errors) joined += (joined.empty() ? "" : "; ") + e;
    r.ok = false;
    r.msg = "Sebagian gagal dihapus: " + joined;
    return r;
  }
  r.ok = true;
  if (removed.empty()) {
    r.msg = "Folder cache yang dipilih sudah kosong.";
    return r;
  }
  std::string names;
  for (const auto& n : removed) names += (names.empty() ? "" : ", ") + n;
  r.msg = "Cache dibersihkan (" + names + ") — ruang bebas " +
          text::format("%.2f", static_cast<double>(r.freed) / (1024.0 * 1024.0)) + " MB.";
  return r;
}

}  // namespace dalvo::cache
