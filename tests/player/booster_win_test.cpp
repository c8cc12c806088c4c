// The booster on Windows: the priority class of real processes named like
// FiveM's, and the GPU preference written into the user's registry.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "booster_test.h"
#include "platform/platform.h"
#include "platform/utf16_win.h"
#include "support/named_process.h"
#include "support/priority_win.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
namespace win = platform::win;
using testing::FiveMNamesLock;
using testing::NamedProcess;
using testing::priorityOf;
using testing::writeFile;

// Windows lets an ordinary process set the high class, so unlike the nice values on Linux this
// needs no skip. The client must stay at the normal class throughout, and the game must return to
// it when the switch goes off.
TEST_F(BoosterTest, RaisesOnlyTheGameProcessAndPutsItBack) {
  FiveMNamesLock shared(false);
  NamedProcess game("FiveM_b2944_GTAProcess.exe");
  NamedProcess client("FiveM.exe");
  auto r = booster->BoostFiveMNow();
  EXPECT_EQ(r.msg, "Berhasil menaikkan prioritas CPU 1 proses FiveM GTA ke HIGH.");
  // The casts give both sides the same unsigned type for the comparison.
  EXPECT_EQ(priorityOf(game.pid()), DWORD(HIGH_PRIORITY_CLASS));
  EXPECT_EQ(priorityOf(client.pid()), DWORD(NORMAL_PRIORITY_CLASS));
  EXPECT_EQ(booster->GetBoostStatus().boostedPids, 1);

  auto on = booster->SetBoostEnabled(true);
  EXPECT_EQ(on.message, "Auto High CPU Priority aktif (1 proses GTA di-boost).");
  // Switching off also undoes the raise that the manual call had made before the switch was turned
  // on.
  auto off = booster->SetBoostEnabled(false);
  EXPECT_EQ(off.message, "Auto High CPU Priority dinonaktifkan.");
  EXPECT_EQ(off.boostedPids, 0);
  EXPECT_EQ(priorityOf(game.pid()), DWORD(NORMAL_PRIORITY_CLASS));
}

// The preference goes under each FiveM program's full path (the client and
// the game processes found beside it), and a second run changes nothing.
TEST_F(BoosterTest, GpuPreferenceGoesIntoTheUsersRegistry) {
  // Empty files are enough, because the programs are picked by name and never started. The
  // browser's name doesn't match the game rule and serves as the counterexample.
  writeFile(fs::path(tree.app()) / "FiveM_b2944_GTAProcess.exe", "");
  writeFile(fs::path(tree.app()) / "FiveM_ChromeBrowser.exe", "");
  const std::wstring key = win::widen(kGpuPreferenceKey);
  // The full path is itself the name of the registry value, so these strings must match what the
  // booster writes.
  const std::vector<std::wstring> names = {
      (fs::path(tree.app()) / "FiveM.exe").wstring(),
      (fs::path(tree.app()) / "FiveM_b2944_GTAProcess.exe").wstring()};
  for (int run = 1; run <= 2; ++run) {
    EXPECT_EQ(booster->SetHighPerformanceGPU().msg,
              "Berhasil memaksa High-Performance GPU (NVIDIA/AMD) untuk 2 proses FiveM!");
  }
  for (const std::wstring& name : names) {
    wchar_t data[64] = {};
    // The size is in bytes, not characters: 128 here. The expected text needs 17 wide characters
    // with its terminator, or 34 bytes.
    DWORD size = sizeof data;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr,
                           data, &size),
              ERROR_SUCCESS)
        << win::narrow(name);
    EXPECT_EQ(std::wstring(data), L"GpuPreference=2;") << win::narrow(name);
    // This is the real registry of the user running the tests, so each value is removed again. The
    // checks above don't stop the test on failure, which lets the loop reach this removal for both
    // names.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str());
  }
  const std::wstring browser = (fs::path(tree.app()) / "FiveM_ChromeBrowser.exe").wstring();
  // With no buffer given, the call tells only whether the value exists, which is all that matters
  // for the browser.
  EXPECT_NE(RegGetValueW(HKEY_CURRENT_USER, key.c_str(), browser.c_str(), RRF_RT_REG_SZ, nullptr,
                         nullptr, nullptr),
            ERROR_SUCCESS);
}

}  // namespace
}  // namespace dalvo
