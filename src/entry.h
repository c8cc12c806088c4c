// The process entry, as a function so that test programs can run the very
// same path with a failure injected.
#pragma once

#include <functional>

#include "core/crash_report.h"

namespace dalvo {

class App;

struct EntryHooks {
  // Runs on the main thread right after the application object is built.
  std::function<void(App&)> afterNewApp;
  // The crash report's error box. The crash handler is the entry's own
  // catch, so the box travels with the entry rather than in a process-wide
  // setting.
  PanicDialog showPanicDialog = platform::showErrorBox;
};

// Runs the launcher; returns the process exit code.
int runLauncher(int argc, char** argv, const EntryHooks& hooks = {});

}  // namespace dalvo
