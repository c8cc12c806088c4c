#include <cstdlib>

#include "support/fake_opener.h"

namespace dalvo::testing {

struct FakeOpener::Handlers {};

FakeOpener::FakeOpener(int exitStatus, int sleepMs) {
  std::filesystem::create_directories(dir_ / "bin");
  std::filesystem::create_symlink(std::filesystem::path(DALVO_PROGRAMS_DIR) / "record_args",
                                  dir_ / "bin" / "xdg-open");
  const char* path = std::getenv("PATH");
  env_ =
      std::make_unique<ScopedEnv>(std::vector<std::pair<std::string, std::optional<std::string>>>{
          {"PATH", (dir_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
          {"DALVO_RECORD_FILE", (dir_ / "opened.txt").string()},
          {"DALVO_RECORD_CWD_FILE", (dir_ / "cwd.txt").string()},
          {"DALVO_RECORD_EXIT", std::to_string(exitStatus)},
          {"DALVO_RECORD_SLEEP_MS", std::to_string(sleepMs)}});
}

FakeOpener::~FakeOpener() = default;

// xdg-open's verdict was awaited: whatever it recorded is there.
void FakeOpener::waitForHandlers() const {}

}  // namespace dalvo::testing
