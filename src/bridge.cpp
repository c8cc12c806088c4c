#include "bridge.h"

#include "app.h"

namespace dalvo {

Bridge::Answer Bridge::call(const std::string& name, const json::Json& args) const {
  auto it = ops_.find(name);
  if (it == ops_.end()) return {Outcome::kNotFound, "unknown operation " + name};
  // An operation runs on a worker thread: an unexpected failure there fails
  // the page's call with its text rather than ending the launcher.
  try {
    return it->second(args);
  } catch (const std::exception& e) {
    return {Outcome::kFailed, std::string(e.what())};
  }
}

std::vector<std::string> Bridge::names() const {
  std::vector<std::string> out;
  for (const auto& [name, op] : ops_) out.push_back(name);
  return out;
}

void registerOperations(Bridge& b, App& app) {
  b.add("GetConfig", app, &App::GetConfig);
  b.add("SaveUIPrefs", app, &App::SaveUIPrefs);
  b.add("Minimise", app, &App::Minimise);
  b.add("Quit", app, &App::Quit);
  b.add("SetHeight", app, &App::SetHeight);
  b.add("OpenURL", app, &App::OpenURL);
  b.add("OpenFolder", app, &App::OpenFolder);
  b.add("CheckStatus", app, &App::CheckStatus);
  b.add("GetStatus", app, &App::GetStatus);
  b.add("LocateFiveM", app, &App::LocateFiveM);
  b.add("PickFiveM", app, &App::PickFiveM);
  b.add("GetProcessStatus", app, &App::GetProcessStatus);
  b.add("KillFiveM", app, &App::KillFiveM);
  b.add("LaunchCompanion", app, &App::LaunchCompanion);
  b.add("GetBackupStatus", app, &App::GetBackupStatus);
  b.add("RestoreBackup", app, &App::RestoreBackup);
  b.add("GetGraphicsInfo", app, &App::GetGraphicsInfo);
  b.add("ApplyGraphicsPreset", app, &App::ApplyGraphicsPreset);
  b.add("ApplyGraphicsTweaks", app, &App::ApplyGraphicsTweaks);
}

}  // namespace dalvo
