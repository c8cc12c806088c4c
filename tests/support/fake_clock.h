// A clock whose time moves only when the test says so. sleepFor blocks until
// advance() has moved the time past its end (or the token stops it), so a
// test can see exactly which waits the code under test asked for.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/clock.h"

namespace dalvo::testing {

class FakeClock final : public Clock {
 public:
  std::chrono::system_clock::time_point wallNow() override;
  std::chrono::steady_clock::time_point steadyNow() override;
  bool sleepFor(std::chrono::milliseconds d, std::stop_token st) override;

  void advance(std::chrono::milliseconds d);
  // Blocks (in real time, up to 10 s) until n sleeps have been requested in all.
  bool waitForSleeps(size_t n);
  std::vector<std::chrono::milliseconds> sleeps();

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::chrono::milliseconds elapsed_{0};
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace dalvo::testing
