/*
 * Runs App and Desktop against a local TLS server whose answer each test sets with serve(), using
 * a fake clock for the status loop and a recording host as the window. A check fetches the
 * document and turns it into a verdict, which sets the lock, the event sent to the window and the
 * hold on the download. startup() starts the loop and connects the window; before it, events and
 * window calls are dropped. After shutdown() preferences are no longer written and the download
 * hook is no longer called.
 */
#include "core/app.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/desktop.h"
#include "support/env.h"
#include "support/fake_clock.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"
#include "support/tls_host.h"

namespace dalvo {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::RecordingHost;
using testing::TempDir;
using testing::TlsHost;

class AppTest : public ::testing::Test {
 protected:
  // The order matters: the handler is in place before the server starts, the URL is taken from the
  // started server, and the variable is set before the App that depends on it exists.
  void SetUp() override {
    host_.server().Get("/launcher.json", [this](const httplib::Request&, httplib::Response& res) {
      // The handler runs on a server thread while the test changes the answer, hence the lock.
      std::lock_guard lock(mu_);
      ++hits_;
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    host_.start();
    dalvo::testing::setEnv("DALVO_STATUS_URL", host_.url("/launcher.json"));
    app_ = std::make_unique<App>(
        AppOptions{(dir_ / "VodedErarerez" / "config.json").string(), &clock_});
    desktop_ = std::make_unique<Desktop>(*app_);
  }
  // Desktop refers to the App and so goes first. The variable is removed only once no App is left
  // that could check against another address.
  void TearDown() override {
    desktop_.reset();
    app_.reset();
    dalvo::testing::unsetEnv("DALVO_STATUS_URL");
  }

  // Both fields change under one lock, so no request gets the new status with the old body.
  void serve(int status, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
  }

  TempDir dir_;
  FakeClock clock_;
  std::mutex mu_;
  int status_ = 200, hits_ = 0;
  std::string body_ = R"({"launcher":{}})";
  // After what its handler reads: it stops, and its last answer ends,
  // before they are gone.
  dalvo::testing::ScopedEnv caEnv_ =
      dalvo::testing::ScopedEnv({{"DALVO_CA_FILE", TlsHost::certificate().first}});
  TlsHost host_;
  std::unique_ptr<App> app_;
  std::unique_ptr<Desktop> desktop_;  // the window and preference operations
  // Declared last and so destroyed first, which is fine because TearDown has already ended the App
  // that was given it.
  RecordingHost window_;
};

TEST_F(AppTest, LockedUntilTheFirstCheckWithTheCheckingTitle) {
  EXPECT_FALSE(app_->allowed());
  EXPECT_EQ(app_->lockedMsg(), "Launcher terkunci: Memeriksa pembaruan");
  // refuseWhenLocked returns an optional refusal in the caller's own result type. It can be
  // dereferenced here because the App is still locked; once a check has passed it is empty.
  SettingsResult locked = *app_->refuseWhenLocked<SettingsResult>();
  EXPECT_FALSE(locked.ok);
  EXPECT_EQ(locked.msg, "Launcher terkunci: Memeriksa pembaruan");
  EXPECT_EQ(app_->refuseWhenLocked<Result<std::string>>()->error(),
            "Launcher terkunci: Memeriksa pembaruan");

  EXPECT_EQ(app_->CheckStatus().state, "ok");
  EXPECT_TRUE(app_->allowed());
  EXPECT_FALSE(app_->refuseWhenLocked<SettingsResult>().has_value());
}

TEST_F(AppTest, LockMessageWithoutATitle) {
  LauncherStatus st = offlineStatus("1.0.5");
  // With no title the colon must go too, not just the text after it.
  st.title.clear();
  app_->setStatus(st);
  EXPECT_EQ(app_->lockedMsg(), "Launcher terkunci");
}

TEST_F(AppTest, EventsBeforeStartupAreDroppedAndEveryCheckEmitsAfterwards) {
  app_->CheckStatus();  // before startup: no host, nothing to deliver
  app_->startup(window_);
  auto events = window_.waitForEvents(1);  // the loop's first check, at once
  // The loop sleeps only after its check, so from here on it adds no event: the clock is never
  // advanced. Exactly two events can then be expected.
  ASSERT_TRUE(clock_.waitForSleeps(1));
  app_->CheckStatus();  // the same verdict is emitted again
  events = window_.waitForEvents(2);
  ASSERT_EQ(events.size(), 2u);
  for (const auto& [name, payload] : events) {
    EXPECT_EQ(name, "launcher:status");
    EXPECT_EQ(payload["state"], "ok");
  }
}

TEST_F(AppTest, StatusLoopRetriesOfflineEvery20sAndOtherwiseEvery10Minutes) {
  serve(404, "");
  app_->startup(window_);
  // Waiting for the n-th sleep means that the n-th check is complete, so GetStatus and the last
  // sleep belong together.
  ASSERT_TRUE(clock_.waitForSleeps(1));
  EXPECT_EQ(app_->GetStatus().state, "offline");
  EXPECT_EQ(clock_.sleeps().back(), 20s);

  // The new answer must be in place before the clock moves, since advancing it wakes the loop for
  // its next request.
  serve(200, R"({"launcher":{"latest_version":"1.0.6"}})");
  clock_.advance(20s);
  ASSERT_TRUE(clock_.waitForSleeps(2));
  EXPECT_EQ(app_->GetStatus().state, "update");
  EXPECT_EQ(clock_.sleeps().back(), 600s);

  serve(200, R"({"launcher":{"maintenance":true}})");
  clock_.advance(599s);  // not yet
  clock_.advance(1s);
  ASSERT_TRUE(clock_.waitForSleeps(3));
  EXPECT_EQ(app_->GetStatus().state, "maintenance");

  app_->endContext();  // the loop ends at once, in the middle of its wait
}

TEST_F(AppTest, EveryVerdictHoldsOrReleasesTheDownloadUntilShutdown) {
  // The hook holds a reference to this local, which is gone before TearDown runs; the shutdown()
  // below ends the calls in time.
  std::vector<bool> holds;  // under the publication lock, so in order
  app_->setDownloadHoldHook([&](bool hold) { holds.push_back(hold); });
  app_->setStatus(decide("1.0.5", LauncherSection{}));
  serve(500, "");
  EXPECT_EQ(app_->CheckStatus().state, "offline");
  serve(200, R"({"launcher":{}})");
  EXPECT_EQ(app_->CheckStatus().state, "ok");
  // One entry per verdict: ok releases (false), offline holds (true), ok releases again (false).
  EXPECT_EQ(holds, (std::vector<bool>{false, true, false}));
  app_->shutdown();
  app_->setStatus(decide("1.0.5", LauncherSection{}));  // a check that ends after the close
  EXPECT_EQ(holds.size(), 3u);
}

// Letter case is folded and an unknown or empty theme becomes blue, so the stored value is one the
// launcher knows.
TEST_F(AppTest, SaveUIPrefsNormalisesTheThemeAndStoresAutoMinExplicitly) {
  struct Case {
    const char* theme;
    const char* stored;
  } cases[] = {{"Blue", "blue"},
               {"violet", "violet"},
               {"red", "blue"},
               {"", "blue"},
               {"emerald", "emerald"}};
  for (const auto& c : cases)
    EXPECT_EQ(desktop_->SaveUIPrefs(c.theme, true, true).theme, c.stored) << c.theme;

  // Both flags are false, yet they are stored differently: autoMin is written out, because a
  // missing value means it was never chosen, while a false sidebarCollapsed is left out.
  Config after = desktop_->SaveUIPrefs("violet", false, false);
  ASSERT_TRUE(after.autoMin.has_value());
  EXPECT_FALSE(*after.autoMin);
  auto onDisk = nlohmann::json::parse(testing::readFile(dir_ / "VodedErarerez" / "config.json"));
  EXPECT_EQ(onDisk["theme"], "violet");
  EXPECT_EQ(onDisk["autoMin"], false);
  EXPECT_FALSE(onDisk.contains("sidebarCollapsed"));
}

TEST_F(AppTest, AfterShutdownPreferencesStayInMemoryOnly) {
  desktop_->SaveUIPrefs("crimson", false, true);
  app_->shutdown();
  // The returned record shows the change although the file keeps the earlier theme.
  EXPECT_EQ(desktop_->SaveUIPrefs("emerald", false, true).theme, "emerald");
  auto onDisk = nlohmann::json::parse(testing::readFile(dir_ / "VodedErarerez" / "config.json"));
  EXPECT_EQ(onDisk["theme"], "crimson");
}

TEST_F(AppTest, WindowOperationsReachTheHostOnlyAfterStartup) {
  // Calls made now are dropped, not queued: after startup the count is 1, not 2.
  desktop_->Minimise();
  desktop_->SetHeight(600);
  EXPECT_EQ(window_.minimised, 0);
  app_->startup(window_);
  desktop_->Minimise();
  desktop_->SetHeight(600);
  desktop_->Quit();
  EXPECT_EQ(window_.minimised, 1);
  // SetHeight takes the height alone; the width of 1140 is supplied behind it.
  EXPECT_EQ(window_.size, std::make_pair(1140, 600));
  EXPECT_EQ(window_.quits, 1);
}

}  // namespace
}  // namespace dalvo
