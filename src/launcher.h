// The wiring: builds the application's spine and every capability, hands
// each the hooks it needs of the others, and names every operation the page
// may call. The only place that knows them all: to find the code of an
// operation, look its name up in registerOperations (launcher.cpp).
#pragma once

#include "core/app.h"
#include "core/bridge.h"
#include "core/desktop.h"
#include "fivem/fivem.h"
#include "gates/gates.h"

namespace dalvo {

class Launcher {
 public:
  explicit Launcher(AppOptions opts = {});
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  App& app() { return app_; }

  // Adds every operation to bridge. REQUIRES: this outlives bridge's calls.
  void registerOperations(Bridge& bridge);

 private:
  // Declared in the order of the layers: each may use the ones above it.
  App app_;
  Desktop desktop_;
  FiveM fivem_;
  Gates gates_;
};

}  // namespace dalvo
