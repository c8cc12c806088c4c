/*
 * Sorts executable names into program families and ends FiveM's processes by pid. The functions
 * that take a list work only on that list; those without arguments take a system snapshot first
 * and pass it on. A snapshot that cannot be taken reads as no names for the running test, but as
 * an error for termination.
 */
#include "fivem/processes.h"

#include <filesystem>

#include "base/textutil.h"

namespace dalvo {
namespace fs = std::filesystem;

void to_json(nlohmann::ordered_json& j, const ProcessStatus& s) {
  j = nlohmann::ordered_json{{"fivem", s.fivem}, {"steam", s.steam}, {"discord", s.discord}};
}

bool isFiveMExe(std::string_view exeName) {
  const std::string n = text::toLower(exeName);
  // "FiveM_GTAProcess.exe" matches once lowered; "fivemhelper.exe" does not, as the underscore is
  // missing.
  return n == "fivem.exe" || (n.starts_with("fivem_") && n.ends_with(".exe"));
}

ProcessStatus inspectProcesses(const std::vector<std::string>& names) {
  ProcessStatus st;
  for (const std::string& name : names) {
    if (isFiveMExe(name)) {
      st.fivem = true;
    } else if (text::equalFold(name, "steam.exe")) {
      st.steam = true;
    } else {
      const std::string n = text::toLower(name);
      if (n == "discord.exe" || n == "discordptb.exe" || n == "discordcanary.exe" ||
          n == "vesktop.exe")
        st.discord = true;
    }
  }
  return st;
}

bool anyFiveMClient(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (text::equalFold(name, "FiveM.exe")) return true;
  }
  return false;
}

bool isFivemRunning() { return anyFiveMClient(snapshotProcessNames()); }

Result<int> terminateFiveMIn(const std::vector<platform::ProcessEntry>& snapshot) {
  int count = 0;
  std::string lastError;
  for (const auto& p : snapshot) {
    if (!isFiveMExe(p.exeName)) continue;
    if (Status s = platform::terminateProcess(p.pid); s) {
      ++count;
    } else {
      // A failed attempt does not end the loop: the remaining processes still get their turn.
      lastError = s.error();
    }
  }
  // One ended and two refused gives 1, and no match at all gives 0, which is a success too.
  if (count == 0 && !lastError.empty()) return fail(lastError);
  return count;
}

std::vector<std::string> snapshotProcessNames() {
  std::vector<std::string> names;
  auto snap = platform::snapshotProcesses();
  if (!snap) return names;
  names.reserve(snap->size());
  for (auto& p : *snap) names.push_back(std::move(p.exeName));
  return names;
}

Result<int> terminateFiveMProcs() {
  auto snap = platform::snapshotProcesses();
  if (!snap) return fail(snap.error());
  return terminateFiveMIn(*snap);
}

Status openLink(const std::string& uri) { return platform::openAndHear(uri); }

}  // namespace dalvo
