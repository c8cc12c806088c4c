// The booster on Linux: nice values of real processes named like FiveM's,
// and the GPU preference written through a stand-in for Wine's reg tool in
// the Wine prefix.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "booster_test.h"
#include "platform/platform.h"
#include "support/named_process.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using testing::FiveMNamesLock;
using testing::NamedProcess;
using testing::readFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;

using Vars = std::vector<std::pair<std::string, std::optional<std::string>>>;

// getpriority can validly return -1, so errno is cleared first; that lets a failed call be told
// apart from a process whose nice value really is -1.
int niceOf(pid_t pid) {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
}

// Two real processes run side by side, and only the one matching the game-process rule may change:
// it goes to nice -10 while the client stays at 0. The second half goes through the automatic
// switch, which must act at once, save its state in the config and undo the raise when turned off.
TEST_F(BoosterTest, RaisesOnlyTheGameProcessAndPutsItBack) {
  FiveMNamesLock shared(false);
  NamedProcess game("FiveM_b2944_GTAProcess.exe");
  NamedProcess client("FiveM.exe");
  auto r = booster->BoostFiveMNow();
  // Going below nice 0 needs a privilege many accounts lack. The skip applies only when the
  // message names that capability, so a failure for another reason still fails at the next
  // expectation.
  if (!r.ok && r.msg.find("CAP_SYS_NICE") != std::string::npos)
    GTEST_SKIP() << "raising a priority needs CAP_SYS_NICE here: " << r.msg;
  EXPECT_EQ(r.msg, "Berhasil menaikkan prioritas CPU 1 proses FiveM GTA ke HIGH.");
  EXPECT_EQ(niceOf(game.pid()), -10);
  EXPECT_EQ(niceOf(client.pid()), 0);
  EXPECT_EQ(booster->GetBoostStatus().boostedPids, 1);

  // The game is already at -10 from the manual call, yet switching on still counts it as one
  // boosted process.
  auto on = booster->SetBoostEnabled(true);
  EXPECT_EQ(on.message, "Auto High CPU Priority aktif (1 proses GTA di-boost).");
  EXPECT_TRUE(app->config().get().autoBoost);
  auto off = booster->SetBoostEnabled(false);
  EXPECT_EQ(off.message, "Auto High CPU Priority dinonaktifkan.");
  EXPECT_EQ(off.boostedPids, 0);
  EXPECT_EQ(niceOf(game.pid()), 0);
  EXPECT_FALSE(app->config().get().autoBoost);
}

// A path under the prefix's drive_c becomes a C: path, and one elsewhere is reached through Z:,
// which Wine maps to the root of the file system. The prefix here ends in a slash, which must not
// upset the match.
TEST(WindowsPath, InsideAndOutsideThePrefix) {
  ScopedEnv env(Vars{{"WINEPREFIX", "/home/p/.wine/"}});
  EXPECT_EQ(platform::windowsPath("/home/p/.wine/drive_c/users/p/AppData/Local/FiveM/FiveM.app"),
            "C:\\users\\p\\AppData\\Local\\FiveM\\FiveM.app");
  EXPECT_EQ(platform::windowsPath("/srv/games/FiveM.app/FiveM.exe"),
            "Z:\\srv\\games\\FiveM.app\\FiveM.exe");
}

