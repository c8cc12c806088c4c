// The hosts of the page. A shell shows the embedded page, routes the page's
// calls to the bridge on worker threads and forwards the application's events.
#pragma once

#include <memory>
#include <ostream>

#include "base/result.h"

namespace dalvo {

class App;
class Bridge;

class Shell {
 public:
  virtual ~Shell() = default;
  // Runs until the application quits: calls app.startup(host) once the page
  // can be served, and app.shutdown() when the window closes. Fails when the
  // shell cannot start.
  virtual Status run(App& app, const Bridge& bridge) = 0;
  // Asks a running shell to close, as the window's close button would.
  // Callable from any thread, also from a signal-handling thread.
  virtual void requestQuit() = 0;
};

// The loopback browser shell; it prints its address line on out.
std::unique_ptr<Shell> makeBrowserShell(std::ostream& out);

// The GTK + WebKitGTK window, loaded from its module inside the executable.
// Fails when the module cannot be loaded.
Result<std::unique_ptr<Shell>> loadWindowShell();

}  // namespace dalvo
