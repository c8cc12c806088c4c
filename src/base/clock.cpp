#include "base/clock.h"

#include <condition_variable>
#include <mutex>

namespace dalvo {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point wallNow() override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point steadyNow() override {
    return std::chrono::steady_clock::now();
  }
  bool sleepFor(std::chrono::milliseconds d, std::stop_token st) override {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_for(lock, st, d, [] { return false; });
    return !st.stop_requested();
  }
};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace dalvo
