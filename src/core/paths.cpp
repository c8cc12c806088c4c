#include "core/paths.h"

#include <filesystem>

#include "platform/platform.h"

namespace dalvo {

std::string dataDir(std::initializer_list<std::string_view> sub) {
  std::string base = platform::userConfigDir();
  // Never the shared temporary folder itself: another user could make the
  // folder first and plant a config.json in it.
  if (base.empty()) base = platform::privateRuntimeDir();
  if (base.empty()) return {};
  std::filesystem::path p = std::filesystem::path(base) / "VodedErarerez";
  for (std::string_view s : sub) p /= s;
  return p.string();
}

}  // namespace dalvo
