#include "core/quit_deadline.h"

namespace dalvo {

QuitDeadline::QuitDeadline(Clock& clock, std::chrono::milliseconds grace,
                           std::function<void()> finish, std::function<void()> exitNow)
    : clock_(clock), grace_(grace), finish_(std::move(finish)), exitNow_(std::move(exitNow)) {}

QuitDeadline::~QuitDeadline() { (void)claim(); }

void QuitDeadline::arm() {
  std::lock_guard lock(mu_);
  if (armed_ || claimed_) return;
  armed_ = true;
  timer_ = std::jthread([this](std::stop_token stop) { expire(stop); });
}

bool QuitDeadline::claim() {
  std::jthread timer;
  {
    std::lock_guard lock(mu_);
    if (claimed_) return false;
    claimed_ = true;
    timer = std::move(timer_);
  }
  // Wakes the timer from its wait; it finds the end claimed and returns.
  timer.request_stop();
  return true;
}

void QuitDeadline::expire(std::stop_token stop) {
  if (!clock_.sleepFor(grace_, stop)) return;
  {
    std::lock_guard lock(mu_);
    if (claimed_) return;
    claimed_ = true;
  }
  finish_();
  exitNow_();
}

}  // namespace dalvo
