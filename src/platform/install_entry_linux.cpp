// Installed versions on Linux belong to the package manager (dpkg records
// the package's version): the launcher keeps no entry of its own.
#include "platform/platform.h"

namespace dalvo::platform {

void recordInstalledVersion(const std::string&, const std::string&) {}

}  // namespace dalvo::platform
