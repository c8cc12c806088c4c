#include "core/paths.h"

#include <filesystem>

#include "platform/platform.h"

namespace dalvo {

std::string dataDir(std::initializer_list<std::string_view> sub) {
  std::string base = platform::userConfigDir();
  if (base.empty()) base = platform::tempDir();
  std::filesystem::path p = std::filesystem::path(base) / "VodedErarerez";
  for (std::string_view s : sub) p /= s;
  return p.string();
}

}  // namespace dalvo
