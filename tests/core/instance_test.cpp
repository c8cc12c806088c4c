/*
 * Checks that one instance runs at a time and how a restart waits for the old one. Most tests
 * start probe processes that share a runtime folder and read their answers line by line. The last
 * test takes the lock twice inside this process, so that a fake clock can play the eight seconds
 * of retries.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <future>

#include "core/singleinstance.h"
#include "platform/platform.h"
#include "support/fake_clock.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace dalvo {
namespace {

using namespace std::chrono_literals;
using testing::Process;
using testing::TempDir;

const std::string kProbe = std::string(DALVO_PROGRAMS_DIR) + "/instance_probe";

class SingleInstance : public ::testing::Test {
 protected:
  // The fixture's entries go first, so a test's own DALVO_RESTARTING=1 follows the bare name.
  std::vector<std::string> env(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), {"XDG_RUNTIME_DIR=" + dir_.str(), "DALVO_RESTARTING"});
    return extra;
  }
  TempDir dir_;
};

TEST_F(SingleInstance, ASecondStartBringsTheFirstToTheFrontAndEnds) {
  Process first({kProbe}, env());
  ASSERT_EQ(first.readLine(), "granted");
  Process second({kProbe}, env());
  EXPECT_EQ(second.readLine(), "refused");
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(first.readLine(), "presented");

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0);
  Process third({kProbe}, env());
  EXPECT_EQ(third.readLine(), "granted");  // the lock went with the first
}

TEST_F(SingleInstance, RestartValuesOtherThanOneAreOrdinaryStarts) {
  Process first({kProbe}, env());
  ASSERT_EQ(first.readLine(), "granted");
  for (const char* value : {"true", "1 ", "01", ""}) {
    Process second({kProbe}, env({std::string("DALVO_RESTARTING=") + value}));
    EXPECT_EQ(second.readLine(), "refused") << "DALVO_RESTARTING=" << value;
  }
}

TEST_F(SingleInstance, ARestartRunsAsSoonAsTheOldInstanceLetsGo) {
  Process old({kProbe}, env());
  ASSERT_EQ(old.readLine(), "granted");
  Process restarted({kProbe}, env({"DALVO_RESTARTING=1"}));
  // Silence for 300 ms tells a waiting restart from an ordinary start, which would have answered
  // "refused".
  EXPECT_EQ(restarted.readLine(300ms), std::nullopt);  // still waiting
  old.signal(SIGTERM);
  EXPECT_EQ(restarted.readLine(), "granted");
}

TEST_F(SingleInstance, ARestartGivesUpAfterEightSecondsOf150msRetries) {
  setenv("XDG_RUNTIME_DIR", dir_.str().c_str(), 1);
  testing::FakeClock clock;
  platform::MutexGrant held = platform::acquireNamedMutex(kInstanceMutexName, false, clock);
  ASSERT_TRUE(held.mayRun);
  // The second acquisition sleeps on the fake clock, so it needs its own thread while this one
  // advances time.
  auto waiting = std::async(std::launch::async, [&] {
    return platform::acquireNamedMutex(kInstanceMutexName, true, clock).mayRun;
  });
  size_t seen = 0;
  while (waiting.wait_for(0ms) != std::future_status::ready) {
    // Advances once for each newly recorded sleep; the size check keeps one sleep from being
    // answered twice.
    if (clock.waitForSleeps(seen + 1) && clock.sleeps().size() > seen) {
      seen = clock.sleeps().size();
      clock.advance(150ms);
    }
  }
  EXPECT_FALSE(waiting.get());
  auto sleeps = clock.sleeps();
  // 53 sleeps reach 7950 ms, still short of 8000, so a 54th is needed and ends at 8100 ms.
  EXPECT_EQ(sleeps.size(), 54u);  // 8000 ms / 150 ms, rounded up
  for (auto s : sleeps) EXPECT_EQ(s, 150ms);
  held.release();
  unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace dalvo
