// An application object and its FiveM capability, let in by a status host on loopback, over a
// FiveM tree in a temporary folder (LOCALAPPDATA and APPDATA point into it),
// with folder picks answered from a list and the running test under the
// test's control. The replaceable process functions are put back afterwards.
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
  bool running = false;          // what fivemRunning answers
  int runningQueries = 0;        // how often it was asked

 private:
  std::function<bool()> savedRunning_;
  std::function<std::vector<std::string>()> savedNames_;
  std::function<Result<int>()> savedTerminate_;
  std::function<Status(const std::string&)> savedLaunch_;
  FakeClock lockedClock_;
  TempDir lockedDir_;
};

}  // namespace dalvo::testing
