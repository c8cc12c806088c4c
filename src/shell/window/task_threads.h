// One thread per task, for the page's calls: an operation may block for long
// (a gate test, a dialog), so calls must neither wait for each other nor for
// a pool slot.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace dalvo {

class TaskThreads {
 public:
  TaskThreads() = default;
  // REQUIRES: drain() has returned, or no task was ever started.
  ~TaskThreads() = default;
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;

  // Starts task on a thread of its own; false when no thread could be
  // started (the task then never runs). Thread-safe.
  bool start(std::function<void()> task);

  // Blocks until every started task has finished.
  void drain();

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;
};

}  // namespace dalvo
