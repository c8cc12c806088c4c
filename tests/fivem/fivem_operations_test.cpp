// The FiveM operations through the real launcher's browser shell, unlocked by
// a status host on loopback: each is registered and answers its record.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "fivem/processes.h"
#include "platform/platform.h"
#include "processes_test.h"
#include "support/fake_opener.h"
#include "support/fivem_tree.h"
#include "support/launcher.h"
#include "support/named_process.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FiveMNamesLock;
using testing::FiveMTree;
using testing::gtaSettingsXML;
using testing::Launcher;
using testing::LauncherOptions;
using testing::NamedProcess;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// True when every FiveM-family process of the system is one of ours: only
// then may the launcher be asked to end them all.
bool onlyOurFiveM(const std::vector<pid_t>& ours) {
  // A snapshot that fails counts as "not only ours", so the caller skips the test instead of
  // ending processes it knows nothing about. With no FiveM-family process at all the answer is
  // true.
  auto snap = platform::snapshotProcesses();
  if (!snap) return false;
  for (const auto& p : *snap) {
    if (isFiveMExe(p.exeName) && std::find(ours.begin(), ours.end(), p.pid) == ours.end())
      return false;
  }
  return true;
}

// Asks for the status up to 500 times with 20 ms between, so about 10 seconds of waiting plus the
// time of the calls. A reply without a state reads as "" and just means another round.
void waitUntilUnlocked(Launcher& l) {
  for (int i = 0; i < 500; ++i) {
    if (l.result("GetStatus").value("state", "") == "ok") return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  FAIL() << "the launcher never got the ok status";
}

TEST(FiveMThroughTheLauncher, EveryOperationIsWired) {
  // Declared first, so it is taken before the named processes start and released only after they
  // are gone.
  FiveMNamesLock exclusive(true);
  NamedProcess client("FiveM.exe");
  NamedProcess steam("steam.exe");
  if (!onlyOurFiveM({client.pid()}))
    GTEST_SKIP() << "FiveM processes of someone else run here; KillFiveM would end them";

  FiveMTree tree;
  const std::string original = gtaSettingsXML("2", "1", "2", "1");
  writeFile(tree.gtaSettings(), original);
  TempDir work;
  // Two lines for the two PickFiveM calls below: the install folder, answered with the app folder,
  // then an empty line, answered with "".
  writeFile(work / "dialogs.txt", tree.install() + "\n\n");
  // The launcher's environment is this process's, opener and all.
  testing::FakeOpener opener;

  LauncherOptions opts;
  opts.env = tree.env();
  opts.env.push_back("DALVO_DIALOG_SCRIPT=" + (work / "dialogs.txt").string());
  Launcher l(opts);
  waitUntilUnlocked(l);

  const auto ok = [](const char* msg) { return json{{"ok", true}, {"msg", msg}}; };
  // One call and its whole expected record; the JSON comparison also fails on a missing or extra
  // field.
  struct Call {
    const char* op;
    json args;
    json want;
  };
  // The order matters, as each call works on what the earlier ones left. GetProcessStatus needs
  // the client alive, and the graphics calls need it ended, since they refuse while FiveM runs.
  // The tweaks follow the HIGH preset: shadows go from 2 to 0 and VSync from 0 to 1. The backup
  // status then shows a graphics backup for RestoreBackup to use.
  const Call calls[] = {
      {"LocateFiveM", json::array(), tree.app()},
      {"PickFiveM", json::array(), tree.app()},
      {"PickFiveM", json::array(), ""},
      {"GetProcessStatus", json::array(), {{"fivem", true}, {"steam", true}, {"discord", false}}},
      {"KillFiveM", json::array(), ok("Berhasil menutup 1 proses FiveM.")},
      {"LaunchCompanion", {" Steam "}, ok("Membuka Steam...")},
      {"LaunchCompanion", {"origin"}, {{"ok", false}, {"msg", "Aplikasi tidak dikenal."}}},
      {"GetGraphicsInfo",
       json::array(),
       {{"ok", true},
        {"exists", true},
        {"path", tree.gtaSettings()},
        {"running", false},
        {"preset", "custom"},
        {"shadowsOff", false},
        {"vsyncOff", false},
        {"textureQuality", 2},
        {"channel", "production"}}},
      {"ApplyGraphicsPreset",
       {"high"},
       ok("Preset grafis HIGH diterapkan (backup .dalvobak tersimpan).")},
      {"ApplyGraphicsTweaks", {true, false, "beta"}, ok("Tersimpan: grafis XML & channel beta.")},
      {"GetBackupStatus",
       json::array(),
       {{"hasCfgBak", false}, {"hasIniBak", false}, {"hasGfxBak", true}, {"running", false}}},
      {"RestoreBackup", {"gfx"}, ok("gta5_settings.xml berhasil dikembalikan ke cadangan asli.")},
      {"RestoreBackup",
       {"cfg"},
       {{"ok", false},
        {"msg", "Gagal memulihkan fivem.cfg: file cadangan (.dalvobak) tidak ditemukan"}}},
  };
  for (const Call& c : calls) {
    EXPECT_EQ(l.result(c.op, c.args), c.want) << c.op << " " << c.args.dump();
    if (std::string(c.op) == "KillFiveM") {
      // Checked right after the kill: the client must have ended by termination, while Steam, a
      // companion, stays alive.
      EXPECT_EQ(client.waitExit(), kEndedByTerminate);
      EXPECT_TRUE(steam.alive());
    }
  }
  // Restoring "gfx" undoes both the preset and the tweaks, but leaves the channel written by the
  // tweaks at beta.
  EXPECT_EQ(readFile(tree.gtaSettings()), original);
  EXPECT_EQ(readFile(tree.ini()), "[Game]\r\nUpdateChannel=beta\r\n");
  // The handler runs detached from the launcher: its line comes when it comes.
  const std::vector<std::string> link = {"steam://open/main"};
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (opener.opened() != link && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The whole list is compared, so the one link of the Steam call is expected and none for the
  // unknown "origin". After a timeout this is also the line that fails.
  EXPECT_EQ(opener.opened(), link);

  // Wrong argument types never reach the operation.
  EXPECT_EQ(l.call("ApplyGraphicsTweaks", {"yes", false, "beta"}).body.count("result"), 0u);
}

}  // namespace
}  // namespace dalvo
