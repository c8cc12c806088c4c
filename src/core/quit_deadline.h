// Once the window has closed, the launcher ends within a bound whatever still
// runs. The long calls stop early on the application's stop token; a call
// that does not (a peer that ignores it, a blocked system call) is left
// behind rather than waited for, so that a second start is never turned away
// by an instance that only looks alive and a self-update's restart never
// gives up on it.
//
// Thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/clock.h"

namespace dalvo {

class QuitDeadline {
 public:
  // After grace from arm(), unless the normal ending has claimed the end by
  // then: runs finish (the exit clean-up that must still happen), then
  // exitNow, which ends the process.
  // REQUIRES: clock outlives this object.
  QuitDeadline(Clock& clock, std::chrono::milliseconds grace, std::function<void()> finish,
               std::function<void()> exitNow);
  // Disarms the deadline and joins its thread.
  ~QuitDeadline();
  QuitDeadline(const QuitDeadline&) = delete;
  QuitDeadline& operator=(const QuitDeadline&) = delete;

  // Starts the count; later calls do nothing.
  void arm();
  // The normal ending takes over: true when it may run its own clean-up;
  // false when the deadline has already begun ending the process (which then
  // ends it without the caller).
  bool claim();

 private:
  void expire(std::stop_token stop);

  Clock& clock_;
  const std::chrono::milliseconds grace_;
  std::function<void()> finish_, exitNow_;
  std::mutex mu_;
  bool armed_ = false;
  bool claimed_ = false;
  std::jthread timer_;
};

}  // namespace dalvo
