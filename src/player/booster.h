// Performance tweaks for the game process FiveM starts: raising its CPU
// priority (once on request, or every 8 s while "Auto High CPU Priority" is
// on) and the per-application GPU preference for the high-performance
// adapter.
//
// Thread-safe: the loop runs on its own background task, the operations on
// the bridge's worker threads; `enabled` and `boosted` are guarded by mu_,
// the process work runs outside it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/records.h"
#include "platform/platform.h"

namespace dalvo {

class App;
class FiveM;

struct BoostStatus {
  bool enabled = false;
  int boostedPids = 0;
  std::string message;  // sent only when not empty
};

void to_json(nlohmann::ordered_json& j, const BoostStatus& s);

// FiveM's game processes: lower-cased, the name begins with "fivem_",
// contains "gtaprocess" and ends with ".exe" (FiveM_b2944_GTAProcess.exe).
bool isFiveMGTAProcess(std::string_view exeName);

// Sets the priority of every game process of a fresh snapshot; their ids. An
// error only when nothing was changed and some attempt failed.
Result<std::vector<std::uint32_t>> setGameProcessPriority(platform::PriorityClass cls);

// The booster's process-level work, handed over by the wiring; tests pass
// their own.
struct BoosterPort {
  std::function<Result<std::vector<std::uint32_t>>(platform::PriorityClass)> setFiveMGTAPriority =
      setGameProcessPriority;
};

// The registry key of Windows' per-application GPU preference (under
// HKEY_CURRENT_USER) and the value that asks for the high-performance one.
inline constexpr const char* kGpuPreferenceKey = "Software\\Microsoft\\DirectX\\UserGpuPreferences";
inline constexpr const char* kGpuHighPerformance = "GpuPreference=2;";

class Booster {
 public:
  static constexpr std::chrono::seconds kTick{8};

  // Starts enabled when the configuration's autoBoost is on.
  // REQUIRES: app and fivem outlive this object.
  Booster(App& app, FiveM& fivem, BoosterPort port = {});
  Booster(const Booster&) = delete;
  Booster& operator=(const Booster&) = delete;

  BoostStatus GetBoostStatus();
  BoostStatus SetBoostEnabled(bool on);
  SettingsResult BoostFiveMNow();
  // Writes the user's registry (through Wine's reg tool on Linux); when the
  // window closes, a change still running is ended and no further value is
  // written.
  SettingsResult SetHighPerformanceGPU();

  // Every kTick (the first one kTick after start) raises the game processes
  // again while automatic boosting is on; returns when stop is requested.
  void boostLoop(std::stop_token stop);

 private:
  App& app_;
  FiveM& fivem_;
  const BoosterPort port_;
  std::mutex mu_;
  bool enabled_ = false;
  std::set<std::uint32_t> boosted_;
};

}  // namespace dalvo
