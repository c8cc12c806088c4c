#include "fivem/fivem_folder.h"

#include <filesystem>

#include "base/textutil.h"

namespace dalvo {
namespace fs = std::filesystem;
namespace {

// Follows symbolic links, as the folder dialogs and FiveM itself do.
bool isDir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The last element of a path, ignoring trailing separators (either slash on
// Windows).
std::string baseName(const std::string& path) {
  fs::path p(path);
  while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p.filename().string();
}

}  // namespace

std::string existingDir(const std::string& path) {
  fs::path p(path);
  for (;;) {
    if (!p.empty() && isDir(p)) return p.string();
    fs::path parent = p.parent_path();
    if (parent == p) return {};
    p = parent;
  }
}

bool isFiveMData(const std::string& folder) {
  return !folder.empty() && isDir(fs::path(folder) / "data");
}

std::string normaliseFiveMDir(const std::string& folder) {
  if (isFiveMData(folder) && text::equalFold(baseName(folder), "FiveM.app")) return folder;
  const std::string child = (fs::path(folder) / "FiveM.app").string();
  if (isFiveMData(child)) return child;
  if (isFiveMData(folder)) return folder;
  return {};
}

}  // namespace dalvo
