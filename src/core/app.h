// The application's spine: its lifecycle, the events to the page, the
// configuration store, the remote status and the access lock every locked
// operation asks first. The capabilities own their operations and reach the
// spine through this object. Operations run on the shell's worker threads,
// concurrently with each other and with the background tasks; every piece of
// shared state has its own lock.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "core/config.h"
#include "core/host.h"
#include "core/records.h"
#include "core/status.h"

namespace dalvo {

struct AppOptions {
  std::string configPath;  // empty: dataDir("config.json")
  Clock* clock = nullptr;  // null: the system clock
  // The command line's arguments after the program (--browser ...): a
  // restart into a new build starts it the same way.
  std::vector<std::string> arguments;
};

class App {
 public:
  explicit App(AppOptions opts = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Called by the shell once the page's host exists; starts background tasks
  // and returns at once.
  void startup(Host& host);
  // Called by the shell when the window closes.
  void shutdown();
  // The shell's context has ended: stops and joins the background tasks and
  // drops later events. Idempotent.
  void endContext();

  // Emits an event to the page; dropped before startup and after endContext.
  void emit(const std::string& event, const nlohmann::ordered_json& payload);

  // Runs f with the page's host under the host lock; does nothing before
  // startup or after endContext. f must not call back into emit or withHost.
  void withHost(const std::function<void(Host&)>& f);

  // ---- Launcher status ----
  LauncherStatus CheckStatus();
  LauncherStatus GetStatus();
  bool allowed();
  std::string lockedMsg();
  void setStatus(const LauncherStatus& verdict);

  // The lock check every locked operation starts with: the answer to give
  // when the launcher is locked, or nothing when it may go on.
  template <class R>
  std::optional<R> refuseWhenLocked() {
    if (allowed()) return std::nullopt;
    return lockedAnswer<R>(lockedMsg());
  }

  // Set by the wiring to the cache download's hold: called with true when a
  // blocking verdict is published (a running download pauses) and with false
  // for a verdict that lets the launcher in (a download a verdict paused
  // resumes). It runs under the status publication lock: it must return
  // promptly and must not call back into the status code (CheckStatus,
  // setStatus, allowed, lockedMsg). Not called once shutdown has begun.
  void setDownloadHoldHook(std::function<void(bool hold)> hook);

  // Background tasks of the capabilities, added by the wiring before
  // startup. startup starts each on its own thread (those marked
  // beforeStatusLoop ahead of the status loop, the others after it, each
  // group in the order added); the stop token ends when the shell's context
  // ends, and endContext joins them.
  void addBackgroundTask(std::function<void(std::stop_token)> task, bool beforeStatusLoop = false);
  // Work the capabilities need done when the window closes (Discord
  // presence's stop, the download's close), before the configuration store
  // closes; in order added.
  void addShutdownStep(std::function<void()> step);

  // Ends when the window closes: long operations the page started stop
  // early with it, so that the shell's workers can be joined.
  std::stop_token stopToken() const { return stop_.get_token(); }

  ConfigStore& config() { return cfg_; }
  Clock& clock() { return clock_; }
  const std::vector<std::string>& arguments() const { return arguments_; }
  Dialogs* dialogs();  // null before startup

  // Self-update flags, read by the exit clean-up.
  bool restarting();
  void setRestarting(bool value);

 private:
  void statusLoop(std::stop_token stop);

  Clock& clock_;
  const std::vector<std::string> arguments_;
  ConfigStore cfg_;

  std::mutex hostMu_;
  Host* host_ = nullptr;

  std::mutex statusMu_;
  LauncherStatus status_;
  // Orders whole publications (store, hold, emit) of concurrent checks, so
  // the last verdict emitted is the one stored.
  std::mutex publishMu_;

  std::mutex updMu_;
  bool updating_ = false;
  bool restarting_ = false;

  std::function<void(bool)> downloadHoldHook_;  // under publishMu_
  bool shuttingDown_ = false;                   // under publishMu_

  std::vector<std::pair<std::function<void(std::stop_token)>, bool>> backgroundTasks_;
  std::vector<std::function<void()>> shutdownSteps_;

  std::stop_source stop_;
  std::vector<std::jthread> tasks_;
};

}  // namespace dalvo
