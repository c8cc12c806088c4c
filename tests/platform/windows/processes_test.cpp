// Processes on Windows: the Toolhelp list shows started children under their
// executables' file names (letter case kept), termination ends exactly the
// one asked for, and the priority class goes up and back.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform/utf16_win.h"
#include "support/named_process.h"
#include "support/priority_win.h"

namespace dalvo {
namespace {

using testing::FiveMNamesLock;
using testing::NamedProcess;
using testing::priorityOf;

// Far above any process id the system hands out.
constexpr int kGone = 0x3ffffff0;

std::optional<std::string> listedName(int pid) {
  auto snap = platform::snapshotProcesses();
  EXPECT_TRUE(snap.ok()) << snap.error();
  if (!snap) return std::nullopt;
  for (const auto& e : *snap) {
    if (e.pid == pid) return e.exeName;
  }
  return std::nullopt;
}

TEST(ProcessesWin, TheListShowsChildrenByTheirFileNames) {
  FiveMNamesLock shared(false);
  NamedProcess game(R"(C:\Users\p\AppData\Local\FiveM\FiveM.app\FiveM_b2944_GTAProcess.exe)");
  NamedProcess upper("FIVEM.EXE");
  EXPECT_EQ(listedName(game.pid()), "FiveM_b2944_GTAProcess.exe");
  EXPECT_EQ(listedName(upper.pid()), "FIVEM.EXE");
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring path(self, n);
  EXPECT_EQ(listedName(static_cast<int>(GetCurrentProcessId())),
            platform::win::narrow(path.substr(path.find_last_of(L'\\') + 1)));
}

TEST(ProcessesWin, TerminationEndsOnlyTheOneAskedFor) {
  FiveMNamesLock shared(false);
  NamedProcess client("FiveM.exe");
  NamedProcess steam("steam.exe");
  ASSERT_TRUE(platform::terminateProcess(static_cast<int>(client.pid())).ok());
  EXPECT_EQ(client.waitExit(), 1);  // TerminateProcess's exit code
  EXPECT_EQ(listedName(static_cast<int>(client.pid())), std::nullopt);
  EXPECT_TRUE(steam.alive());

  for (int pid : {kGone, 0, -1}) {
    Status st = platform::terminateProcess(pid);
    ASSERT_FALSE(st.ok()) << pid;
    EXPECT_EQ(st.error().rfind("terminate " + std::to_string(pid) + ": ", 0), 0u) << st.error();
  }
}

TEST(ProcessesWin, PriorityGoesToHighAndBackToNormal) {
  FiveMNamesLock shared(false);
  NamedProcess game("FiveM_b2944_GTAProcess.exe");
  const int pid = static_cast<int>(game.pid());
  ASSERT_TRUE(platform::setProcessPriority(pid, platform::PriorityClass::kHigh).ok());
  EXPECT_EQ(priorityOf(pid), static_cast<DWORD>(HIGH_PRIORITY_CLASS));
  ASSERT_TRUE(platform::setProcessPriority(pid, platform::PriorityClass::kNormal).ok());
  EXPECT_EQ(priorityOf(pid), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));

  Status gone = platform::setProcessPriority(kGone, platform::PriorityClass::kHigh);
  ASSERT_FALSE(gone.ok());
  EXPECT_NE(gone.error().find(std::to_string(kGone)), std::string::npos) << gone.error();
}

}  // namespace
}  // namespace dalvo
