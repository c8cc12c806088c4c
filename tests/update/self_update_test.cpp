// The self-update with real processes: a copy of the launcher in its own
// folder, the new build served over HTTPS on loopback, the page's events read
// from the browser shell's event stream.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/launcher.h"
#include "support/temp_dir.h"
#include "support/tls_host.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::TempDir;
using testing::TlsHost;

std::string sha256Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  std::string hex;
  char buf[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", md[i]);
    hex += buf;
  }
  return hex;
}

template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 15s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(20ms)) {
    if (done()) return true;
  }
  return done();
}

// The "update:progress" payloads of one launcher, read from its event stream
// until the stream ends.
class UpdateEvents {
 public:
  UpdateEvents(int port, const std::string& token) {
    thread_ = std::thread([this, port, token] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(120, 0);
      std::string buffer;
      c.Get(("/api/events?token=" + token).c_str(), [&](const char* data, size_t n) {
        buffer.append(data, n);
        for (size_t end; (end = buffer.find("\n\n")) != std::string::npos;
             buffer.erase(0, end + 2)) {
          std::string block = buffer.substr(0, end);
          if (block.find("event: update:progress") == std::string::npos) continue;
          size_t data = block.find("data: ");
          if (data == std::string::npos) continue;
          std::lock_guard lock(mu_);
          events_.push_back(json::parse(block.substr(data + 6), nullptr, false));
        }
        return !stop_;
      });
    });
  }
  ~UpdateEvents() {
    stop_ = true;
    thread_.join();
  }
  std::vector<json> all() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // The states in order, repeats of one state folded into one.
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (const json& e : all()) {
      std::string s = e.value("state", "");
      if (out.empty() || out.back() != s) out.push_back(s);
    }
    return out;
  }
  bool ended(const std::string& state) {
    auto s = states();
    return !s.empty() && s.back() == state;
  }

 private:
  std::mutex mu_;
  std::vector<json> events_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// A launcher copied into a folder of its own (the update replaces that copy),
// a status host naming the new build, and the host serving it.
class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(appDir_);
    fs::copy_file(DALVO_LAUNCHER_PATH, exe_);
    original_ = testing::readFile(exe_);
    host_.server().Get("/launcher.json", [this](const httplib::Request&, httplib::Response& res) {
      json launcher = {{"latest_version", "1.0.6"},
                       {"download_url", host_.url("/windows-build")},
                       {"sha256", sha256Hex("windows")}};
      if (linuxBuild_) {
        launcher["linux_download_url"] = host_.url("/build");
        launcher["linux_sha256"] = sha256Hex(build_);
      }
      res.set_content(json{{"launcher", launcher}}.dump(), "application/json");
    });
    host_.server().Get("/build", [this](const httplib::Request& req, httplib::Response& res) {
      if (serveBuild_)
        serveBuild_(req, res);
      else
        res.set_content(build_, "application/octet-stream");
    });
    host_.start();
  }

  // The event reader ends with the launcher's stream: the launcher goes first.
  void TearDown() override {
    launcher_.reset();
    events_.reset();
  }

  void start(bool expectSelfUpdate = true) {
    testing::LauncherOptions opts;
    opts.program = exe_.string();
    opts.statusURL = host_.url("/launcher.json");
    opts.caFile = host_.caFile();
    // An ordinary start whatever the value; the restart must not inherit it.
    opts.env = {"DALVO_UI_URL_FILE=" + urlFile_.string(), "DALVO_RESTARTING=0"};
    launcher_ = std::make_unique<testing::Launcher>(opts);
    ASSERT_TRUE(eventually([&] {
      json st = launcher_->result("GetStatus");
      return st.value("state", "") == "update" && st.value("selfUpdate", false) == expectSelfUpdate;
    })) << launcher_->result("GetStatus").dump();
    events_ = std::make_unique<UpdateEvents>(launcher_->port(), launcher_->token());
  }

  TempDir dir_;
  fs::path appDir_ = dir_ / "app";
  fs::path exe_ = appDir_ / "dalvo-launcher";
  fs::path urlFile_ = dir_ / "ui-url";
  std::string original_;
  std::string build_;
  bool linuxBuild_ = true;
  std::function<void(const httplib::Request&, httplib::Response&)> serveBuild_;
  TlsHost host_;
  std::unique_ptr<testing::Launcher> launcher_;
  std::unique_ptr<UpdateEvents> events_;
};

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