// The name wine in the temporary bin directory links to a helper that records its arguments, so
// the record file shows exactly which commands the booster ran and in what order.
TEST_F(BoosterTest, GpuPreferenceThroughWinesRegTool) {
  TempDir work;
  fs::create_directories(work / "bin");
  fs::create_symlink(fs::path(DALVO_PROGRAMS_DIR) / "record_args", work / "bin" / "wine");
  const std::string record = (work / "reg.txt").string();
  writeFile(fs::path(tree.app()) / "FiveM_b2944_GTAProcess.exe", "");
  writeFile(fs::path(tree.app()) / "FiveM_ChromeBrowser.exe", "");
  // PATH holds the temporary directory alone, so an installed Wine can't be picked up. The
  // variables must be set before the expected text is built, because windowsPath depends on
  // WINEPREFIX.
  ScopedEnv env(Vars{{"PATH", (work / "bin").string()},
                     {"DALVO_RECORD_FILE", record},
                     {"WINEPREFIX", tree.local()}});  // outside any drive_c: Z:
  const std::string key = "HKEY_CURRENT_USER\\Software\\Microsoft\\DirectX\\UserGpuPreferences";
  const auto value = [&](const std::string& exe) {
    return "reg add " + key + " /v " + platform::windowsPath(tree.app() + "/" + exe) +
           " /t REG_SZ /d GpuPreference=2; /f\n";
  };
  // The key is created first, then one value is written per program, the client before the game
  // process. The browser file beside them must not appear, which is why the answer counts 2.
  const std::string once =
      "reg add " + key + " /f\n" + value("FiveM.exe") + value("FiveM_b2944_GTAProcess.exe");

  // The record grows across runs, so two identical passes must leave the same three lines twice.
  for (int run = 1; run <= 2; ++run) {
    EXPECT_EQ(booster->SetHighPerformanceGPU().msg,
              "Berhasil memaksa High-Performance GPU (NVIDIA/AMD) untuk 2 proses FiveM!");
  }
  EXPECT_EQ(readFile(record), once + once);
  EXPECT_EQ(platform::windowsPath(tree.app() + "/FiveM.exe").rfind("Z:\\", 0), 0u);

  // This PATH names a directory that doesn't exist, so the lookup of wine fails and the call must
  // answer with an error instead of claiming success.
  ScopedEnv noWine(Vars{{"PATH", (work / "nothing").string()}});
  auto r = booster->SetHighPerformanceGPU();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.msg,
            "Wine tidak ditemukan: preferensi GPU disimpan di registry Wine tempat FiveM berjalan, "
            "jadi tidak ada yang diubah.");
}

// Wine's reg tool still running when the window closes (a wineserver
// starting, say) is ended at once, and nothing more is written.
TEST_F(BoosterTest, GpuPreferenceEndsWhenTheWindowCloses) {
  TempDir work;
  fs::create_directories(work / "bin");
  fs::create_symlink(fs::path(DALVO_PROGRAMS_DIR) / "record_args", work / "bin" / "wine");
  const fs::path record = work / "reg.txt";
  // The helper stays alive for 8 s, far beyond the 2 s allowed below, so the test can't pass just
  // because the tool finished by itself.
  ScopedEnv env(Vars{{"PATH", (work / "bin").string()},
                     {"DALVO_RECORD_FILE", record.string()},
                     {"DALVO_RECORD_SLEEP_MS", "8000"},
                     {"WINEPREFIX", tree.local()}});
  // The call blocks while the tool runs, so it gets its own thread and this one is free to close
  // the application. If a later assertion returns early, the future's destructor still waits for
  // the call, keeping the captured fixture alive.
  auto answer = std::async(std::launch::async, [&] { return booster->SetHighPerformanceGPU(); });
  // The file can exist before its text is written, so both conditions are needed to know that the
  // tool is really running.
  const auto started = [&] { return fs::exists(record) && !readFile(record).empty(); };
  // Polls for at most 1000 steps of 5 ms, about 5 s.
  for (int i = 0; i < 1000 && !started(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(started());
  const auto closed = std::chrono::steady_clock::now();
  app->shutdown();
  const SettingsResult r = answer.get();
  EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(2));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.msg.rfind("Gagal mengakses registry DirectX Windows: ", 0), 0u) << r.msg;
  // Just the command creating the key is recorded; the ones writing values would have followed it.
  EXPECT_EQ(readFile(record),
            "reg add HKEY_CURRENT_USER\\" + std::string(kGpuPreferenceKey) + " /f\n");
  // Killed and reaped: no child of this process is left, not even a zombie.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    // A stat line begins with the pid, the name in parentheses, the state and the parent's pid.
    // Entries that aren't processes fail to parse and are passed over. A zombie keeps its stat
    // entry, so one left unreaped would be found here.
    std::ifstream stat(entry.path() / "stat");
    std::string pid, comm, state, ppid;
    if (stat >> pid >> comm >> state >> ppid) {
      EXPECT_FALSE(comm == "(wine)" && ppid == std::to_string(::getpid())) << pid << " " << state;
    }
  }
}

}  // namespace
}  // namespace dalvo
