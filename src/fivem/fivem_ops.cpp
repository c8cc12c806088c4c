// The page's operations on the FiveM folder and the companion processes.
#include <filesystem>

#include "base/textutil.h"
#include "core/app.h"
#include "fivem/fivem.h"
#include "fivem/fivem_folder.h"
#include "fivem/processes.h"
#include "platform/platform.h"

namespace dalvo {
namespace fs = std::filesystem;

namespace {

std::string localFiveMFolder() {
  const std::string local = platform::localAppData();
  return local.empty() ? std::string() : (fs::path(local) / "FiveM").string();
}

}  // namespace

// Any operation that needs the folder comes here, so it may store a newly
// detected folder as a side effect. A stored folder that no longer qualifies
// stays stored until another one is found.
std::string FiveM::LocateFiveM() {
  const std::string stored = app_.config().get().fivemDir;
  if (!stored.empty() && isFiveMData(stored)) return stored;
  const std::string local = localFiveMFolder();
  if (local.empty()) return {};
  const std::string found = normaliseFiveMDir(local);
  if (found.empty()) return {};
  app_.config().update([&](Config& c) { c.fivemDir = found; });
  return found;
}

Result<std::string> FiveM::PickFiveM() {
  if (auto r = app_.refuseWhenLocked<Result<std::string>>()) return *r;
  Dialogs* dlg = app_.dialogs();
  if (!dlg) return fail("Dialog tidak tersedia: jendela launcher belum siap.");
  DialogOptions opts;
  opts.title = "Pilih folder FiveM Application Data (FiveM.app)";
  opts.defaultDir = existingDir(localFiveMFolder());
  auto picked = dlg->pickFolder(opts);
  if (!picked) return picked;
  if (picked->empty()) return std::string();
  const std::string found = normaliseFiveMDir(*picked);
  if (found.empty()) return fail("folder tidak valid: tidak ada folder \"data\" di " + *picked);
  app_.config().update([&](Config& c) { c.fivemDir = found; });
  return found;
}

ProcessStatus FiveM::GetProcessStatus() { return inspectProcesses(processes_.snapshotNames()); }

SettingsResult FiveM::KillFiveM() {
  if (auto r = app_.refuseWhenLocked<SettingsResult>()) return *r;
  auto killed = processes_.terminateFiveM();
  if (!killed) return failResult("Gagal menutup FiveM: " + killed.error());
  if (*killed == 0) return okResult("FiveM tidak sedang berjalan.");
  return okResult("Berhasil menutup " + std::to_string(*killed) + " proses FiveM.");
}

SettingsResult FiveM::LaunchCompanion(const std::string& app) {
  if (auto r = app_.refuseWhenLocked<SettingsResult>()) return *r;
  const std::string name = text::toLower(text::trim(app));
  std::string uri, label;
  if (name == "steam") {
    uri = "steam://open/main";
    label = "Steam";
  } else if (name == "discord") {
    uri = "discord://";
    label = "Discord";
  } else {
    return failResult("Aplikasi tidak dikenal.");
  }
  if (Status s = launchURI(uri); !s)
    return failResult("Gagal membuka " + label + " (pastikan sudah terpasang): " + s.error());
  return okResult("Membuka " + label + "...");
}

}  // namespace dalvo
