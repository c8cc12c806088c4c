// Starting the cache installer program the CDN page offers.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"

namespace dalvo::cache {

// Starts the installer at path with the download folder (where its data file
// lies) as its working folder; fails when nothing could start it. It does
// not wait for the installer to finish. Replaceable in tests; set once at
// start to the platform's default "open".
extern std::function<Status(const std::string& path, const std::string& folder)> startInstaller;

}  // namespace dalvo::cache
