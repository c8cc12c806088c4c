// The process entry, as a function so that test programs can run the very
// same path with a failure injected.
#pragma once

#include <functional>

namespace dalvo {

class App;

struct EntryHooks {
  // Runs on the main thread right after the application object is built.
  std::function<void(App&)> afterNewApp;
};

// Runs the launcher; returns the process exit code.
int runLauncher(int argc, char** argv, const EntryHooks& hooks = {});

}  // namespace dalvo
