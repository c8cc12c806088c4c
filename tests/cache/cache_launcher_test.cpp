// The cache through the real launcher: a download interrupted by the
// launcher's end resumes in the next run (the page's probe finds the part and
// its version file, and the new job asks only for the rest), and a Quit does
// not wait for a probe.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/cdn_host.h"
#include "support/launcher.h"
#include "support/loopback_socket.h"
#include "support/temp_dir.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CdnHost;
using testing::Launcher;
using testing::LauncherOptions;
using testing::readFile;
using testing::TempDir;

void waitUntilUnlocked(Launcher& l) {
  for (int i = 0; i < 500; ++i) {
    if (l.result("GetStatus").value("state", "") == "ok") return;
    std::this_thread::sleep_for(20ms);
  }
  FAIL() << "the launcher never got the ok status";
}

nlohmann::json waitForState(Launcher& l, const std::string& state) {
  nlohmann::json st;
  for (int i = 0; i < 1000; ++i) {
    st = l.result("GetDownloadState");
    if (st.value("state", "") == state) break;
    std::this_thread::sleep_for(20ms);
  }
  return st;
}

TEST(CacheThroughTheLauncher, DownloadResumesAfterARestart) {
  CdnHost cdn;
  std::string body(6 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = char(i * 7 + i / 4096);
  cdn.put("/DalvoCache.zip", body, "Wed, 05 Mar 2025 09:07:31 GMT");
  cdn.faults("/DalvoCache.zip", {.slowMs = 20});
  TempDir home;
  const fs::path data = home / "Downloads" / "DalvoCache" / "DalvoCache.zip";
  LauncherOptions opts;
  // The home folder holds Downloads: $HOME on Linux, %USERPROFILE% on Windows.
  opts.env = {"DALVO_CDN_URL=" + cdn.base(), "HOME=" + home.str(), "USERPROFILE=" + home.str()};

  {
    Launcher first(opts);
    waitUntilUnlocked(first);
    EXPECT_EQ(first.result("GetCacheInfo")["size"], body.size());
    EXPECT_TRUE(first.result("StartDownload").is_null());
    std::error_code ec;
    while (fs::file_size(data, ec) < (2u << 20) || ec) std::this_thread::sleep_for(10ms);
    first.process().signal(9);  // SIGKILL, no goodbye: the part and its version file are left
  }
  const auto have = fs::file_size(data);
  EXPECT_EQ(readFile(data.string() + ".ver"), "2025.03.05-0907");

  cdn.faults("/DalvoCache.zip", {});
  Launcher second(opts);
  waitUntilUnlocked(second);
  second.result("GetCacheInfo");
  auto st = second.result("GetDownloadState");
  EXPECT_EQ(st["state"], "paused");
  EXPECT_EQ(st["downloaded"], have);
  EXPECT_EQ(st["message"], "Unduhan sebelumnya ditemukan. Klik Lanjutkan.");
  EXPECT_TRUE(second.result("StartDownload").is_null());
  EXPECT_EQ(waitForState(second, "done")["message"], "Download selesai");
  EXPECT_TRUE(readFile(data) == body);
  EXPECT_EQ(cdn.requests().back().range, "bytes=" + std::to_string(have) + "-");
}

// A Quit never waits out a call that is still waiting on the network: a CDN
// that takes the connection and never answers would hold a probe for 15 s
// a request.
TEST(CacheThroughTheLauncher, QuitEndsTheLauncherWhileAProbeStillWaits) {
  int port = 0;
  // Never accepted: the handshake never starts.
  const testing::loopback::Socket silent = testing::loopback::listenTcp(&port);
  LauncherOptions opts;
  opts.env = {"DALVO_CDN_URL=https://127.0.0.1:" + std::to_string(port)};
  Launcher l(opts);
  waitUntilUnlocked(l);
  std::thread pending([&] { (void)l.call("GetCacheInfo"); });
  std::this_thread::sleep_for(300ms);  // the probe is under way
  const auto quit = std::chrono::steady_clock::now();
  l.result("Quit");
  EXPECT_EQ(l.process().wait(std::chrono::seconds(30)), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - quit, 5s);
  pending.join();
  testing::loopback::close(silent);
}

}  // namespace
}  // namespace dalvo
