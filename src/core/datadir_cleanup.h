// Removing the web view's profile folder after a normal exit: the web view
// may still hold its files for a moment, so a few attempts are made here and
// a detached command keeps trying after the launcher has ended.
#pragma once

#include <functional>
#include <string>

#include "base/clock.h"

namespace dalvo {

class App;

// Replaceable: starts the detached command that keeps deleting folder after
// the launcher has exited. The folder reaches it only through DALVO_CLEANUP_DIR.
extern std::function<void(const std::string& folder)> spawnDirCleanup;

// After the shell returns: unless a self-update restart is under way, close
// the configuration and delete the web view's profile folder.
void cleanupDataDir(App& app);

// Deletes folder only when it is an absolute ".../VodedErarerez/webview"
// (names compared ignoring case): five attempts 120 ms apart, then hands the
// job to spawnDirCleanup. removeTree deletes a folder tree (tests stand in
// for a web view that still holds its files).
void removeDirOnExit(const std::string& folder, Clock& clock,
                     const std::function<void(const std::string&)>& removeTree = {});

}  // namespace dalvo
