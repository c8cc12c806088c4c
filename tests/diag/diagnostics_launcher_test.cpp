// The diagnostic report through the real launcher's browser shell, with the
// configured gates on loopback: one accepting, one refused.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <thread>

#include "support/fivem_tree.h"
#include "support/host.h"
#include "support/launcher.h"
#include "support/loopback_socket.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FiveMTree;
using testing::Launcher;
using testing::LauncherOptions;
using testing::TempDir;
using testing::writeFile;

TEST(DiagnosticsThroughTheLauncher, ReportsGatesAndTheNewestLog) {
  httplib::Server open;
  const int openPort = open.bind_to_any_port("127.0.0.1");
  std::thread accept([&] { open.listen_after_bind(); });
  while (!open.is_running()) std::this_thread::yield();    // so stop() below is not lost
  const int closedPort = testing::loopback::closedPort();  // connections are refused

  FiveMTree tree;
  writeFile(fs::path(tree.app()) / "logs" / "CitizenFX_log_1.log", "hello\nscript error here\n");
  // The launcher's data folder is under $XDG_CONFIG_HOME on Linux, under
  // %APPDATA% (the tree's roaming folder) on Windows.
  TempDir home;
  const fs::path configHome = testing::kWindowsBuild ? fs::path(tree.roaming()) : home.path();
  const json config = {
      {"gates",
       {{{"id", "a"}, {"name", "Loopback"}, {"host", "127.0.0.1"}, {"port", openPort}},
        {{"id", "b"}, {"name", "Closed"}, {"host", "127.0.0.1"}, {"port", closedPort}}}}};
  writeFile(configHome / "VodedErarerez" / "config.json", config.dump());
  LauncherOptions opts;
  opts.env = tree.env();
  opts.env.push_back("XDG_CONFIG_HOME=" + home.str());
  Launcher l(opts);

  json r = l.result("RunDiagnostics");
  open.stop();
  accept.join();
  ASSERT_TRUE(r.is_object()) << r.dump();
  std::vector<std::string> gates;
  for (const json& c : r["checks"]) {
    const std::string name = c["name"];
    if (name.rfind("Gate ", 0) == 0) gates.push_back(name + " " + c["status"].get<std::string>());
  }
  EXPECT_EQ(gates, (std::vector<std::string>{"Gate Loopback ok", "Gate Closed err"}));
  ASSERT_EQ(r["logs"].size(), 1u);
  EXPECT_EQ(r["logs"][0]["snippet"], "script error here");
  EXPECT_EQ(r["logsDir"], (fs::path(tree.app()) / "logs").string());
  EXPECT_NE(r["summaryText"].get<std::string>().find("[ERR] Gate Closed: 127.0.0.1 — gagal ("),
            std::string::npos)
      << r["summaryText"];
}

}  // namespace
}  // namespace dalvo
