// The Steam client's traces the launcher reads for the player's identifiers:
// ~/.steam/registry.vdf (the signed-in account) and Steam's loginusers.vdf
// (the persona), in the demo's home.
#pragma once

#include "base/result.h"
#include "demo/folder.h"

namespace dalvo::demo {

// The signed-in account: 32-bit account id and its 64-bit Steam id.
inline constexpr unsigned kDemoSteamAccount = 87654321;
inline constexpr const char* kDemoSteamId = "76561198047920049";

Status writeSteamFiles(const DemoFolder& folder);

}  // namespace dalvo::demo
