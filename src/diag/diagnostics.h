// The diagnostics capability: a read-only health report of the player's
// setup (FiveM folder, free space, settings files, companion programs, each
// gate's TCP reachability) with excerpts of FiveM's newest logs and a
// plain-text summary for support tickets.
//
// Thread-safe: no state of its own; the gate probes of one run go in
// parallel (at most kParallelProbes at once), each writing only its own
// slot, and are joined before it returns.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/config.h"
#include "diag/report.h"

namespace dalvo {

class App;
class FiveM;

// One TCP connection to the gate (port 0 or less: the game's default port),
// closed at once; the time to connect in milliseconds, or why it failed.
// Must give up on its own within a couple of seconds.
using GateProbe = std::function<Result<double>(const Gate&)>;

// Gates probed at once: the list comes from config.json, and a long one must
// not start a thread per gate.
inline constexpr std::size_t kParallelProbes = 8;
// A probe gives up after 1.8 s. Probes start only this long after the first
// ones, so the whole check still ends within about 2 s however many gates
// there are; a gate whose turn comes later is reported as not tested.
inline constexpr std::chrono::milliseconds kProbeStartWindow{200};
// Why such a gate failed.
inline constexpr const char* kNoTimeLeft = "tidak sempat diuji, terlalu banyak gate";

class Diagnostics {
 public:
  // REQUIRES: app and fivem outlive this object.
  Diagnostics(App& app, FiveM& fivem, GateProbe probe)
      : app_(app), fivem_(fivem), probe_(std::move(probe)) {}
  Diagnostics(const Diagnostics&) = delete;
  Diagnostics& operator=(const Diagnostics&) = delete;

  // Never fails as a call: every problem is a check, an empty excerpt or a
  // null log list.
  DiagReport RunDiagnostics();

 private:
  // One check per gate, in configuration order.
  std::vector<DiagCheck> probeGates(const std::vector<Gate>& gates);

  App& app_;
  FiveM& fivem_;
  GateProbe probe_;
};

}  // namespace dalvo
