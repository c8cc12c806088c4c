// The mods operations through the real launcher's browser shell: the add
// dialog answered by DALVO_DIALOG_SCRIPT, and a real process named FiveM.exe
// refusing every change.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/fivem_tree.h"
#include "support/launcher.h"
#include "support/named_process.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FiveMNamesLock;
using testing::FiveMTree;
using testing::Launcher;
using testing::LauncherOptions;
using testing::NamedProcess;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Polls GetStatus up to 500 times with 20 ms between tries, about ten seconds of waiting. A reply
// without a state counts as not ready yet.
void waitUntilUnlocked(Launcher& l) {
  for (int i = 0; i < 500; ++i) {
    if (l.result("GetStatus").value("state", "") == "ok") return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // FAIL() returns from this helper only. The test is marked as failed, but its remaining steps
  // still run.
  FAIL() << "the launcher never got the ok status";
}

json ok(const std::string& msg) { return {{"ok", true}, {"msg", msg}}; }
json refused(const std::string& msg) { return {{"ok", false}, {"msg", msg}}; }

TEST(ModsThroughTheLauncher, AddToggleRemoveAndRefuseWhileFiveMRuns) {
  // The first steps expect no FiveM at all: no other test's FiveM-named
  // children meanwhile.
  FiveMNamesLock exclusive(true);
  FiveMTree tree;
  TempDir work;
  writeFile(work / "Blood.rpf", "blood");
  // One line answers one dialog: the first names the file, and the empty second line stands for a
  // cancelled dialog.
  writeFile(work / "dialogs.txt", (work / "Blood.rpf").string() + "\n\n");
  LauncherOptions opts;
  opts.env = tree.env();
  // The environment has to be complete before the Launcher is built from opts.
  opts.env.push_back("DALVO_DIALOG_SCRIPT=" + (work / "dialogs.txt").string());
  Launcher l(opts);
  waitUntilUnlocked(l);
  const fs::path mods = fs::path(tree.app()) / "mods";

  // The mods folder has not been made yet, and the listing still succeeds with its path and no
  // items.
  EXPECT_EQ(
      l.result("GetMods"),
      json({{"ok", true}, {"dir", mods.string()}, {"running", false}, {"items", json::array()}}));
  EXPECT_EQ(l.result("AddModFile"), ok("Mod Blood.rpf berhasil ditambahkan."));
  EXPECT_EQ(readFile(mods / "Blood.rpf"), "blood");
  EXPECT_EQ(l.result("AddModFile"), ok(""));  // the dialog was cancelled
  EXPECT_EQ(l.result("ToggleMod", {"Blood.rpf"}), ok("Mod Blood.rpf berhasil dinonaktifkan."));
  EXPECT_EQ(l.result("GetMods")["items"],
            json::parse(
                R"([{"name":"Blood.rpf","file":"Blood.rpf.disabled","size":5,"enabled":false}])"));
  // Blood.rpf.disabled does exist in the mods folder at this point, so it is the path in front of
  // the name that gets it refused.
  EXPECT_EQ(l.result("ToggleMod", {"..\\Blood.rpf.disabled"}),
            refused("Nama file mod tidak valid."));

  {
    // The process lives only for this block. The same RemoveMod call that is refused inside it
    // succeeds once the block has ended.
    NamedProcess client("FiveM.exe");
    EXPECT_EQ(l.result("GetMods")["running"], true);
    EXPECT_EQ(l.result("ToggleMod", {"Blood.rpf.disabled"}),
              refused("FiveM sedang terbuka. Tutup FiveM dulu sebelum mengubah mod."));
    EXPECT_EQ(l.result("AddModFile"),
              refused("FiveM sedang terbuka. Tutup FiveM dulu sebelum menambah mod."));
    EXPECT_EQ(l.result("RemoveMod", {"Blood.rpf.disabled"}),
              refused("FiveM sedang terbuka. Tutup FiveM dulu sebelum menghapus mod."));
    EXPECT_TRUE(fs::exists(mods / "Blood.rpf.disabled"));
  }

  EXPECT_EQ(l.result("RemoveMod", {"Blood.rpf.disabled"}), ok("Mod Blood.rpf dihapus."));
  EXPECT_FALSE(fs::exists(mods / "Blood.rpf.disabled"));
  // A call without its file name gets a reply that has no result at all, not a refusal message.
  EXPECT_EQ(l.call("ToggleMod", json::array()).body.count("result"), 0u);
}

}  // namespace
}  // namespace dalvo
