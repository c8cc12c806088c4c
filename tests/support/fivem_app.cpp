#include "support/fivem_app.h"

#include "fivem/processes.h"

namespace dalvo::testing {

Result<std::string> ListDialogs::pickFolder(const DialogOptions& opts) {
  shown.push_back(opts);
  if (answers.empty()) return std::string();
  Result<std::string> next = answers.front();
  answers.pop_front();
  return next;
}

ProcessPort FiveMAppTest::forwardingPort() {
  return {[this] { return processes.fivemRunning(); }, [this] { return processes.snapshotNames(); },
          [this] { return processes.terminateFiveM(); },
          [this](const std::string& uri) { return processes.launchURI(uri); }};
}

void FiveMAppTest::SetUp() {
  processes.fivemRunning = [this] {
    ++runningQueries;
    return running;
  };

  status.server().Get("/launcher.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"launcher":{}})", "application/json");
  });
  status.start();
  env = std::make_unique<ScopedEnv>(std::vector<std::pair<std::string, std::optional<std::string>>>{
      {"LOCALAPPDATA", tree.local()},
      {"APPDATA", tree.roaming()},
      {"DALVO_STATUS_URL", status.url("/launcher.json")},
      {"DALVO_CA_FILE", status.caFile()}});
  app = std::make_unique<App>(AppOptions{configPath(), &clock});
  fivem = std::make_unique<FiveM>(*app, forwardingPort());
  app->startup(host);
  // The status loop sleeps once its first check is done.
  ASSERT_TRUE(clock.waitForSleeps(1));
  ASSERT_TRUE(app->allowed()) << app->GetStatus().state;
}

void FiveMAppTest::TearDown() {
  fivem.reset();
  app.reset();
  env.reset();
}

FiveMAppTest::LockedApp FiveMAppTest::lockedApp() {
  LockedApp locked;
  locked.app =
      std::make_unique<App>(AppOptions{(lockedDir_ / "config.json").string(), &lockedClock_});
  locked.fivem = std::make_unique<FiveM>(*locked.app, forwardingPort());
  return locked;
}

}  // namespace dalvo::testing
