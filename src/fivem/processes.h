// The processes around FiveM: whether FiveM runs, which companion programs
// run, ending FiveM, and opening Steam or Discord through their link schemes.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/platform.h"

namespace dalvo {

// Which companion programs run (GetProcessStatus); all false when the process
// list cannot be taken.
struct ProcessStatus {
  bool fivem = false;    // a process of the FiveM family
  bool steam = false;    // steam.exe
  bool discord = false;  // a Discord desktop client
  bool operator==(const ProcessStatus&) const = default;
};

void to_json(nlohmann::ordered_json& j, const ProcessStatus& s);

// FiveM's own processes: "fivem.exe", or "fivem_" ... ".exe" (its helpers and
// the game process), in any letter case.
bool isFiveMExe(std::string_view exeName);

// Classifies executable names; a flag once set stays set.
ProcessStatus inspectProcesses(const std::vector<std::string>& names);

// True when a name is exactly FiveM.exe in any letter case. FiveM's helper
// processes alone do not count: they may outlive a closed client.
bool anyFiveMClient(const std::vector<std::string>& names);

// The running test over a fresh snapshot; false when none can be taken.
bool isFivemRunning();

// Terminates every FiveM-family process of the snapshot, in its order. The
// count of terminated processes; an error (the last one seen) only when
// nothing was terminated and some attempt failed.
Result<int> terminateFiveMIn(const std::vector<platform::ProcessEntry>& snapshot);

// Every process's executable name in snapshot order; empty on failure.
std::vector<std::string> snapshotProcessNames();

// terminateFiveMIn over a snapshot of the whole system; a failed snapshot is
// the error.
Result<int> terminateFiveMProcs();

// Hands a link (steam://, discord://, fivem://) to its registered handler and
// hears the handler's verdict (platform::openAndHear). Fails when no handler
// takes it; does not wait for the program to start.
Status openLink(const std::string& uri);

// The process-level work of the FiveM capability, handed to it by the wiring;
// every capability reaches it through FiveM. The defaults do the real thing;
// tests pass their own.
struct ProcessPort {
  std::function<bool()> fivemRunning = isFivemRunning;
  std::function<std::vector<std::string>()> snapshotNames = snapshotProcessNames;
  std::function<Result<int>()> terminateFiveM = terminateFiveMProcs;
  std::function<Status(const std::string& uri)> launchURI = openLink;
};

}  // namespace dalvo
