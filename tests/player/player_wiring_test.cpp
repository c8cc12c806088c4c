// The player's operations through the real launcher's browser shell: each is
// registered under its name and answers its record.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/fivem_tree.h"
#include "support/host.h"
#include "support/launcher.h"
#include "support/named_process.h"
#include "support/process.h"

namespace dalvo {
namespace {

using nlohmann::json;
using testing::FiveMTree;
using testing::Launcher;
using testing::LauncherOptions;

TEST(PlayerThroughTheLauncher, EveryOperationIsWired) {
  // No test may start a game-named process meanwhile: BoostFiveMNow finds none.
  testing::FiveMNamesLock exclusive(true);
  FiveMTree tree;
  LauncherOptions opts;
  opts.env = tree.env();
  opts.env.push_back("PATH=/nonexistent");  // no Wine here
  // The statistics site: nothing listens there, and nothing leaves loopback.
  opts.env.push_back("DALVO_METRICS_URL=https://127.0.0.1:1");
  Launcher l(opts);
  for (int i = 0; i < 500 && l.result("GetStatus").value("state", "") != "ok"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  const auto ok = [](const char* msg) { return json{{"ok", true}, {"msg", msg}}; };
  struct Call {
    const char* op;
    json args;
    json want;
  };
  const Call calls[] = {
      {"SaveKeybinds",
       {json::array(
           {{{"mapper", ""}, {"key", "f1"}, {"command", "e tablet"}, {"disabled", false}}})},
       ok("Tersimpan: 1 aktif, 0 nonaktif.")},
      {"GetKeybinds",
       json::array(),
       {{"ok", true},
        {"items", json::array({{{"mapper", "KEYBOARD"},
                                {"key", "F1"},
                                {"command", "e tablet"},
                                {"disabled", false}}})},
        {"path", tree.fivemCfg()},
        {"exists", true},
        {"running", false}}},
      {"KeepNickname",
       {"Budi"},
       ok("Nickname \"Budi\" disimpan untuk server. Dipasang otomatis saat Connect.")},
      {"RemoveKeptNickname", json::array(), ok("Keep for server dihapus.")},
      {"GetBoostStatus", json::array(), {{"enabled", false}, {"boostedPids", 0}}},
      {"BoostFiveMNow",
       json::array(),
       {{"ok", false},
        {"msg", "Proses FiveM GTA belum berjalan. Buka FiveM / masuk ke server dulu."}}},
      // Windows always has the registry; here the preference needs Wine.
      {"SetHighPerformanceGPU", json::array(),
       testing::kWindowsBuild
           ? ok("Berhasil memaksa High-Performance GPU (NVIDIA/AMD) untuk 1 proses FiveM!")
           : json{{"ok", false},
                  {"msg",
                   "Wine tidak ditemukan: preferensi GPU disimpan di registry Wine tempat FiveM "
                   "berjalan, jadi tidak ada yang diubah."}}},
  };
  for (const Call& c : calls) EXPECT_EQ(l.result(c.op, c.args), c.want) << c.op;
  if constexpr (testing::kWindowsBuild) {
    // The value the launcher wrote for the tree's FiveM.exe goes again.
    testing::Process reg({"reg", "delete", R"(HKCU\Software\Microsoft\DirectX\UserGpuPreferences)",
                          "/v", (std::filesystem::path(tree.app()) / "FiveM.exe").string(), "/f"});
    EXPECT_EQ(reg.wait(), 0);
  }

  // Server bindings ask the statistics site for the server's resources.
  const json dalvo = l.result("SaveDalvoKeybinds", json::array({json::array()}));
  EXPECT_EQ(dalvo.value("ok", true), false) << dalvo;
  EXPECT_EQ(dalvo.value("msg", "").rfind("gagal mengambil daftar resource dari 5metrics: ", 0), 0u)
      << dalvo;
}

}  // namespace
}  // namespace dalvo
