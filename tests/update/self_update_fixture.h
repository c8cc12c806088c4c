// The self-update's fixture with real processes: a copy of the launcher in
// its own folder, the new build served over HTTPS on loopback, the page's
// events read from the browser shell's event stream. Shared by
// self_update_test.cpp and self_update_linux_test.cpp.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "base/textutil.h"
#include "support/host.h"
#include "support/launcher.h"
#include "support/temp_dir.h"
#include "support/tls_host.h"

namespace dalvo::testing {

namespace fs = std::filesystem;
using nlohmann::json;

inline std::string sha256Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  return text::hex(std::string_view(reinterpret_cast<const char*>(md), n));
}

template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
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
    original_ = readFile(exe_);
    // download_url and sha256 name the Windows build, linux_download_url and
    // linux_sha256 the Linux one: /build is this system's.
    host_.server().Get("/launcher.json", [this](const httplib::Request&, httplib::Response& res) {
      json launcher = {{"latest_version", "1.0.6"}};
      if (kWindowsBuild) {
        launcher["download_url"] = host_.url("/build");
        launcher["sha256"] = sha256Hex(build_);
      } else {
        launcher["download_url"] = host_.url("/windows-build");
        launcher["sha256"] = sha256Hex("windows");
        if (linuxBuild_) {
          launcher["linux_download_url"] = host_.url("/build");
          launcher["linux_sha256"] = sha256Hex(build_);
        }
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
    LauncherOptions opts;
    opts.program = exe_.string();
    opts.statusURL = host_.url("/launcher.json");
    opts.caFile = host_.caFile();
    // An ordinary start whatever the value; the restart must not inherit it.
    opts.env = {"DALVO_UI_URL_FILE=" + urlFile_.string(), "DALVO_RESTARTING=0"};
    launcher_ = std::make_unique<Launcher>(opts);
    ASSERT_TRUE(eventually([&] {
      json st = launcher_->result("GetStatus");
      return st.value("state", "") == "update" && st.value("selfUpdate", false) == expectSelfUpdate;
    })) << launcher_->result("GetStatus").dump();
    events_ = std::make_unique<UpdateEvents>(launcher_->port(), launcher_->token());
  }

  // The new build's download (".new") or the old build set aside (".old").
  fs::path besideExe(const char* suffix) const { return exe_.string() + suffix; }

  TempDir dir_;
  fs::path appDir_ = dir_ / "app";
  fs::path exe_ = appDir_ / (kWindowsBuild ? "dalvo-launcher.exe" : "dalvo-launcher");
  fs::path urlFile_ = dir_ / "ui-url";
  std::string original_;
  std::string build_;
  bool linuxBuild_ = true;  // whether the document names a Linux build
  std::function<void(const httplib::Request&, httplib::Response&)> serveBuild_;
  TlsHost host_;
  std::unique_ptr<Launcher> launcher_;
  std::unique_ptr<UpdateEvents> events_;
};

}  // namespace dalvo::testing
