#include "launcher.h"

namespace dalvo {

Launcher::Launcher(AppOptions opts)
    : app_(std::move(opts)), desktop_(app_), fivem_(app_), gates_(app_, fivem_) {}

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

  // Gates, Connect, the network test and the dashboard's server figures (gates/gates.h).
  b.add("Connect", gates_, &Gates::Connect);
  b.add("TestGate", gates_, &Gates::TestGate);
  b.add("GetPlayers", gates_, &Gates::GetPlayers);
  b.add("GetMetrics", gates_, &Gates::GetMetrics);
  b.add("GetDiscords", gates_, &Gates::GetDiscords);
  b.add("GetReleaseNotes", gates_, &Gates::GetReleaseNotes);
}

}  // namespace dalvo
