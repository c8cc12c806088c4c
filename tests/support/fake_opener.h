// A fake "xdg-open" first on this process's PATH (the record_args program):
// it records each target it is given and the folder it started in, and exits with the status the
// test sets. PATH and the variables it reads are put back when this goes.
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

  // The targets received so far, one per run, in order.
  std::vector<std::string> opened() const;
  // The folder each run started in, in the same order.
  std::vector<std::string> workDirs() const;

 private:
  TempDir dir_;
  std::unique_ptr<ScopedEnv> env_;
};

}  // namespace dalvo::testing
