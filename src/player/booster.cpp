#include "player/booster.h"

#include <filesystem>

#include "base/textutil.h"
#include "core/app.h"
#include "fivem/fivem.h"

namespace dalvo {
namespace fs = std::filesystem;

Result<std::vector<std::uint32_t>> setGameProcessPriority(platform::PriorityClass cls) {
  auto snapshot = platform::snapshotProcesses();
  if (!snapshot) return fail(snapshot.error());
  std::vector<std::uint32_t> changed;
  std::string lastError;
  for (const platform::ProcessEntry& p : *snapshot) {
    if (!isFiveMGTAProcess(p.exeName)) continue;
    if (Status s = platform::setProcessPriority(p.pid, cls); !s) {
      lastError = s.error();
      continue;
    }
    changed.push_back(static_cast<std::uint32_t>(p.pid));
  }
  if (changed.empty() && !lastError.empty()) return fail(lastError);
  return changed;
}

void to_json(nlohmann::ordered_json& j, const BoostStatus& s) {
  j = nlohmann::ordered_json{{"enabled", s.enabled}, {"boostedPids", s.boostedPids}};
  if (!s.message.empty()) j["message"] = s.message;
}

bool isFiveMGTAProcess(std::string_view exeName) {
  const std::string n = text::toLower(exeName);
  return n.rfind("fivem_", 0) == 0 && n.find("gtaprocess") != std::string::npos &&
         text::endsWith(n, ".exe");
}

Booster::Booster(App& app, FiveM& fivem, BoosterPort port)
    : app_(app), fivem_(fivem), port_(std::move(port)), enabled_(app.config().get().autoBoost) {}

BoostStatus Booster::GetBoostStatus() {
  std::lock_guard lock(mu_);
  return {enabled_, static_cast<int>(boosted_.size()), ""};
}

BoostStatus Booster::SetBoostEnabled(bool on) {
  {
    std::lock_guard lock(mu_);
    enabled_ = on;
  }
  app_.config().update([&](Config& c) { c.autoBoost = on; });
  if (!on) {
    (void)port_.setFiveMGTAPriority(platform::PriorityClass::kNormal);
    std::lock_guard lock(mu_);
    boosted_.clear();
    return {false, 0, "Auto High CPU Priority dinonaktifkan."};
  }
  auto pids = port_.setFiveMGTAPriority(platform::PriorityClass::kHigh);
  if (!pids || pids->empty())
    return {true, 0,
            "Auto High CPU Priority aktif. Proses FiveM GTA akan otomatis di-boost saat terbuka."};
  const int n = static_cast<int>(pids->size());
  {
    std::lock_guard lock(mu_);
    boosted_ = {pids->begin(), pids->end()};
  }
  return {true, n, "Auto High CPU Priority aktif (" + std::to_string(n) + " proses GTA di-boost)."};
}

SettingsResult Booster::BoostFiveMNow() {
  if (auto r = app_.refuseWhenLocked<SettingsResult>()) return *r;
  auto pids = port_.setFiveMGTAPriority(platform::PriorityClass::kHigh);
  if (!pids) return failResult("Gagal menaikkan prioritas FiveM: " + pids.error());
  if (pids->empty())
    return failResult("Proses FiveM GTA belum berjalan. Buka FiveM / masuk ke server dulu.");
  {
    std::lock_guard lock(mu_);
    boosted_ = {pids->begin(), pids->end()};
  }
  return okResult("Berhasil menaikkan prioritas CPU " + std::to_string(pids->size()) +
                  " proses FiveM GTA ke HIGH.");
}

SettingsResult Booster::SetHighPerformanceGPU() {
  if (auto r = app_.refuseWhenLocked<SettingsResult>()) return *r;
  const std::string dir = fivem_.LocateFiveM();
  if (dir.empty()) return failResult("Lokasi FiveM Application Data belum diatur.");
  // On Linux without Wine there is no registry FiveM would read the
  // preference from (Windows always has its own).
  if (!platform::userRegistryAvailable())
    return failResult(
        "Wine tidak ditemukan: preferensi GPU disimpan di registry Wine tempat FiveM berjalan, "
        "jadi tidak ada yang diubah.");
  // Through Wine's reg the change may take long (a wineserver starting);
  // closing the window ends it.
  const std::stop_token stop = app_.stopToken();
  if (Status s = platform::createUserRegistryKey(kGpuPreferenceKey, stop); !s)
    return failResult("Gagal mengakses registry DirectX Windows: " + s.error());
  std::vector<std::string> targets{(fs::path(dir) / "FiveM.exe").string()};
  std::error_code ec;
  fs::directory_iterator it(dir, ec), last;
  for (; !ec && it != last; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (text::endsWith(text::toLower(name), "gtaprocess.exe"))
      targets.push_back(it->path().string());
  }
  int written = 0;
  for (const std::string& t : targets) {
    if (platform::setUserRegistryString(kGpuPreferenceKey, platform::windowsPath(t),
                                        kGpuHighPerformance, stop))
      ++written;
  }
  return okResult("Berhasil memaksa High-Performance GPU (NVIDIA/AMD) untuk " +
                  std::to_string(written) + " proses FiveM!");
}

void Booster::boostLoop(std::stop_token stop) {
  while (app_.clock().sleepFor(kTick, stop)) {
    {
      std::lock_guard lock(mu_);
      if (!enabled_) continue;
    }
    auto pids = port_.setFiveMGTAPriority(platform::PriorityClass::kHigh);
    if (!pids) continue;
    std::lock_guard lock(mu_);
    boosted_ = {pids->begin(), pids->end()};
  }
}

}  // namespace dalvo
