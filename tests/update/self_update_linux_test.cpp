// The self-update's swap on Linux: the new build renamed over the running
// one, the restart into it, and the old build put back when that fails.
// The Windows swap (the running program renamed aside) is still to come.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "update/self_update_fixture.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::eventually;
using testing::SelfUpdate;
using testing::sha256Hex;

// The pid of the process running path, or 0.
pid_t processRunning(const fs::path& path) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code ec;
    fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
    if (ec || exe != path) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string pid, comm, state;
    stat >> pid >> comm >> state;
    if (state != "Z") return std::stoi(entry.path().filename().string());
  }
  return 0;
}

std::string environOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::replace(env.begin(), env.end(), '\0', '\n');
  return "\n" + env;
}

TEST_F(SelfUpdate, RestartsIntoTheNewBuildAndRemovesTheOldOne) {
  build_ = testing::readFile(DALVO_NEXT_LAUNCHER_PATH);
  start();
  fs::remove(urlFile_);  // the old instance's address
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
  pid_t next = processRunning(exe_);
  ASSERT_NE(next, 0);
  struct EndIt {
    pid_t pid;
    fs::path exe;
    ~EndIt() {
      ::kill(pid, SIGTERM);
      eventually([&] { return processRunning(exe) == 0; }, 10s);
    }
  } endNext{next, exe_};
  EXPECT_NE(environOf(next).find("\nDALVO_RESTARTING=1\n"), std::string::npos);
  EXPECT_EQ(environOf(next).find("\nDALVO_RESTARTING=0\n"), std::string::npos);

  std::string line = testing::readFile(urlFile_);
  line = line.substr(0, line.find('\n'));
  int port = std::stoi(line.substr(line.rfind(':') + 1));
  std::string token = line.substr(line.find("token=") + 6);
  httplib::Client c("127.0.0.1", port);
  json status;
  EXPECT_TRUE(eventually([&] {
    auto res = c.Post("/api/call/GetStatus", {{"X-Dalvo-Token", token}}, "[]", "application/json");
    json body = res ? json::parse(res->body, nullptr, false) : json();
    status = body.is_object() ? body.value("result", json()) : json();
    return status.is_object() && status.value("state", "") == "ok";
  })) << status;
  EXPECT_EQ(status["current"], "1.0.6");

  EXPECT_EQ(testing::readFile(exe_), build_);
  EXPECT_TRUE(eventually([&] { return !fs::exists(appDir_ / "dalvo-launcher.old"); }));
  EXPECT_FALSE(fs::exists(appDir_ / "dalvo-launcher.new"));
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
  EXPECT_FALSE(fs::exists(appDir_ / "dalvo-launcher.old"));
  EXPECT_FALSE(fs::exists(appDir_ / "dalvo-launcher.new"));
  EXPECT_EQ(launcher_->result("GetStatus").value("current", ""), "1.0.5");  // still running
  // And a second attempt may be made.
  EXPECT_EQ(launcher_->call("StartUpdate").body, json({{"result", nullptr}}));
  ASSERT_TRUE(eventually([&] { return events_->all().size() > 4 && events_->ended("error"); }));
}

// A folder the launcher may not change: write permission taken away, and for
// root, whom permissions do not stop, the folder marked immutable.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(fs::path dir) : dir_(std::move(dir)) {}
  ~ReadOnlyFolder() { set(false); }
  bool set(bool readOnly) {
    if (::geteuid() != 0) {
      fs::permissions(dir_, readOnly ? fs::perms(0555) : fs::perms(0755));
      return true;
    }
    int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = readOnly ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
  }

 private:
  fs::path dir_;
};

TEST_F(SelfUpdate, KeepsTheOldBuildRunningWhenItsFolderIsReadOnly) {
  ReadOnlyFolder readOnly(appDir_);
  if (!readOnly.set(true) || !readOnly.set(false))
    GTEST_SKIP() << "this file system cannot make a folder read-only for root";
  build_ = std::string(1 << 20, 'n');
  // The folder turns read-only while the download is under way: the new
  // file is in, the running build cannot be moved aside.
  serveBuild_ = [this, &readOnly](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(
        build_.size(), "application/octet-stream",
        [this, &readOnly](size_t offset, size_t, httplib::DataSink& sink) {
          if (offset == 0) return sink.write(build_.data(), 4096);
          if (offset == 4096) {
            eventually([&] { return fs::exists(appDir_ / "dalvo-launcher.new"); });
            readOnly.set(true);
          }
          return sink.write(build_.data() + offset, build_.size() - offset);
        });
  };
  start();
  EXPECT_EQ(launcher_->call("StartUpdate").body, json({{"result", nullptr}}));
  ASSERT_TRUE(eventually([&] { return events_->ended("error"); }));
  std::string error = events_->all().back().value("error", "");
  EXPECT_EQ(error.rfind("tidak bisa mengganti launcher (folder butuh izin?): ", 0), 0u) << error;
  EXPECT_EQ(testing::readFile(exe_), original_);
  EXPECT_FALSE(fs::exists(appDir_ / "dalvo-launcher.old"));
  EXPECT_EQ(launcher_->result("GetStatus").value("current", ""), "1.0.5");
  EXPECT_FALSE(launcher_->process().wait(300ms).has_value());
}

TEST_F(SelfUpdate, IsNotOfferedWithoutALinuxBuild) {
  linuxBuild_ = false;
  start(false);
  EXPECT_EQ(launcher_->call("StartUpdate").body,
            json({{"error", "update otomatis tidak tersedia, gunakan download manual"}}));
  EXPECT_EQ(launcher_->result("GetStatus").value("downloadUrl", ""), host_.url("/windows-build"));
}

}  // namespace
}  // namespace dalvo
