#include "launcher.h"

#include "gates/server_doc.h"

namespace dalvo {

Result<std::vector<std::string>> serverResourceNames(const std::string& metricsId) {
  auto doc = fetchServerDoc(metricsId);
  if (!doc) return fail(doc.error());
  return std::move(doc->resources);
}

Launcher::Launcher(AppOptions opts, LauncherPorts ports)
    : app_(std::move(opts)),
      desktop_(app_),
      fivem_(app_, std::move(ports.processes)),
      presence_(app_),
      player_(app_, fivem_, std::move(ports.player)),
      booster_(app_, fivem_, std::move(ports.booster)),
      gates_(app_, fivem_,
             {.setPresence = [this](const std::string& text) { presence_.setState(text); },
              .applyKeptNickname = [this] { return player_.applyKeptNickname(); },
              .trustedURL = ports.trustedURL}),
      cache_(app_, fivem_, std::move(ports.cache)),
      mods_(app_, fivem_),
      diag_(app_, fivem_, std::move(ports.diagProbe)),
      updater_(
          app_, [this] { desktop_.Quit(); }, {}, std::move(ports.trustedURL)) {
  // Background tasks: those marked true run before the status loop, the others
  // after it, each group in this order; all end with the shell's context.
  // Self-update leftovers go first (update/).
  app_.addBackgroundTask([this](std::stop_token stop) { updater_.cleanupUpdate(stop); }, true);
  // The Discord presence loop (community/); it stops when the window closes.
  app_.addBackgroundTask([this](std::stop_token stop) { presence_.run(stop); });
  app_.addShutdownStep([this] { presence_.stop(); });
  // The CPU booster's tick (player/).
  app_.addBackgroundTask([this](std::stop_token stop) { booster_.boostLoop(stop); });
  // A blocking verdict pauses a running cache download and a later open one
  // resumes it; the shutdown stops it for good.
  app_.setDownloadHoldHook([this](bool hold) {
    if (hold)
      cache_.downloader().holdForStatus();
    else
      cache_.downloader().releaseStatusHold();
  });
  app_.addShutdownStep([this] { cache_.downloader().close(); });
}

// The hook must not outlive the download it holds.
Launcher::~Launcher() { app_.setDownloadHoldHook(nullptr); }

void Launcher::registerOperations(Bridge& b) {
  // Window and preferences (core/desktop.h).
  b.add("GetConfig", desktop_, &Desktop::GetConfig);
  b.add("SaveUIPrefs", desktop_, &Desktop::SaveUIPrefs);
  b.add("Minimise", desktop_, &Desktop::Minimise);
  b.add("Quit", desktop_, &Desktop::Quit);
  b.add("SetHeight", desktop_, &Desktop::SetHeight);
  b.add("OpenURL", desktop_, &Desktop::OpenURL);
  b.add("OpenFolder", desktop_, &Desktop::OpenFolder);

  // Launcher status and the access lock (core/app.h).
  b.add("CheckStatus", app_, &App::CheckStatus);
  b.add("GetStatus", app_, &App::GetStatus);

  // FiveM's folder, processes, client settings, backups, graphics (fivem/fivem.h).
  b.add("LocateFiveM", fivem_, &FiveM::LocateFiveM);
  b.add("PickFiveM", fivem_, &FiveM::PickFiveM);
  b.add("GetProcessStatus", fivem_, &FiveM::GetProcessStatus);
  b.add("KillFiveM", fivem_, &FiveM::KillFiveM);
  b.add("LaunchCompanion", fivem_, &FiveM::LaunchCompanion);
  b.add("GetBackupStatus", fivem_, &FiveM::GetBackupStatus);
  b.add("RestoreBackup", fivem_, &FiveM::RestoreBackup);
  b.add("GetGraphicsInfo", fivem_, &FiveM::GetGraphicsInfo);
  b.add("ApplyGraphicsPreset", fivem_, &FiveM::ApplyGraphicsPreset);
  b.add("ApplyGraphicsTweaks", fivem_, &FiveM::ApplyGraphicsTweaks);

  // Mods in FiveM's mods folder (mods/mods.h).
  b.add("GetMods", mods_, &Mods::GetMods);
  b.add("ToggleMod", mods_, &Mods::ToggleMod);
  b.add("AddModFile", mods_, &Mods::AddModFile);
  b.add("RemoveMod", mods_, &Mods::RemoveMod);

  // The diagnostic report (diag/diagnostics.h).
  b.add("RunDiagnostics", diag_, &Diagnostics::RunDiagnostics);

  // Key bindings, their bundle file, the nickname; CPU booster and GPU
  // preference (player/).
  b.add("GetKeybinds", player_, &Player::GetKeybinds);
  b.add("SaveKeybinds", player_, &Player::SaveKeybinds);
  b.add("GetDalvoKeybinds", player_, &Player::GetDalvoKeybinds);
  b.add("SaveDalvoKeybinds", player_, &Player::SaveDalvoKeybinds);
  b.add("ExportKeybinds", player_, &Player::ExportKeybinds);
  b.add("ImportKeybinds", player_, &Player::ImportKeybinds);
  b.add("GetNickname", player_, &Player::GetNickname);
  b.add("SetNickname", player_, &Player::SetNickname);
  b.add("KeepNickname", player_, &Player::KeepNickname);
  b.add("RemoveKeptNickname", player_, &Player::RemoveKeptNickname);
  b.add("GetBoostStatus", booster_, &Booster::GetBoostStatus);
  b.add("SetBoostEnabled", booster_, &Booster::SetBoostEnabled);
  b.add("BoostFiveMNow", booster_, &Booster::BoostFiveMNow);
  b.add("SetHighPerformanceGPU", booster_, &Booster::SetHighPerformanceGPU);

  // Self-update (update/updater.h).
  b.add("StartUpdate", updater_, &Updater::StartUpdate);
  // Server cache: probe, download, extraction, cleaning (cache/cache.h).
  b.add("GetCacheInfo", cache_, &Cache::GetCacheInfo);
  b.add("GetDownloadState", cache_, &Cache::GetDownloadState);
  b.add("PickDownloadDir", cache_, &Cache::PickDownloadDir);
  b.add("StartDownload", cache_, &Cache::StartDownload);
  b.add("PauseDownload", cache_, &Cache::PauseDownload);
  b.add("ExtractCache", cache_, &Cache::ExtractCache);
  b.add("ExtractZipCache", cache_, &Cache::ExtractZipCache);
  b.add("DeleteCacheZip", cache_, &Cache::DeleteCacheZip);
  b.add("GetClearCacheInfo", cache_, &Cache::GetClearCacheInfo);
  b.add("ClearFiveMCache", cache_, &Cache::ClearFiveMCache);
  // Discord rich presence and player identifiers (community/).
  b.add("GetRPCStatus", presence_, &Presence::GetRPCStatus);
  b.add("GetPlayerIdentifiers", identifiers_, &Identifiers::GetPlayerIdentifiers);
  // Gates, Connect, the network test and the dashboard's server figures (gates/gates.h).
  b.add("Connect", gates_, &Gates::Connect);
  b.add("TestGate", gates_, &Gates::TestGate);
  b.add("GetPlayers", gates_, &Gates::GetPlayers);
  b.add("GetMetrics", gates_, &Gates::GetMetrics);
  b.add("GetDiscords", gates_, &Gates::GetDiscords);
  b.add("GetReleaseNotes", gates_, &Gates::GetReleaseNotes);
}

}  // namespace dalvo
