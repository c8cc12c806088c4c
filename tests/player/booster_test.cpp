// The CPU booster's rule for the game process, its answers, and its 8 s tick
// on the fake clock.
#include "player/booster.h"

#include <gtest/gtest.h>

#include <thread>

#include "booster_test.h"

namespace dalvo {
namespace {

// Both parts of the name are needed, the FiveM beginning and the GTAProcess.exe ending, and letter
// case is ignored. Each refused name lacks one of them: the client has no GTAProcess, and the last
// name has no .exe.
TEST(GameProcessName, Rule) {
  EXPECT_TRUE(isFiveMGTAProcess("FiveM_b2944_GTAProcess.exe"));
  EXPECT_TRUE(isFiveMGTAProcess("fivem_gtaprocess.EXE"));
  EXPECT_FALSE(isFiveMGTAProcess("FiveM.exe"));
  EXPECT_FALSE(isFiveMGTAProcess("FiveM_ChromeBrowser.exe"));
  EXPECT_FALSE(isFiveMGTAProcess("GTAProcess.exe"));
  EXPECT_FALSE(isFiveMGTAProcess("FiveM_GTAProcess"));
}

// The fixture's port looks up setPriority at each call, so assigning it here changes what the
// existing booster does. An empty list means that no game is running, while a failed result is a
// real error whose text is passed on.
TEST_F(BoosterTest, AnswersWithoutAGameProcess) {
  setPriority = [](platform::PriorityClass) -> Result<std::vector<std::uint32_t>> {
    return std::vector<std::uint32_t>{};
  };
  EXPECT_EQ(booster->BoostFiveMNow().msg,
            "Proses FiveM GTA belum berjalan. Buka FiveM / masuk ke server dulu.");
  // The same empty list that makes a manual boost report a missing game is no obstacle to
  // switching on, since later ticks can find the process.
  auto on = booster->SetBoostEnabled(true);
  EXPECT_EQ(on.message,
            "Auto High CPU Priority aktif. Proses FiveM GTA akan otomatis di-boost saat terbuka.");
  EXPECT_TRUE(on.enabled);
  setPriority = [](platform::PriorityClass) -> Result<std::vector<std::uint32_t>> {
    return fail("setpriority 7: Permission denied");
  };
  EXPECT_EQ(booster->BoostFiveMNow().msg,
            "Gagal menaikkan prioritas FiveM: setpriority 7: Permission denied");
}

// Ticks are driven by hand: each wait for a new sleep proves that the loop finished its previous
// round and is parked again, so the counter can be read and the clock moved without a race.
TEST_F(BoosterTest, TicksEveryEightSecondsWhileOn) {
  std::atomic<int> calls{0};
  setPriority = [&](platform::PriorityClass cls) -> Result<std::vector<std::uint32_t>> {
    EXPECT_EQ(cls, platform::PriorityClass::kHigh);
    ++calls;
    return std::vector<std::uint32_t>{41, 42};
  };
  // Sleeps already recorded are counted first, so the waits below are relative to that number.
  const size_t before = clock.sleeps().size();
  std::jthread loop([&](std::stop_token st) { booster->boostLoop(st); });
  ASSERT_TRUE(clock.waitForSleeps(before + 1));
  EXPECT_EQ(clock.sleeps().back(), std::chrono::seconds(8));

  clock.advance(std::chrono::seconds(8));  // off: nothing happens
  ASSERT_TRUE(clock.waitForSleeps(before + 2));
  EXPECT_EQ(calls, 0);

  {
    // Switched on with the process-level work answering nothing yet.
    auto saved = setPriority;
    // Switching on boosts at once. Answering with an empty list here keeps that immediate call out
    // of the counter, so the single call counted later must come from the tick. The swap happens
    // while the loop is asleep.
    setPriority = [](platform::PriorityClass) -> Result<std::vector<std::uint32_t>> {
      return std::vector<std::uint32_t>{};
    };
    booster->SetBoostEnabled(true);
    setPriority = saved;
  }
  EXPECT_EQ(booster->GetBoostStatus().boostedPids, 0);
  clock.advance(std::chrono::seconds(8));
  ASSERT_TRUE(clock.waitForSleeps(before + 3));
  // Exactly one call for one 8 s step, and its two pids become the boosted count.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(booster->GetBoostStatus().boostedPids, 2);
  loop.request_stop();
}

}  // namespace
}  // namespace dalvo
