#include "cache/installer.h"

#include "platform/platform.h"

namespace dalvo::cache {

std::function<Status(const std::string&, const std::string&)> startInstaller =
    [](const std::string& path, const std::string&) {
      // The desktop's handler for a Windows program (Wine's loader where one
      // is installed) starts it beside its data file.
      return platform::openWithDefault(path);
    };

}  // namespace dalvo::cache
