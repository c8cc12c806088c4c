// Which build of the server cache is current: a direct archive whose version
// comes from its HTTP validators, or the CDN's download page listing a data
// build and an installer build. Stateless; every call asks the network again.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

#include "cache/records.h"

namespace dalvo::cache {

// True when the address names a .zip file (query and fragment ignored).
bool isZipURL(const std::string& address);

// "2025.03.05-0907" for an instant in seconds since the epoch (UTC).
std::string versionFromTime(long long unixSeconds);

// Probes address (taken as a direct archive or a CDN page) and fills ok,
// isZip, the versions, the addresses, size, updated and error. cdnBase (no
// trailing slash) forms the build addresses of the CDN page. At most four
// requests, each limited to 15 s and cut short by stop. Never fails as a call.
CacheInfo probeSource(const std::string& address, const std::string& cdnBase,
                      std::stop_token stop = {});

}  // namespace dalvo::cache
