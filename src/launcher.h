// The wiring: builds the application's spine and every capability, hands
// each the hooks it needs of the others, and names every operation the page
// may call. The only place that knows them all: to find the code of an
// operation, look its name up in registerOperations (launcher.cpp).
#pragma once

#include "cache/cache.h"
#include "community/identifiers.h"
#include "community/presence.h"
#include "core/app.h"
#include "core/bridge.h"
#include "core/desktop.h"
#include "diag/diagnostics.h"
#include "fivem/fivem.h"
#include "gates/gates.h"
#include "mods/mods.h"
#include "player/booster.h"
#include "player/player.h"
#include "update/updater.h"

namespace dalvo {

// The server's resource names from its statistics page (gates/), for the
// player's server bindings.
Result<std::vector<std::string>> serverResourceNames(const std::string& metricsId);

// What each capability does in the world outside, as small sets of
// functions. The defaults do the real thing; tests pass their own.
struct LauncherPorts {
  // FiveM's processes and links; every capability asks FiveM whether it runs.
  ProcessPort processes;
  // The server's resource list and the read-back of a nickname write.
  PlayerPort player{.resFetch = serverResourceNames};
  // The game processes' CPU priority.
  BoosterPort booster;
  // The cache installer's start.
  CachePort cache;
  // The diagnostics' reachability probe of one gate.
  GateProbe diagProbe = diagProbeGate;
  // The rule for download addresses: the self-update's, the release notes' links.
  TrustRule trustedURL = defaultTrustedURL;
};

class Launcher {
 public:
  explicit Launcher(AppOptions opts = {}, LauncherPorts ports = {});
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  App& app() { return app_; }

  // Adds every operation to bridge. REQUIRES: this outlives bridge's calls.
  void registerOperations(Bridge& bridge);

 private:
  // Declared (and so built) after everything each one uses.
  App app_;
  Desktop desktop_;
  FiveM fivem_;
  // Discord rich presence and player identifiers (community/).
  Presence presence_;
  Identifiers identifiers_;
  // Connect uses the presence text and the kept nickname: both come first.
  Player player_;
  Booster booster_;
  Gates gates_;
  Cache cache_;
  Mods mods_;
  Diagnostics diag_;
  Updater updater_;
};

}  // namespace dalvo
