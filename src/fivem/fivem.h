// The FiveM capability: the page's operations on FiveM's folder, its
// processes and companion programs, its client settings, the one-time backups
// and the game's graphics settings. Other capabilities reach FiveM's folder
// through LocateFiveM.
//
// Thread-safe: operations run on the bridge's worker threads at once; the
// configuration store and the file commits carry their own locks.
#pragma once

#include <string>
#include <utility>

#include "base/result.h"
#include "core/records.h"
#include "fivem/backup.h"
#include "fivem/graphics.h"
#include "fivem/processes.h"

namespace dalvo {

class App;

class FiveM {
 public:
  // REQUIRES: app outlives this object.
  explicit FiveM(App& app, ProcessPort processes = {})
      : app_(app), processes_(std::move(processes)) {}
  FiveM(const FiveM&) = delete;
  FiveM& operator=(const FiveM&) = delete;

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

  // The running test every capability asks before it changes FiveM's files:
  // true when the FiveM client runs.
  bool running() const { return processes_.fivemRunning(); }
  // Hands a link (fivem://, steam://, discord://) to its handler.
  Status launchURI(const std::string& uri) const { return processes_.launchURI(uri); }

 private:
  App& app_;
  const ProcessPort processes_;
};

}  // namespace dalvo
