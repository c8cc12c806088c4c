// Starting the cache installer program the CDN page offers.
#pragma once

#include <string>

#include "base/result.h"

namespace dalvo::cache {

// Starts the installer at path with the download folder (where its data file
// lies) as its working folder, and hears the verdict of what starts it; fails
// when nothing could start it. It does not wait for the installer to finish.
Status startInstaller(const std::string& path, const std::string& folder);

}  // namespace dalvo::cache
