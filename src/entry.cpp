#include "entry.h"

#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

#include "app.h"
#include "bridge.h"
#include "panic.h"
#include "platform/platform.h"
#include "shell/shell.h"
#include "singleinstance.h"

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

// SIGTERM and SIGINT end the launcher through the normal shutdown path: they
// are blocked in every thread and taken by one thread that asks the running
// shell to quit.
std::mutex g_quitMu;
Shell* g_quitTarget = nullptr;

void routeTerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  static std::once_flag once;
  std::call_once(once, [set] {
    std::thread([set] {
      for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        std::lock_guard lock(g_quitMu);
        if (g_quitTarget) g_quitTarget->requestQuit();
      }
    }).detach();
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

int runGuarded(int argc, char** argv, const EntryHooks& hooks) {
  InstanceGrant grant = acquireSingleInstance(systemClock());
  if (!grant.mayRun) return 0;
  ScopeExit release([&] { grant.release(); });

  App app;
  // Runs before the release above, also when a failure unwinds through here.
  ScopeExit cleanup([&] {
    app.endContext();
    cleanupDataDir(app);
  });
  Bridge bridge;
  registerOperations(bridge, app);
  if (hooks.afterNewApp) hooks.afterNewApp(app);

  std::unique_ptr<Shell> shell =
      wantsBrowser(argc, argv) ? makeBrowserShell(std::cout) : makeWindowShell();
  QuitOnSignal quitOnSignal(*shell);
  if (Status st = shell->run(app, bridge); !st.ok()) std::cerr << "Error: " << st.error() << std::endl;
  return 0;
}

}  // namespace

int runLauncher(int argc, char** argv, const EntryHooks& hooks) {
  routeTerminationSignals();
  try {
    return runGuarded(argc, argv, hooks);
  } catch (const std::exception& e) {
    return recoverPanic(e.what());
  } catch (...) {
    return recoverPanic("unknown failure");
  }
}

}  // namespace dalvo
