// The launcher status as the application keeps it: one check, the stored
// verdict, the lock test and the background loop.
#include "base/version.h"
#include "core/app.h"
#include "core/hosts.h"

namespace dalvo {

namespace {
constexpr std::chrono::seconds kOfflineRetry{20};
constexpr std::chrono::seconds kRecheck{600};
}  // namespace

LauncherStatus App::CheckStatus() {
  LauncherStatus verdict = offlineStatus(kVersion);
  auto section = fetchRemote(hosts::statusURL(), clock_.wallNow(), stop_.get_token());
  if (section) verdict = decide(kVersion, *section);
  setStatus(verdict);
  return verdict;
}

LauncherStatus App::GetStatus() {
  std::lock_guard lock(statusMu_);
  return status_;
}

bool App::allowed() {
  std::lock_guard lock(statusMu_);
  return !status_.blocked;
}

std::string App::lockedMsg() {
  std::lock_guard lock(statusMu_);
  return status_.title.empty() ? "Launcher terkunci" : "Launcher terkunci: " + status_.title;
}

void App::setStatus(const LauncherStatus& verdict) {
  std::lock_guard publishing(publishMu_);
  {
    std::lock_guard lock(statusMu_);
    status_ = verdict;
  }
  if (downloadHoldHook_ && !shuttingDown_) downloadHoldHook_(verdict.blocked);
  emit("launcher:status", verdict);
}

void App::statusLoop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    LauncherStatus st = CheckStatus();
    auto wait = st.state == "offline" ? kOfflineRetry : kRecheck;
    if (!clock_.sleepFor(wait, stop)) return;
  }
}

}  // namespace dalvo
