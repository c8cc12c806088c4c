// The desktop's opener replaced by the record_args program, which records
// each target it is given (one line per run) and the folder it started in.
// On Linux it is a fake "xdg-open" first on this process's PATH, exiting with
// the status the test sets. On Windows, where the opener is ShellExecuteExW
// and its verdict the shell's own answer, it is registered for this user as
// the handler of steam:, discord: and https: links and of folders (where
// Wine's shell reads them too); a non-zero status registers a handler program
// that does not exist instead, so the shell refuses the open. While one lives,
// another test process's FakeOpener waits for it (the registrations belong to
// the whole session). Everything is put back when it goes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/fivem_tree.h"
#include "support/temp_dir.h"

namespace dalvo::testing {

class FakeOpener {
 public:
  explicit FakeOpener(int exitStatus = 0, int sleepMs = 0);
  ~FakeOpener();
  FakeOpener(const FakeOpener&) = delete;
  FakeOpener& operator=(const FakeOpener&) = delete;

  // The targets received so far, one per run, in order (on Windows, where
  // the handlers run detached, once those this process started have ended;
  // two started at once may record in either order).
  std::vector<std::string> opened() const;
  // The folder each run started in, in the same order.
  std::vector<std::string> workDirs() const;

 private:
  struct Handlers;  // what the system needs besides the environment
  void waitForHandlers() const;

  TempDir dir_;
  std::unique_ptr<ScopedEnv> env_;
  std::unique_ptr<Handlers> handlers_;
};

}  // namespace dalvo::testing
