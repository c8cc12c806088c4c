// The diagnostic report through the real launcher's browser shell, with the
// configured gates on loopback: one accepting, one refused.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "support/fivem_tree.h"
#include "support/launcher.h"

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
  while (!open.is_running()) std::this_thread::yield();  // so stop() below is not lost
  // Bound but not listening: connections are refused.
  const int closedFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(closedFd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(closedFd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const int closedPort = ntohs(a.sin_port);

  FiveMTree tree;
  writeFile(fs::path(tree.app()) / "logs" / "CitizenFX_log_1.log", "hello\nscript error here\n");
  TempDir home;
  const json config = {
      {"gates",
       {{{"id", "a"}, {"name", "Loopback"}, {"host", "127.0.0.1"}, {"port", openPort}},
        {{"id", "b"}, {"name", "Closed"}, {"host", "127.0.0.1"}, {"port", closedPort}}}}};
  writeFile(home / "VodedErarerez" / "config.json", config.dump());
  LauncherOptions opts;
  opts.env = tree.env();
  opts.env.push_back("XDG_CONFIG_HOME=" + home.str());
  Launcher l(opts);

  json r = l.result("RunDiagnostics");
  open.stop();
  accept.join();
  ::close(closedFd);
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
