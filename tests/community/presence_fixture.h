// The presence client's fixture, shared by presence_test.cpp and
// presence_linux_test.cpp (one class across both, as GoogleTest requires of
// a suite's fixture).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "community/presence.h"
#include "core/app.h"
#include "support/fake_clock.h"
#include "support/fake_discord.h"
#include "support/fivem_tree.h"
#include "support/temp_dir.h"

namespace dalvo::testing {

// A presence client with a fake clock and its own runtime folder, where the
// tests put fake Discord peers.
class PresenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ =
        std::make_unique<ScopedEnv>(std::vector<std::pair<std::string, std::optional<std::string>>>{
            {"XDG_RUNTIME_DIR", runtime().string()}, {"TMPDIR", (dir_ / "tmp").string()}});
    std::filesystem::create_directories(runtime());
  }

  void TearDown() override {
    loop_.reset();
    presence_.reset();
    app_.reset();
  }

  std::filesystem::path runtime() const { return dir_ / "run"; }

  void makePresence(const std::string& appId,
                    std::chrono::milliseconds ioLimit = std::chrono::milliseconds(300)) {
    writeFile(dir_ / "config.json", nlohmann::json{{"discordAppId", appId}}.dump());
    app_ = std::make_unique<App>(AppOptions{(dir_ / "config.json").string(), &clock_});
    presence_ = std::make_unique<Presence>(*app_, PresenceOptions{ioLimit});
  }

  void startLoop() {
    loop_ = std::make_unique<std::jthread>([this](std::stop_token st) { presence_->run(st); });
  }

  // Lets the loop run `cycles` more cycles (each ends by asking for a sleep).
  void runCycles(int cycles) {
    for (int i = 0; i < cycles; ++i) {
      ASSERT_TRUE(clock_.waitForSleeps(++sleeps_));
      clock_.advance(kPresencePeriod);
    }
    ASSERT_TRUE(clock_.waitForSleeps(sleeps_ + 1));
  }
  // Waits for the first cycle to finish.
  void firstCycle() { ASSERT_TRUE(clock_.waitForSleeps(sleeps_ + 1)); }

  TempDir dir_;
  FakeClock clock_;
  std::unique_ptr<ScopedEnv> env_;
  std::unique_ptr<App> app_;
  std::unique_ptr<Presence> presence_;
  std::unique_ptr<std::jthread> loop_;
  size_t sleeps_ = 0;
};

}  // namespace dalvo::testing
