// Removing the web view's profile folder after a normal exit: the web view
// may still hold its files for a moment, so a few attempts are made here and
// a detached command keeps trying after the launcher has ended.
#pragma once

#include <functional>
#include <string>

#include "base/clock.h"
#include "platform/platform.h"

namespace dalvo {

class App;

// After the shell returns: unless a self-update restart is under way, close
// the configuration and delete the web view's profile folder.
void cleanupDataDir(App& app);

// How removeDirOnExit deletes; the defaults do the real thing, tests pass
// their own.
struct DirRemoval {
  // Deletes a folder tree; empty: std::filesystem::remove_all. (Tests stand
  // in for a web view that still holds its files.)
  std::function<void(const std::string& folder)> removeTree;
  // Starts the detached command that keeps deleting folder after the
  // launcher has exited.
  std::function<void(const std::string& folder)> handOver = platform::spawnFolderRemoval;
};

// Deletes folder only when it is an absolute ".../VodedErarerez/webview"
// (names compared ignoring case): five attempts 120 ms apart, then hands the
// job over to the detached command.
void removeDirOnExit(const std::string& folder, Clock& clock, const DirRemoval& removal = {});

}  // namespace dalvo
