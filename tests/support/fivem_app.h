// An application object and its FiveM capability, let in by a status host on loopback, over a
// FiveM tree in a temporary folder (LOCALAPPDATA and APPDATA point into it),
// with folder picks answered from a list and the running test under the
// test's control: the capability's process functions are the fixture's
// `processes`, which a test may replace at any time.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/app.h"
#include "fivem/fivem.h"
#include "support/fake_clock.h"
#include "support/fivem_tree.h"
#include "support/tls_host.h"

namespace dalvo::testing {

// Folder dialogs answered in turn from a list; records what each was shown.
class ListDialogs final : public Dialogs {
 public:
  Result<std::string> pickFolder(const DialogOptions& opts) override;
  Result<std::string> openFile(const DialogOptions& opts) override { return pickFolder(opts); }
  Result<std::string> saveFile(const DialogOptions& opts) override { return pickFolder(opts); }

  std::deque<Result<std::string>> answers;
  std::vector<DialogOptions> shown;
};

class ListHost final : public Host {
 public:
  void emit(const std::string&, const nlohmann::ordered_json&) override {}
  void minimise() override {}
  void quit() override {}
  void setSize(int, int) override {}
  Dialogs& dialogs() override { return dialogs_; }
  ListDialogs& list() { return dialogs_; }

 private:
  ListDialogs dialogs_;
};

class FiveMAppTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // An application that never got a status verdict (locked), with its
  // FiveM capability.
  struct LockedApp {
    std::unique_ptr<App> app;
    std::unique_ptr<FiveM> fivem;
    FiveM* operator->() { return fivem.get(); }
  };
  LockedApp lockedApp();
  std::string configPath() const {
    return (tree.root() / "VodedErarerez" / "config.json").string();
  }

  FiveMTree tree;
  FakeClock clock;
  TlsHost status;
  ListHost host;
  std::unique_ptr<ScopedEnv> env;
  std::unique_ptr<App> app;
  std::unique_ptr<FiveM> fivem;  // over app
  bool running = false;          // what processes.fivemRunning answers
  int runningQueries = 0;        // how often it was asked
  // What the FiveM capabilities' process functions do; the real thing
  // except the running test.
  ProcessPort processes;

 private:
  // A port that calls through to `processes` as it is at each call.
  ProcessPort forwardingPort();

  FakeClock lockedClock_;
  TempDir lockedDir_;
};

}  // namespace dalvo::testing
