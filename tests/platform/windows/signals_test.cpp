// Termination requests on Windows, sent to a child the way Windows sends
// them: WM_CLOSE to its windows (`taskkill` without /f), the end of the
// session (WM_QUERYENDSESSION, then WM_ENDSESSION), and Ctrl+Break on its
// console. Each reaches the handler; the child then ends by itself.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "support/process.h"

namespace dalvo {
namespace {

using namespace std::chrono_literals;
using testing::Process;

const std::string kProbe = std::string(DALVO_PROGRAMS_DIR) + "/win_probe";

// The hidden window the child answers requests with; null when it has none.
HWND requestWindowOf(const Process& child) {
  struct Search {
    DWORD pid;
    HWND found = nullptr;
  } search{static_cast<DWORD>(child.pid())};
  EnumWindows(
      [](HWND window, LPARAM arg) -> BOOL {
        auto* s = reinterpret_cast<Search*>(arg);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t cls[64] = {};
        GetClassNameW(window, cls, 64);
        if (owner == s->pid && std::wstring(cls) == L"DalvoTerminationRequests") s->found = window;
        return !s->found;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

TEST(TerminationWin, WindowMessagesReachTheHandler) {
  {
    Process child({kProbe, "signals"});
    ASSERT_EQ(child.readLine(), "ready");
    if (!requestWindowOf(child))
      GTEST_SKIP() << "no window can be made here (Wine without a display)";
    child.signal(15);  // WM_CLOSE to its windows
    EXPECT_EQ(child.readLine(), "request");
    EXPECT_EQ(child.wait(), 0);
  }
  Process child({kProbe, "signals"});
  ASSERT_EQ(child.readLine(), "ready");
  HWND window = requestWindowOf(child);
  ASSERT_NE(window, nullptr);
  DWORD_PTR mayEnd = 0;
  ASSERT_TRUE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK,
                                  5000, &mayEnd));
  EXPECT_EQ(mayEnd, DWORD_PTR{TRUE}) << "the session may end";
  EXPECT_EQ(child.readLine(300ms), std::nullopt) << "asking is not ending";
  PostMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  EXPECT_EQ(child.readLine(), "request");
  EXPECT_EQ(child.wait(), 0) << "the process ends by itself, not when the message is answered";
}

TEST(TerminationWin, CtrlBreakReachesTheHandler) {
  Process child({kProbe, "signals"});
  ASSERT_EQ(child.readLine(), "ready");
  if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(child.pid())))
    GTEST_SKIP() << "no console to send Ctrl+Break through (Wine without a terminal)";
  EXPECT_EQ(child.readLine(), "request");
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace dalvo
