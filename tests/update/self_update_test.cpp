// The self-update through the real launcher on every system. Replacing the
// running build and starting the new one are in self_update_linux_test.cpp:
// the Windows swap of a running program is still to come.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "update/self_update_fixture.h"

namespace dalvo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::eventually;
using testing::SelfUpdate;

TEST_F(SelfUpdate, RefusesASecondJobWhileOneRuns) {
  build_ = std::string(4 << 20, 'n');
  bool release = false;
  std::mutex mu;
  std::condition_variable cv;
  serveBuild_ = [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 20s, [&] { return release; });
    res.status = 404;
  };
  start();
  EXPECT_EQ(launcher_->call("StartUpdate").body, json({{"result", nullptr}}));
  EXPECT_EQ(launcher_->call("StartUpdate").body, json({{"error", "update sedang berjalan"}}));
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(eventually([&] { return events_->ended("error"); }));
  EXPECT_EQ(events_->all().back().value("error", ""), "gagal mengunduh update: HTTP 404");
}

}  // namespace
}  // namespace dalvo
