// The one application object: configuration, launcher status, lifecycle, and
// the operations the page calls. Operations run on the shell's worker threads,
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

#include "backup.h"
#include "clock.h"
#include "config.h"
#include "graphics.h"
#include "host.h"
#include "procs.h"
#include "records.h"
#include "status.h"

namespace dalvo {

struct AppOptions {
  std::string configPath;  // empty: dataDir("config.json")
  Clock* clock = nullptr;  // null: the system clock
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

  // ---- Window and preferences ----
  Config GetConfig();
  Config SaveUIPrefs(const std::string& theme, bool sidebarCollapsed, bool autoMin);
  void Minimise();
  void Quit();
  void SetHeight(int height);
  void OpenURL(const std::string& address);
  void OpenFolder(const std::string& path);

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

  // ---- FiveM folder, processes, client settings, backups and graphics ----
  // Locked operations answer with the lock message first, then refuse while
  // FiveM runs when they rewrite files, then check their own preconditions.
  std::string LocateFiveM();
  Result<std::string> PickFiveM();
  ProcessStatus GetProcessStatus();
  SettingsResult KillFiveM();
  SettingsResult LaunchCompanion(const std::string& app);
  BackupStatus GetBackupStatus();
  SettingsResult RestoreBackup(const std::string& kind);
  GraphicsInfo GetGraphicsInfo();
  SettingsResult ApplyGraphicsPreset(const std::string& preset);
  SettingsResult ApplyGraphicsTweaks(bool shadowsOff, bool vsyncOff, const std::string& channel);

  // Filled in by the cache downloader: pauses a running download.
  void setPauseDownloadHook(std::function<void()> hook);

  ConfigStore& config() { return cfg_; }
  Clock& clock() { return clock_; }
  Dialogs* dialogs();  // null before startup

  // Self-update flags, read by the exit clean-up.
  bool restarting();
  void setRestarting(bool value);

 private:
  void statusLoop(std::stop_token stop);
  void pauseDownload();

  Clock& clock_;
  ConfigStore cfg_;

  std::mutex hostMu_;
  Host* host_ = nullptr;

  std::mutex statusMu_;
  LauncherStatus status_;
  // Orders whole publications (store, pause, emit) of concurrent checks, so
  // the last verdict emitted is the one stored.
  std::mutex publishMu_;

  std::mutex updMu_;
  bool updating_ = false;
  bool restarting_ = false;

  std::mutex hookMu_;
  std::function<void()> pauseDownloadHook_;

  std::stop_source stop_;
  std::vector<std::jthread> tasks_;
};

}  // namespace dalvo
