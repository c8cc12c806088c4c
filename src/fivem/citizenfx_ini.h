// FiveM's client settings file CitizenFX.ini in the FiveM folder: enforcing
// the community's required settings in its [Game] section, and reading the
// client's update channel.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "core/config.h"

namespace dalvo {

// The path of CitizenFX.ini in the FiveM folder, spelt as the folder listing
// spells it (the name is compared ignoring case); the plain name when none is
// listed or the folder cannot be listed.
std::string fiveMIniPath(const std::string& folder);

// Makes every setting present with its value in the [Game] section (keys
// matched ignoring case, values compared exactly, settings in list order).
// Returns whether the file changed; writes nothing when it did not. A change
// keeps the file's line endings, backs the old file up once and replaces it
// by rename. A missing file is created.
Result<bool> applyFiveMSettings(const std::string& folder, const std::vector<Setting>& settings);

// The UpdateChannel of the [Game] section: "beta", "canary", or "production"
// for anything else, a missing key or an unreadable file.
std::string readFiveMChannel(const std::string& folder);

}  // namespace dalvo
