// The one clock every wait goes through (status loop, retries, pacing), so
// tests can run minutes of schedule in milliseconds and shutdown can cut any
// wait short through its stop token.
#pragma once

#include <chrono>
#include <stop_token>

namespace dalvo {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point wallNow() = 0;
  virtual std::chrono::steady_clock::time_point steadyNow() = 0;
  // Waits for d, or less when st is stopped. Returns false when stopped.
  virtual bool sleepFor(std::chrono::milliseconds d, std::stop_token st) = 0;
};

// The real clock. Thread-safe; lives for the whole process.
Clock& systemClock();

}  // namespace dalvo
