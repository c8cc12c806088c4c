// The browser shell with a window around its page (Edge's app window on
// Windows), in this process with a window that records what it was asked:
// the one-time launch code that stands in for the token on the window's
// command line, and the page's window operations reaching the window.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/app.h"
#include "core/bridge.h"
#include "platform/instance_present.h"
#include "platform/platform.h"
#include "shell/page_window.h"
#include "support/env.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace dalvo {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::TempDir;

struct WindowLog {
  std::mutex mu;
  std::condition_variable cv;
  std::string address;
  std::function<void()> closed;
  int minimised = 0, presented = 0, closes = 0;
  std::pair<int, int> size;
};

class RecordingWindow final : public PageWindow {
 public:
  explicit RecordingWindow(WindowLog& log) : log_(log) {}
  Status open(const std::string& address, std::function<void()> closed) override {
    std::lock_guard lock(log_.mu);
    log_.address = address;
    log_.closed = std::move(closed);
    log_.cv.notify_all();
    return Status::OK();
  }
  void minimise() override { bump(log_.minimised); }
  void present() override { bump(log_.presented); }
  void setSize(int w, int h) override {
    std::lock_guard lock(log_.mu);
    log_.size = {w, h};
  }
  void close() override { bump(log_.closes); }

 private:
  void bump(int& n) {
    std::lock_guard lock(log_.mu);
    ++n;
  }
  WindowLog& log_;
};

class BrowserShellLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<App>(AppOptions{(dir_ / "VodedErarerez" / "config.json").string(),
                                            &clock_});
    shell_ = makeWindowedBrowserShell(std::make_unique<RecordingWindow>(log_));
    runner_ = std::thread([this] { ran_ = shell_->run(*app_, bridge_); });
    std::unique_lock lock(log_.mu);
    ASSERT_TRUE(log_.cv.wait_for(lock, 10s, [&] { return !log_.address.empty(); }));
    // http://127.0.0.1:PORT/launch?code=CODE
    const std::string& a = log_.address;
    port_ = std::stoi(a.substr(a.rfind(':') + 1));
    path_ = a.substr(a.find('/', 7));
    lock.unlock();
    // The window opens before the application starts: wait for that too.
    for (auto end = std::chrono::steady_clock::now() + 10s; !app_->dialogs();
         std::this_thread::sleep_for(1ms))
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "the application never started";
  }
  void TearDown() override {
    if (runner_.joinable()) {
      shell_->requestQuit();
      runner_.join();
    }
    app_->endContext();
  }

  httplib::Result get(const std::string& path) {
    httplib::Client c("127.0.0.1", port_);
    return c.Get(path.c_str());
  }

  // No status host: the first check fails at once on loopback.
  testing::ScopedEnv env_{{{"DALVO_STATUS_URL", "https://127.0.0.1:1/launcher.json"}}};
  TempDir dir_;
  FakeClock clock_;
  std::unique_ptr<App> app_;
  Bridge bridge_;
  WindowLog log_;
  std::unique_ptr<Shell> shell_;
  std::thread runner_;
  Status ran_ = Status::OK();
  int port_ = 0;
  std::string path_;
};

TEST_F(BrowserShellLaunch, TheCodeIsTradedOnceForTheTokenedPage) {
  ASSERT_EQ(path_.rfind("/launch?code=", 0), 0u) << path_;
  const std::string code = path_.substr(13);
  EXPECT_GE(code.size(), 32u);

  const std::string wrong(code.size(), code[0] == '0' ? '1' : '0');
  for (const std::string& refused :
       {std::string("/launch"), std::string("/launch?code="), "/launch?code=" + wrong,
        "/launch?code=" + code.substr(1)}) {
    auto res = get(refused);
    ASSERT_TRUE(res) << refused;
    EXPECT_EQ(res->status, 403) << refused;
  }

  auto traded = get(path_);
  ASSERT_TRUE(traded);
  EXPECT_EQ(traded->status, 303);
  const std::string page = traded->get_header_value("Location");
  ASSERT_EQ(page.rfind("/?token=", 0), 0u) << page;
  EXPECT_EQ(page.find(code), std::string::npos);
  auto shown = get(page);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->status, 200);

  auto again = get(path_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 403);
}

TEST_F(BrowserShellLaunch, ALateCodeIsRefusedAndSpent) {
  clock_.advance(kLaunchCodeLife + 1s);
  auto late = get(path_);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 403);
  clock_.advance(-(kLaunchCodeLife + 1s));  // back in time: still spent
  auto again = get(path_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 403);
}

TEST_F(BrowserShellLaunch, ThePageAndASecondStartActOnTheWindowAndItsClosingEndsTheRun) {
  app_->withHost([](Host& h) {
    h.minimise();
    h.setSize(1140, 600);
  });
  platform::presentWindow();  // as a second start's request arrives
  {
    std::lock_guard lock(log_.mu);
    EXPECT_EQ(log_.minimised, 1);
    EXPECT_EQ(log_.size, std::make_pair(1140, 600));
    EXPECT_EQ(log_.presented, 1);
  }
  std::function<void()> closed;
  {
    std::lock_guard lock(log_.mu);
    closed = log_.closed;
  }
  closed();  // the user closed the window
  runner_.join();
  EXPECT_TRUE(ran_.ok());
  platform::presentWindow();
  std::lock_guard lock(log_.mu);
  EXPECT_EQ(log_.closes, 1);
  EXPECT_EQ(log_.presented, 1);  // no longer handled once the run ended
}

}  // namespace
}  // namespace dalvo
