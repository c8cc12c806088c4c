// Single instance on Windows: the named mutex across processes, the
// come-to-front request reaching the holder's present handler, a restart that
// waits for the holder to end, and the window raised by its title.

#include <windows.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <string>

#include "platform/platform.h"
#include "support/fake_clock.h"
#include "support/process.h"

namespace dalvo {
namespace {

using namespace std::chrono_literals;
using testing::Process;

const std::string kProbe = std::string(DALVO_PROGRAMS_DIR) + "/win_probe";

// A name no other test (or running launcher) uses.
std::string freshName() {
  return "Local\\DalvoTestInstance-" + std::to_string(std::random_device{}());
}

// Counts the present handler's calls.
class Presented {
 public:
  Presented() {
    platform::setPresentHandler([this] {
      std::lock_guard lock(mu_);
      ++count_;
      cv_.notify_all();
    });
  }
  ~Presented() { platform::setPresentHandler(nullptr); }
  bool waitFor(int n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return count_ >= n; });
  }
  int count() {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

TEST(SingleInstanceWin, ASecondStartIsRefusedAndBringsTheHolderForward) {
  const std::string name = freshName();
  Process first({kProbe, "hold", name});
  ASSERT_EQ(first.readLine(), "granted");
  Process second({kProbe, "hold", name});
  EXPECT_EQ(second.readLine(), "refused");
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(first.readLine(), "presented");

  first.signal(9);
  ASSERT_TRUE(first.wait().has_value());
  Process third({kProbe, "hold", name});
  EXPECT_EQ(third.readLine(), "granted") << "the mutex went with its holder";
}

TEST(SingleInstanceWin, ARestartRunsAsSoonAsTheHolderEnds) {
  const std::string name = freshName();
  Process old({kProbe, "hold", name});
  ASSERT_EQ(old.readLine(), "granted");
  Process restarted({kProbe, "hold", name, "wait"});
  EXPECT_EQ(restarted.readLine(300ms), std::nullopt);  // still waiting
  old.signal(9);
  EXPECT_EQ(restarted.readLine(), "granted");
}

// In one process the name is taken as well: the second holder is refused,
// and once the first stops listening its requests go nowhere while the name
// stays held until the process ends.
TEST(SingleInstanceWin, ReleaseStopsTheRequestsButKeepsTheName) {
  const std::string name = freshName();
  Presented presented;
  platform::MutexGrant first = platform::acquireNamedMutex(name, false, systemClock());
  ASSERT_TRUE(first.mayRun);
  EXPECT_FALSE(platform::acquireNamedMutex(name, false, systemClock()).mayRun);
  platform::focusExistingWindow(name);
  EXPECT_TRUE(presented.waitFor(1));

  first.release();
  platform::focusExistingWindow(name);  // nobody listens: returns at once
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(presented.count(), 1);
  EXPECT_FALSE(platform::acquireNamedMutex(name, false, systemClock()).mayRun);
}

TEST(SingleInstanceWin, ARestartGivesUpAfterEightSecondsOf150msRetries) {
  const std::string name = freshName();
  testing::FakeClock clock;
  platform::MutexGrant held = platform::acquireNamedMutex(name, false, clock);
  ASSERT_TRUE(held.mayRun);
  auto waiting = std::async(std::launch::async,
                            [&] { return platform::acquireNamedMutex(name, true, clock).mayRun; });
  size_t seen = 0;
  while (waiting.wait_for(0ms) != std::future_status::ready) {
    if (clock.waitForSleeps(seen + 1) && clock.sleeps().size() > seen) {
      seen = clock.sleeps().size();
      clock.advance(150ms);
    }
  }
  EXPECT_FALSE(waiting.get());
  auto sleeps = clock.sleeps();
  EXPECT_EQ(sleeps.size(), 54u);  // 8000 ms / 150 ms, rounded up
  for (auto s : sleeps) EXPECT_EQ(s, 150ms);
  held.release();
}

// The window the shells title "Dalvo Launcher", minimised, comes back.
TEST(SingleInstanceWin, TheTitledWindowIsRestoredFromTheTaskbar) {
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = DefWindowProcW;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = L"DalvoTestLauncherWindow";
  RegisterClassExW(&cls);
  HWND window = CreateWindowExW(0, cls.lpszClassName, L"Dalvo Launcher", WS_OVERLAPPEDWINDOW, 0, 0,
                                300, 200, nullptr, nullptr, cls.hInstance, nullptr);
  if (!window) GTEST_SKIP() << "no window can be made here (Wine without a display)";
  ShowWindow(window, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(window));
  platform::focusExistingWindow(freshName());
  EXPECT_FALSE(IsIconic(window));
  DestroyWindow(window);
}

}  // namespace
}  // namespace dalvo
