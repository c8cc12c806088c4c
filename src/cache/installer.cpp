#include "cache/installer.h"

#include "platform/platform.h"

namespace dalvo::cache {

Status startInstaller(const std::string& path, const std::string& folder) {
  // The desktop's handler for a Windows program (Windows itself, or Wine's
  // loader on Linux where one is installed) starts it in the folder of its data file; its verdict is
  // awaited, so a program nothing can open is reported as such.
  return platform::openAndHear(path, folder);
}

}  // namespace dalvo::cache
