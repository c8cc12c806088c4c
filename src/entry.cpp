#include "entry.h"

#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

#include "core/crash_report.h"
#include "core/datadir_cleanup.h"
#include "core/singleinstance.h"
#include "launcher.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace dalvo {
namespace {

template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

// SIGTERM and SIGINT end the launcher through the normal shutdown path: the
// running shell is asked to quit.
std::mutex g_quitMu;
Shell* g_quitTarget = nullptr;

void routeTerminationSignals() {
  platform::onTerminationRequest([] {
    std::lock_guard lock(g_quitMu);
    if (g_quitTarget) g_quitTarget->requestQuit();
  });
}

class QuitOnSignal {
 public:
  explicit QuitOnSignal(Shell& shell) {
    std::lock_guard lock(g_quitMu);
    g_quitTarget = &shell;
  }
  ~QuitOnSignal() {
    std::lock_guard lock(g_quitMu);
    g_quitTarget = nullptr;
  }
};

bool wantsBrowser(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--browser") == 0) return true;
  }
  return !platform::hasDisplay();
}

// The window when a display is available, else (or when asked, or when the
// window cannot be loaded) the loopback browser shell.
std::unique_ptr<Shell> chooseShell(int argc, char** argv) {
  if (!wantsBrowser(argc, argv)) {
    auto window = loadWindowShell();
    if (window) return std::move(*window);
    std::cerr << "Error: " << window.error() << std::endl;
  }
  return makeBrowserShell(std::cout);
}

int runGuarded(int argc, char** argv, const EntryHooks& hooks) {
  InstanceGrant grant = acquireSingleInstance(systemClock());
  if (!grant.mayRun) return 0;
  ScopeExit release([&] { grant.release(); });

  // The shell outlives the application's background tasks, which emit into it.
  std::unique_ptr<Shell> shell = chooseShell(argc, argv);
  Launcher launcher;
  App& app = launcher.app();
  // Runs before the release above, also when a failure unwinds through here.
  ScopeExit cleanup([&] {
    app.endContext();
    cleanupDataDir(app);
  });
  Bridge bridge;
  launcher.registerOperations(bridge);
  if (hooks.afterNewApp) hooks.afterNewApp(app);

  Status st;
  {
    QuitOnSignal quitOnSignal(*shell);
    st = shell->run(app, bridge);
  }
  if (!st.ok()) {
    std::cerr << "Error: " << st.error() << std::endl;
    // A display that is named but cannot be opened is no display: serve the
    // page on loopback instead. Shells fail only before they start the app.
    if (!wantsBrowser(argc, argv)) {
      shell = makeBrowserShell(std::cout);
      QuitOnSignal quitOnSignal(*shell);
      if (Status again = shell->run(app, bridge); !again.ok())
        std::cerr << "Error: " << again.error() << std::endl;
    }
  }
  return 0;
}

}  // namespace

int runLauncher(int argc, char** argv, const EntryHooks& hooks) {
  routeTerminationSignals();
  try {
    return runGuarded(argc, argv, hooks);
  } catch (const std::exception& e) {
    // The stack where it was thrown: by now the failing frames are unwound.
    return recoverPanic(e.what(), stackOfThrow(dynamic_cast<const void*>(&e)));
  } catch (...) {
    return recoverPanic("unknown failure", stackOfThrow(nullptr));
  }
}

}  // namespace dalvo
