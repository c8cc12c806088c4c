// The cache capability as the wiring builds it, over a FiveM folder and a
// download folder in a temporary folder and a CDN host on loopback: the
// fixture every file of the cache suite shares.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher.h"
#include "support/cdn_host.h"
#include "support/env.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace dalvo {

inline LauncherStatus okStatus() {
  LauncherStatus s;
  s.state = "ok";
  return s;
}

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fivemDir_ = (dir_ / "FiveM.app").string();
    std::filesystem::create_directories(std::filesystem::path(fivemDir_) / "data");
  }
  void TearDown() override { launcher_.reset(); }

  // The CDN's certificate, trusted for this test only: later tests' children
  // must not inherit it.
  testing::ScopedEnv trustCdn_{{{"DALVO_CA_FILE", testing::CdnHost::caFile()}}};

  void start(const std::string& cacheUrl, bool withFiveM = true) {
    nlohmann::json cfg = {{"cacheUrl", cacheUrl},
                          {"downloadDir", downloads()},
                          {"fivemDir", withFiveM ? fivemDir_ : ""}};
    testing::writeFile(dir_ / "data" / "config.json", cfg.dump());
    LauncherPorts ports;
    ports.processes.fivemRunning = [this] { return running_; };
    launcher_ = std::make_unique<Launcher>(
        AppOptions{(dir_ / "data" / "config.json").string(), &clock_}, std::move(ports));
    bridge_ = std::make_unique<Bridge>();
    launcher_->registerOperations(*bridge_);
    launcher_->app().setStatus(okStatus());
  }
  nlohmann::ordered_json call(const std::string& op,
                              nlohmann::json args = nlohmann::json::array()) {
    auto a = bridge_->call(op, args);
    EXPECT_NE(a.outcome, Bridge::Outcome::kNotFound) << op;
    return a.value;
  }
  nlohmann::ordered_json clear(const std::vector<std::string>& ids) {
    nlohmann::json args = nlohmann::json::array();
    args.push_back(ids);
    return call("ClearFiveMCache", args);
  }
  std::string downloads() const { return (dir_ / "dl").string(); }
  std::filesystem::path data() const { return std::filesystem::path(fivemDir_) / "data"; }

  testing::TempDir dir_;
  testing::FakeClock clock_;
  testing::CdnHost cdn_;
  std::string fivemDir_;
  bool running_ = false;
  std::unique_ptr<Launcher> launcher_;
  std::unique_ptr<Bridge> bridge_;
};

}  // namespace dalvo
