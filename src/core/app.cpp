#include "core/app.h"

#include "core/paths.h"

namespace dalvo {
App::App(AppOptions opts)
    : clock_(opts.clock ? *opts.clock : systemClock()),
      arguments_(std::move(opts.arguments)),
      cfg_(opts.configPath.empty() ? dataDir({"config.json"}) : opts.configPath),
      status_(checkingStatus()) {}

App::~App() { endContext(); }

void App::startup(Host& host) {
  {
    std::lock_guard lock(hostMu_);
    host_ = &host;
  }
  auto start = [this](bool beforeStatusLoop) {
    for (auto& [task, early] : backgroundTasks_) {
      if (early != beforeStatusLoop) continue;
      tasks_.emplace_back([this, &task = task](std::stop_token) { task(stop_.get_token()); });
    }
  };
  start(true);
  tasks_.emplace_back([this](std::stop_token) { statusLoop(stop_.get_token()); });
  start(false);
}

void App::shutdown() {
  {
    // A verdict published from here on must not start the download again.
    std::lock_guard publishing(publishMu_);
    shuttingDown_ = true;
  }
  // The window is closing: cut short every long call and status check still
  // waiting, so the shell's workers finish at once.
  stop_.request_stop();
  for (auto& step : shutdownSteps_) step();
  cfg_.close();
}

void App::endContext() {
  stop_.request_stop();
  for (auto& t : tasks_) {
    if (t.joinable()) t.join();
  }
  tasks_.clear();
  std::lock_guard lock(hostMu_);
  host_ = nullptr;
}

void App::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  std::lock_guard lock(hostMu_);
  if (host_) host_->emit(event, payload);
}

Dialogs* App::dialogs() {
  std::lock_guard lock(hostMu_);
  return host_ ? &host_->dialogs() : nullptr;
}

void App::addBackgroundTask(std::function<void(std::stop_token)> task, bool beforeStatusLoop) {
  backgroundTasks_.emplace_back(std::move(task), beforeStatusLoop);
}

void App::addShutdownStep(std::function<void()> step) { shutdownSteps_.push_back(std::move(step)); }

void App::withHost(const std::function<void(Host&)>& f) {
  std::lock_guard lock(hostMu_);
  if (host_) f(*host_);
}

bool App::restarting() {
  std::lock_guard lock(updMu_);
  return restarting_;
}

void App::setRestarting(bool value) {
  std::lock_guard lock(updMu_);
  restarting_ = value;
}

void App::setDownloadHoldHook(std::function<void(bool hold)> hook) {
  std::lock_guard publishing(publishMu_);
  downloadHoldHook_ = std::move(hook);
}

}  // namespace dalvo
