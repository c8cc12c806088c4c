// The self-update through the real launcher, end to end: the new build
// takes the running one's place, starts, and the old file goes; or the old
// build is put back when the new one cannot start.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/platform.h"
#include "support/named_process.h"
#include "update/self_update_fixture.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::eventually;
using testing::SelfUpdate;

// The page address a launcher wrote to its DALVO_UI_URL_FILE: port and token.
struct Served {
  int port = 0;
  std::string token;
};
Served servedAt(const fs::path& urlFile) {
  std::string line = testing::readFile(urlFile);
  line = line.substr(0, line.find('\n'));
  return {std::stoi(line.substr(line.rfind(':') + 1)), line.substr(line.find("token=") + 6)};
}

// Ends the launcher that runs program as the window's Quit does when it has
// written its address to urlFile, and kills it if it is still there after.
struct EndsRunning {
  fs::path program;
  fs::path urlFile;
  ~EndsRunning() {
    if (fs::exists(urlFile)) {
      const Served served = servedAt(urlFile);
      httplib::Client c("127.0.0.1", served.port);
      c.Post("/api/call/Quit", {{"X-Dalvo-Token", served.token}}, "[]", "application/json");
      if (eventually([&] { return testing::runningProgram(program) == 0; }, 10s)) return;
    }
    if (pid_t pid = testing::runningProgram(program)) (void)platform::terminateProcess(pid);
    eventually([&] { return testing::runningProgram(program) == 0; }, 10s);
  }
};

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

TEST_F(SelfUpdate, RestartsIntoTheNewBuildAndRemovesTheOldOne) {
  build_ = testing::readFile(DALVO_NEXT_LAUNCHER_PATH);
  start();
  fs::remove(urlFile_);  // the old instance's address
  EndsRunning endNext{exe_, urlFile_};  // the new one, whatever happens below
  // The web view's profile, which a normal exit deletes, is the new instance's too.
  const fs::path profile = fs::path(launcher_->dataDir()) / "webview";
  fs::create_directories(profile);
  testing::writeFile(profile / "Local Storage", "kept");

  EXPECT_EQ(launcher_->call("StartUpdate").body, json({{"result", nullptr}}));
  // The old instance quits; the new one waits for its lock and only then serves.
  for (;;) {
    if (launcher_->process().wait(20ms)) break;
    ASSERT_FALSE(fs::exists(urlFile_)) << "the new instance ran beside the old one";
  }
  EXPECT_EQ(events_->states(),
            (std::vector<std::string>{"downloading", "verifying", "applying", "restarting"}));
  EXPECT_TRUE(fs::exists(profile / "Local Storage"));

  ASSERT_TRUE(eventually([&] { return fs::exists(urlFile_); }));
  const Served next = servedAt(urlFile_);
  pid_t pid = testing::runningProgram(exe_);
  ASSERT_NE(pid, 0);
  // It was told it is a restart (so it waited for the old one's lock, as
  // above) and not handed the old one's value. Where another process's
  // environment is out of reach, that wait is the proof.
  if (auto env = testing::environmentOf(pid)) {
    EXPECT_NE(env->find("\nDALVO_RESTARTING=1\n"), std::string::npos);
    EXPECT_EQ(env->find("\nDALVO_RESTARTING=0\n"), std::string::npos);
  }

  httplib::Client c("127.0.0.1", next.port);
  json status;
  EXPECT_TRUE(eventually([&] {
    auto res = c.Post("/api/call/GetStatus", {{"X-Dalvo-Token", next.token}}, "[]", "application/json");
    json body = res ? json::parse(res->body, nullptr, false) : json();
    status = body.is_object() ? body.value("result", json()) : json();
    return status.is_object() && status.value("state", "") == "ok";
  })) << status;
  EXPECT_EQ(status["current"], "1.0.6");

  EXPECT_EQ(testing::readFile(exe_), build_);
  EXPECT_TRUE(eventually([&] { return !fs::exists(besideExe(".old")); }));
  EXPECT_FALSE(fs::exists(besideExe(".new")));
}

TEST_F(SelfUpdate, PutsTheOldBuildBackWhenTheNewOneDoesNotStart) {
  build_ = "this is not a program\n";
  start();
  EXPECT_EQ(launcher_->call("StartUpdate").body, json({{"result", nullptr}}));
  ASSERT_TRUE(eventually([&] { return events_->ended("error"); }));
  EXPECT_EQ(events_->states(),
            (std::vector<std::string>{"downloading", "verifying", "applying", "error"}));
  std::string error = events_->all().back().value("error", "");
  EXPECT_EQ(error.rfind("launcher baru gagal dijalankan: ", 0), 0u) << error;

  EXPECT_EQ(testing::readFile(exe_), original_);
  EXPECT_FALSE(fs::exists(besideExe(".old")));
  EXPECT_FALSE(fs::exists(besideExe(".new")));
  EXPECT_EQ(launcher_->result("GetStatus").value("current", ""), "1.0.5");  // still running
  // And a second attempt may be made.
  EXPECT_EQ(launcher_->call("StartUpdate").body, json({{"result", nullptr}}));
  ASSERT_TRUE(eventually([&] { return events_->all().size() > 4 && events_->ended("error"); }));
}

}  // namespace
}  // namespace dalvo
