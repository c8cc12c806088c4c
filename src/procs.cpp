/*
 * Tells from process names whether FiveM, Steam and Discord run, ends FiveM's processes, and
 * locates FiveM's folder on disk. The matching works on names or a snapshot passed in; small
 * wrappers take the snapshot from the platform and hand it on. The std::function variables are
 * replaceable entry points, preset to those wrappers and to the platform's opener.
 */
#include "procs.h"

#include <sys/stat.h>

#include <filesystem>

#include "textutil.h"

namespace dalvo {
namespace fs = std::filesystem;

void to_json(nlohmann::ordered_json& j, const ProcessStatus& s) {
  j = nlohmann::ordered_json{{"fivem", s.fivem}, {"steam", s.steam}, {"discord", s.discord}};
}

// Ignores case. The underscore matters: "FiveM_x.exe" matches, "FiveMx.exe" does not.
bool isFiveMExe(std::string_view exeName) {
  const std::string n = text::toLower(exeName);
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

// Narrower than isFiveMExe: with only "FiveM_x.exe" running this is false, though inspectProcesses
// sets fivem.
bool anyFiveMClient(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (text::equalFold(name, "FiveM.exe")) return true;
  }
  return false;
}

bool isFivemRunning() {
  auto snap = platform::snapshotProcesses();
  // A failed snapshot reads as not running.
  if (!snap) return false;
  std::vector<std::string> names;
  for (auto& p : *snap) names.push_back(std::move(p.exeName));
  return anyFiveMClient(names);
}

// One refusal does not stop the loop. With three matches and one refused the result is 2 and the
// error is dropped; it fails only when none ended and at least one was refused, with the last
// error. No match gives 0.
Result<int> terminateFiveMIn(const std::vector<platform::ProcessEntry>& snapshot) {
  int count = 0;
  std::string lastError;
  for (const auto& p : snapshot) {
    if (!isFiveMExe(p.exeName)) continue;
    if (Status s = platform::terminateProcess(p.pid); s) {
      ++count;
    } else {
      lastError = s.error();
    }
  }
  if (count == 0 && !lastError.empty()) return fail(lastError);
  return count;
}

namespace {

std::vector<std::string> defaultSnapshotNames() {
  std::vector<std::string> names;
  auto snap = platform::snapshotProcesses();
  if (!snap) return names;
  names.reserve(snap->size());
  for (auto& p : *snap) names.push_back(std::move(p.exeName));
  return names;
}

Result<int> defaultTerminate() {
  auto snap = platform::snapshotProcesses();
  if (!snap) return fail(snap.error());
  return terminateFiveMIn(*snap);
}

// stat follows symbolic links, so a link to a directory counts; a path that cannot be read does
// not.
bool isDir(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The last element of a path, ignoring trailing separators.
std::string baseName(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // "/a/FiveM.app//" has become "/a/FiveM.app" here, which gives "FiveM.app".
  size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

std::function<bool()> fivemRunning = isFivemRunning;
std::function<std::vector<std::string>()> snapshotProcessNames = defaultSnapshotNames;
std::function<Result<int>()> terminateFiveMProcs = defaultTerminate;
std::function<Status(const std::string&)> launchURI = platform::openWithDefault;

// Climbs to the nearest directory that exists: "/a/b/c" gives "/a" when b is missing.
std::string existingDir(const std::string& path) {
  fs::path p(path);
  for (;;) {
    if (!p.empty() && isDir(p)) return p.string();
    fs::path parent = p.parent_path();
    // The root and the empty path are their own parents, so the climb ends here.
    if (parent == p) return {};
    p = parent;
  }
}

bool isFiveMData(const std::string& folder) {
  return !folder.empty() && isDir(fs::path(folder) / "data");
}

// The order decides: a folder holding both "data" and "FiveM.app/data" yields the child, unless it
// is itself named FiveM.app. A folder of another name is accepted last, on its "data" alone.
std::string normaliseFiveMDir(const std::string& folder) {
  if (isFiveMData(folder) && text::equalFold(baseName(folder), "FiveM.app")) return folder;
  const std::string child = (fs::path(folder) / "FiveM.app").string();
  if (isFiveMData(child)) return child;
  if (isFiveMData(folder)) return folder;
  return {};
}

}  // namespace dalvo
