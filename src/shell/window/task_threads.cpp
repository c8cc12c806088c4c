#include "shell/window/task_threads.h"

#include <system_error>
#include <thread>

namespace dalvo {

bool TaskThreads::start(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    ++running_;
  }
  try {
    std::thread([this, task = std::move(task)]() mutable {
      task();
      task = nullptr;  // the task's captures die before drain() may return
      std::lock_guard lock(mu_);
      if (--running_ == 0) idle_.notify_all();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    // No thread could be started (resources exhausted): the task never runs.
    std::lock_guard lock(mu_);
    if (--running_ == 0) idle_.notify_all();
    return false;
  }
}

void TaskThreads::drain() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return running_ == 0; });
}

}  // namespace dalvo
