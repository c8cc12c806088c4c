// The FiveM installation the demo's launcher finds: FiveM.app in the local
// application-data folder with CitizenFX.ini, data (caches, the in-game UI's
// local storage with a player-name override), logs and mods; the roaming
// CitizenFX folder with fivem.cfg and gta5_settings.xml.
#pragma once

#include "base/result.h"
#include "demo/folder.h"

namespace dalvo::demo {

// The player name the tree's local storage overrides FiveM's with.
inline constexpr const char* kDemoNickOverride = "Pemain Demo";

Status writeFiveMTree(const DemoFolder& folder);

}  // namespace dalvo::demo
