#include "app.h"

#include "paths.h"
#include "platform/platform.h"
#include "version.h"

namespace dalvo {
namespace {

bool isTheme(const std::string& t) {
  return t == "blue" || t == "crimson" || t == "emerald" || t == "violet";
}

}  // namespace

App::App(AppOptions opts)
    : clock_(opts.clock ? *opts.clock : systemClock()),
      cfg_(opts.configPath.empty() ? dataDir({"config.json"}) : opts.configPath),
      status_(checkingStatus()) {}

App::~App() { endContext(); }

void App::startup(Host& host) {
  {
    std::lock_guard lock(hostMu_);
    host_ = &host;
  }
  tasks_.emplace_back([this](std::stop_token) { statusLoop(stop_.get_token()); });
}

void App::shutdown() {
  pauseDownload();
  cfg_.close();
  // The window is closing: cut short any status check still waiting on the
  // network, so the shell's workers finish at once.
  stop_.request_stop();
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

Config App::GetConfig() { return cfg_.get(); }

Config App::SaveUIPrefs(const std::string& theme, bool sidebarCollapsed, bool autoMin) {
  const std::string stored = isTheme(theme) ? theme : "blue";
  return cfg_.update([&](Config& c) {
    c.theme = stored;
    c.sidebarCollapsed = sidebarCollapsed;
    c.autoMin = autoMin;
  });
}

void App::Minimise() {
  std::lock_guard lock(hostMu_);
  if (host_) host_->minimise();
}

void App::Quit() {
  std::lock_guard lock(hostMu_);
  if (host_) host_->quit();
}

void App::SetHeight(int height) {
  std::lock_guard lock(hostMu_);
  if (host_) host_->setSize(kWindowWidth, height);
}

void App::OpenURL(const std::string& address) {
  if (address.rfind("https://", 0) != 0) return;
  (void)platform::openWithDefault(address);
}

void App::OpenFolder(const std::string& path) {
  if (path.empty()) return;
  (void)platform::openWithDefault(path);
}

bool App::restarting() {
  std::lock_guard lock(updMu_);
  return restarting_;
}

void App::setRestarting(bool value) {
  std::lock_guard lock(updMu_);
  restarting_ = value;
}

void App::setPauseDownloadHook(std::function<void()> hook) {
  std::lock_guard lock(hookMu_);
  pauseDownloadHook_ = std::move(hook);
}

void App::pauseDownload() {
  std::function<void()> hook;
  {
    std::lock_guard lock(hookMu_);
    hook = pauseDownloadHook_;
  }
  if (hook) hook();
}

}  // namespace dalvo
