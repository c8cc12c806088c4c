#include "entry.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

#include "core/crash_report.h"
#include "core/datadir_cleanup.h"
#include "core/quit_deadline.h"
#include "core/singleinstance.h"
#include "launcher.h"
#include "platform/platform.h"
#include "shell/edge_window.h"
#include "shell/shell.h"

namespace dalvo {
namespace {

// How long a closed window waits for calls still running; the profile
// folder's clean-up (up to 0.6 s) follows within the two seconds a Quit may take.
constexpr std::chrono::milliseconds kQuitGrace{1200};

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
// running shell is asked to quit. A request that arrives before a shell runs
// (while a restart waits for the old instance, while the window module
// loads) is remembered: the launcher then ends without serving.
std::mutex g_quitMu;
std::condition_variable g_quitCv;
bool g_terminationRequested = false;
Shell* g_quitTarget = nullptr;

bool terminationRequested() {
  std::lock_guard lock(g_quitMu);
  return g_terminationRequested;
}

void routeTerminationSignals() {
  platform::onTerminationRequest([] {
    std::lock_guard lock(g_quitMu);
    g_terminationRequested = true;
    g_quitCv.notify_all();
    if (g_quitTarget) g_quitTarget->requestQuit();
  });
}

// The clock for the waits before a shell runs: a termination request cuts a
// sleep short and moves the time a day ahead, past the deadline of any such
// wait that began before it, so the wait gives up at once.
class EndOnTermination final : public Clock {
 public:
  std::chrono::system_clock::time_point wallNow() override { return systemClock().wallNow(); }
  std::chrono::steady_clock::time_point steadyNow() override {
    const auto now = systemClock().steadyNow();
    return terminationRequested() ? now + std::chrono::hours(24) : now;
  }
  bool sleepFor(std::chrono::milliseconds d, std::stop_token st) override {
    // Before the lock: a callback that runs at once takes the lock itself.
    std::stop_callback wake(st, [] {
      std::lock_guard l(g_quitMu);
      g_quitCv.notify_all();
    });
    std::unique_lock lock(g_quitMu);
    g_quitCv.wait_for(lock, d, [&] { return g_terminationRequested || st.stop_requested(); });
    return !g_terminationRequested && !st.stop_requested();
  }
};

// Makes shell the target of termination requests for its lifetime. A shell
// whose request came before it was installed is not run at all.
class QuitOnSignal {
 public:
  explicit QuitOnSignal(Shell& shell) {
    std::lock_guard lock(g_quitMu);
    g_quitTarget = &shell;
    alreadyRequested_ = g_terminationRequested;
  }
  ~QuitOnSignal() {
    std::lock_guard lock(g_quitMu);
    g_quitTarget = nullptr;
  }
  bool alreadyRequested() const { return alreadyRequested_; }

 private:
  bool alreadyRequested_ = false;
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
#ifdef _WIN32
  // No web view to embed on Windows: Edge's app window shows the browser
  // shell's page (or, without Edge, the default browser does).
  if (!wantsBrowser(argc, argv)) return makeEdgeWindowShell();
#else
  if (!wantsBrowser(argc, argv)) {
    auto window = loadWindowShell();
    if (window) return std::move(*window);
    std::cerr << "Error: " << window.error() << std::endl;
  }
#endif
  return makeBrowserShell(std::cout);
}

int runGuarded(int argc, char** argv, const EntryHooks& hooks) {
  if (terminationRequested()) return 0;
  EndOnTermination clock;
  InstanceGrant grant = acquireSingleInstance(clock);
  ScopeExit release([&] { grant.release(); });
  if (!grant.mayRun || terminationRequested()) return 0;

  // The shell outlives the application's background tasks, which emit into it.
  std::unique_ptr<Shell> shell = chooseShell(argc, argv);
  if (terminationRequested()) return 0;
  Launcher launcher({.arguments = {argv + 1, argv + argc}});
  App& app = launcher.app();
  // From the moment the window closes, the process ends within two seconds
  // (with the web view's profile folder cleaned up) even if some call is
  // still running; the normal ending below claims the end when it gets there.
  QuitDeadline deadline(
      systemClock(), kQuitGrace, [&] { cleanupDataDir(app); },
      [] {
        std::fflush(nullptr);
        std::_Exit(0);
      });
  std::stop_callback armOnQuit(app.stopToken(), [&] { deadline.arm(); });
  // Runs before the release above, also when a failure unwinds through here.
  ScopeExit cleanup([&] {
    // Past the deadline the process is ending without us: leave it to that.
    if (!deadline.claim()) std::this_thread::sleep_for(std::chrono::hours(1));
    app.endContext();
    cleanupDataDir(app);
  });
  Bridge bridge;
  launcher.registerOperations(bridge);
  if (hooks.afterNewApp) hooks.afterNewApp(app);

  Status st;
  {
    QuitOnSignal quitOnSignal(*shell);
    if (quitOnSignal.alreadyRequested()) return 0;
    st = shell->run(app, bridge);
  }
  if (!st.ok()) {
    std::cerr << "Error: " << st.error() << std::endl;
    // A display that is named but cannot be opened is no display: serve the
    // page on loopback instead. Shells fail only before they start the app.
    if (!wantsBrowser(argc, argv)) {
      shell = makeBrowserShell(std::cout);
      QuitOnSignal quitOnSignal(*shell);
      if (quitOnSignal.alreadyRequested()) return 0;
      if (Status again = shell->run(app, bridge); !again.ok())
        std::cerr << "Error: " << again.error() << std::endl;
    }
  }
  return 0;
}

}  // namespace

int runLauncher(int argc, char** argv, const EntryHooks& hooks) {
  routeTerminationSignals();
  platform::onFatalFault(
      [dialog = hooks.showPanicDialog](const std::string& failure, const std::string& stack) {
        recoverPanic(failure, stack, dialog);
      });
  try {
    return runGuarded(argc, argv, hooks);
  } catch (const std::exception& e) {
    // The stack where it was thrown: by now the failing frames are unwound.
    return recoverPanic(e.what(), stackOfThrow(dynamic_cast<const void*>(&e)),
                        hooks.showPanicDialog);
  } catch (...) {
    return recoverPanic("unknown failure", stackOfThrow(nullptr), hooks.showPanicDialog);
  }
}

}  // namespace dalvo
