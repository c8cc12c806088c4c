#include "core/datadir_cleanup.h"

#include <filesystem>

#include "base/textutil.h"
#include "core/app.h"
#include "core/paths.h"

namespace dalvo {
namespace fs = std::filesystem;

void cleanupDataDir(App& app) {
  if (app.restarting()) return;  // the new instance reuses the profile
  app.config().close();
  removeDirOnExit(dataDir({"webview"}), app.clock());
}

void removeDirOnExit(const std::string& folder, Clock& clock, const DirRemoval& removal) {
  fs::path p = fs::path(folder).lexically_normal();
  while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();  // "a/b/" -> "a/b"
  if (!p.is_absolute() || !text::equalFold(p.filename().string(), "webview") ||
      !text::equalFold(p.parent_path().filename().string(), "VodedErarerez"))
    return;
  std::error_code ec;
  if (!fs::exists(p, ec)) return;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (removal.removeTree)
      removal.removeTree(p.string());
    else
      fs::remove_all(p, ec);
    if (!fs::exists(p, ec)) return;
    clock.sleepFor(std::chrono::milliseconds(120), {});
  }
  removal.handOver(p.string());
}

}  // namespace dalvo
