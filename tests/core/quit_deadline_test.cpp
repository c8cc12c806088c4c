// The bound on a Quit: the deadline ends the process only when the normal
// ending has not claimed the end in time, and never both.
#include "core/quit_deadline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "support/fake_clock.h"

namespace dalvo {
namespace {

using namespace std::chrono_literals;

struct Ending {
  std::mutex mu;
  std::vector<std::string> steps;
  void add(const char* step) {
    std::lock_guard lock(mu);
    steps.push_back(step);
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mu);
    return steps;
  }
};

TEST(QuitDeadline, EndsTheProcessOnlyWhenTheNormalEndingIsLate) {
  struct Case {
    const char* name;
    bool armed;
    std::chrono::milliseconds passed;  // before the normal ending gets there
    bool claimed;
    std::vector<std::string> steps;
  } cases[] = {
      {"ending on time", true, 1100ms, true, {}},
      {"ending late", true, 1200ms, false, {"finish", "exit"}},
      {"never armed", false, 5000ms, true, {}},
  };
  for (const Case& c : cases) {
    testing::FakeClock clock;
    Ending ending;
    std::atomic<bool> exited = false;
    QuitDeadline deadline(
        clock, 1200ms, [&] { ending.add("finish"); },
        [&] {
          ending.add("exit");
          exited = true;
        });
    if (c.armed) {
      deadline.arm();
      deadline.arm();  // a second stop of the same token
      ASSERT_TRUE(clock.waitForSleeps(1)) << c.name;
    }
    clock.advance(c.passed);
    if (!c.claimed) {
      for (int i = 0; i < 1000 && !exited; ++i) std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(deadline.claim(), c.claimed) << c.name;
    EXPECT_FALSE(deadline.claim()) << c.name;  // the end is claimed once
    EXPECT_EQ(ending.taken(), c.steps) << c.name;
    if (c.armed) {
      EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::milliseconds>{1200ms});
    }
  }
}

}  // namespace
}  // namespace dalvo
