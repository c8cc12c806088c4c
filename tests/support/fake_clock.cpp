#include "support/fake_clock.h"

namespace dalvo::testing {
namespace {
const auto kWallStart = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
const auto kSteadyStart = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
}  // namespace

std::chrono::system_clock::time_point FakeClock::wallNow() {
  std::lock_guard lock(mu_);
  return kWallStart + elapsed_;
}

std::chrono::steady_clock::time_point FakeClock::steadyNow() {
  std::lock_guard lock(mu_);
  return kSteadyStart + elapsed_;
}

bool FakeClock::sleepFor(std::chrono::milliseconds d, std::stop_token st) {
  std::unique_lock lock(mu_);
  sleeps_.push_back(d);
  cv_.notify_all();
  const auto until = elapsed_ + d;
  cv_.wait(lock, st, [&] { return elapsed_ >= until; });
  return !st.stop_requested();
}

void FakeClock::advance(std::chrono::milliseconds d) {
  {
    std::lock_guard lock(mu_);
    elapsed_ += d;
  }
  cv_.notify_all();
}

bool FakeClock::waitForSleeps(size_t n) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return sleeps_.size() >= n; });
}

std::vector<std::chrono::milliseconds> FakeClock::sleeps() {
  std::lock_guard lock(mu_);
  return sleeps_;
}

}  // namespace dalvo::testing
