#include "platform/platform.h"

namespace dalvo::platform {

std::string homeFolder() { return env("USERPROFILE"); }

bool runsLinuxBuilds() { return false; }

bool replacesRunningPrograms() { return false; }

}  // namespace dalvo::platform
