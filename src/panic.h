// The two exit duties: the last-resort crash report, and removing the web
// view's profile folder after a normal exit.
#pragma once

#include <functional>
#include <string>

#include "clock.h"
#include "result.h"

namespace dalvo {

class App;

// "VodedErarerez-crash.log" in the temporary folder.
std::string panicLogPath();

// Appends one report (CR LF line ends) to the log at path.
Status writePanicLog(const std::string& path, const std::string& failure, const std::string& stack);

// A human-readable stack trace of the calling thread.
std::string captureStack();

// Replaceable: the blocking error box (title, text).
extern std::function<void(const std::string& title, const std::string& text)> showPanicDialog;

// Replaceable: starts the detached command that keeps deleting folder after
// the launcher has exited. The folder reaches it only through DALVO_CLEANUP_DIR.
extern std::function<void(const std::string& folder)> spawnDirCleanup;

// The crash handler's work for a failure in flight: the report, the box.
// Returns the exit code the process must end with (1).
int recoverPanic(const std::string& failure);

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
