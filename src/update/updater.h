// The self-update: downloads the build the status names, verifies it,
// renames it over the running executable (P), starts it with
// DALVO_RESTARTING=1 and quits. P.new holds the download, P.old the previous
// build until the next start removes it (cleanupUpdate).
//
// Thread-safe: StartUpdate runs on the bridge's workers; one job at a time
// runs on its own thread, joined when this object goes.
#pragma once

#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "base/result.h"
#include "core/status.h"
#include "update/fetch_file.h"

namespace dalvo {

class App;

// Keeps exe's build as oldFile and puts newFile at exe: on Linux through a
// hard link and one rename, so a program stands at exe at every moment; on
// Windows (and without hard links) by renaming the running file aside
// first. On failure exe holds the running build and oldFile is gone. The
// errors are the sentences to show.
Status swapExe(const std::string& exe, const std::string& newFile, const std::string& oldFile);

class Updater {
 public:
  // quit asks the application to close (the page's Quit). exePath: the
  // program to replace; empty means the running executable. trusted: the
  // rule the download's address and its redirects must pass.
  // REQUIRES: app outlives this object.
  Updater(App& app, std::function<void()> quit, std::string exePath = {},
          TrustRule trusted = defaultTrustedURL);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Starts a job for the current verdict; its outcome arrives as
  // "update:progress" events. Not subject to the lock: a forced update is a
  // locked state.
  Status StartUpdate();

  // The whole job for verdict; the error is the sentence to show. stop ends
  // a download only when this object goes (the process is exiting).
  Status runUpdate(const LauncherStatus& verdict, std::stop_token stop = {});

  // Removes the leftovers of an earlier update: P.new at once, P.old with up
  // to 60 attempts a second apart (the old build may still be exiting).
  void cleanupUpdate(std::stop_token stop);

 private:
  void emitUpdate(const UpdateProgress& p);
  Result<std::string> selfPath();

  App& app_;
  std::function<void()> quit_;
  std::string exePath_;
  const TrustRule trusted_;

  std::mutex mu_;
  bool updating_ = false;
  std::jthread job_;
};

}  // namespace dalvo
