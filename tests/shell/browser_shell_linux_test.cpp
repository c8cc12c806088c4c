// The browser shell's start on Linux: a SIGTERM that comes while the
// restarted launcher still waits for the old one's lock.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "support/launcher.h"

namespace dalvo {
namespace {

// Whether the launcher has its SIGTERM handler in place yet.
bool catchesSigterm(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0)
      return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
  }
  return false;
}

TEST(BrowserShell, ASigtermWhileARestartWaitsEndsItWithoutServing) {
  testing::TempDir dir;
  auto env = testing::launcherEnv((dir / "home").string(), (dir / "run").string(),
                                  "https://127.0.0.1:9/launcher.json", "");
  std::vector<std::string> probeEnv = {"XDG_RUNTIME_DIR=" + (dir / "run").string(),
                                       "DALVO_RESTARTING"};
  testing::Process old({std::string(DALVO_PROGRAMS_DIR) + "/instance_probe"}, probeEnv);
  ASSERT_EQ(old.readLine(), "granted");
  env.push_back("DALVO_RESTARTING=1");
  testing::Process restarted({DALVO_LAUNCHER_PATH, "--browser"}, env);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!catchesSigterm(restarted.pid()) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(catchesSigterm(restarted.pid()));
  restarted.signal(SIGTERM);
  old.signal(SIGTERM);  // the lock comes free while the restart may still wait
  EXPECT_EQ(old.wait(), 0);
  EXPECT_EQ(restarted.wait(std::chrono::seconds(20)), 0);
  EXPECT_EQ(restarted.waitForLine("DALVO_UI_URL=", std::chrono::milliseconds(100)), std::nullopt);
}

}  // namespace
}  // namespace dalvo
