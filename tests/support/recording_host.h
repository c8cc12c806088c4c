// A Host that records what the application asked of it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/host.h"
#include "shell/dialogs.h"

namespace dalvo::testing {

class RecordingHost final : public Host {
 public:
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(event, payload);
    cv_.notify_all();
  }
  void minimise() override { ++minimised; }
  void quit() override { ++quits; }
  void setSize(int w, int h) override { size = {w, h}; }
  Dialogs& dialogs() override { return *dialogs_; }

  // Blocks (up to 10 s) until n events have arrived; returns them all.
  std::vector<std::pair<std::string, nlohmann::ordered_json>> waitForEvents(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() >= n; });
    return events_;
  }

  int minimised = 0, quits = 0;
  std::pair<int, int> size{0, 0};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
  std::unique_ptr<Dialogs> dialogs_ = makeUnavailableDialogs();
};

}  // namespace dalvo::testing
