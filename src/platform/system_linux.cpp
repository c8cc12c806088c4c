#include <pwd.h>
#include <unistd.h>

#include "platform/platform.h"

namespace dalvo::platform {

std::string homeFolder() {
  std::string home = env("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

bool runsLinuxBuilds() { return true; }

bool replacesRunningPrograms() { return true; }

}  // namespace dalvo::platform
