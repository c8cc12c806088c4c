#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/app.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "update/updater.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The old build cannot be removed while P.old is a folder with something in
// it: a leftover the clean-up must keep retrying, a second apart, 60 times.
class CleanupUpdate : public ::testing::Test {
 protected:
  CleanupUpdate()
      : app_(AppOptions{(dir_ / "config.json").string(), &clock_}),
        updater_(app_, nullptr, exe_.string()) {
    testing::writeFile(exe_, "the running build");
    testing::writeFile(dir_ / "dalvo-launcher.new", "half a download");
    fs::create_directory(dir_ / "dalvo-launcher.old");
    testing::writeFile(dir_ / "dalvo-launcher.old" / "busy", "x");
  }

  testing::TempDir dir_;
  testing::FakeClock clock_;
  fs::path exe_ = dir_ / "dalvo-launcher";
  App app_;
  Updater updater_;
};

TEST_F(CleanupUpdate, RemovesTheOldBuildOnceItIsFree) {
  std::jthread task([this](std::stop_token st) { updater_.cleanupUpdate(st); });
  for (size_t n = 1; n < 3; ++n) {
    ASSERT_TRUE(clock_.waitForSleeps(n));
    clock_.advance(1s);
  }
  ASSERT_TRUE(clock_.waitForSleeps(3));
  EXPECT_FALSE(fs::exists(dir_ / "dalvo-launcher.new"));
  EXPECT_TRUE(fs::exists(dir_ / "dalvo-launcher.old"));
  fs::remove(dir_ / "dalvo-launcher.old" / "busy");
  clock_.advance(1s);
  task.join();
  EXPECT_FALSE(fs::exists(dir_ / "dalvo-launcher.old"));
  EXPECT_EQ(clock_.sleeps(), std::vector<std::chrono::milliseconds>(3, 1s));
  EXPECT_EQ(testing::readFile(exe_), "the running build");
}

TEST_F(CleanupUpdate, GivesUpAfterSixtyAttempts) {
  std::jthread task([this](std::stop_token st) { updater_.cleanupUpdate(st); });
  for (size_t n = 1; n < 60; ++n) {
    ASSERT_TRUE(clock_.waitForSleeps(n));
    clock_.advance(1s);
  }
  task.join();
  EXPECT_EQ(clock_.sleeps().size(), 59u);  // 60 attempts, a pause between each two
  EXPECT_TRUE(fs::exists(dir_ / "dalvo-launcher.old" / "busy"));
}

TEST_F(CleanupUpdate, EndsAtOnceWhenTheAppStops) {
  std::jthread task([this](std::stop_token st) { updater_.cleanupUpdate(st); });
  ASSERT_TRUE(clock_.waitForSleeps(1));
  task.request_stop();
  task.join();
  EXPECT_EQ(clock_.sleeps().size(), 1u);
}

}  // namespace
}  // namespace dalvo
