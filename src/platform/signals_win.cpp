// Termination requests on Windows, from two sources. A console's control
// events (Ctrl+C, Ctrl+Break, its window closed) reach the handler routine;
// log-off and shutdown reach a process that has a window (user32 loaded, as
// here) only as WM_QUERYENDSESSION / WM_ENDSESSION to its top-level windows,
// and `taskkill` without /f sends WM_CLOSE to them: a hidden top-level window
// on its own thread answers those. Either source only counts a request; a
// watcher thread calls the handler. Writes to a vanished peer already fail
// with an error here (there is no SIGPIPE).

#include <windows.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace dalvo::platform {
namespace {

// How long a request that ends the process when answered (console closed,
// session ending) holds the process back for the shutdown to run. Windows
// itself ends the process after its own grace (about five seconds); the
// process usually ends sooner, by returning from main.
constexpr DWORD kEndingGraceMs = 20000;

constexpr wchar_t kWindowClass[] = L"DalvoTerminationRequests";

std::mutex g_mu;
std::condition_variable g_requested;
unsigned g_pending = 0;

void countRequest() {
  std::lock_guard lock(g_mu);
  ++g_pending;
  g_requested.notify_one();
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      countRequest();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Windows ends the process as soon as this returns: hold it while the
      // shutdown runs (the process ending takes this thread with it).
      countRequest();
      Sleep(kEndingGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

LRESULT CALLBACK onWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;  // the session may end; our shutdown starts at WM_ENDSESSION
    case WM_ENDSESSION:
      if (wParam) {
        // After this message is answered the process may be ended at any time.
        countRequest();
        Sleep(kEndingGraceMs);
      }
      return 0;
    case WM_CLOSE:
      countRequest();  // the window stays: it is not what is closing
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// Runs the window's thread; ready is set once the window exists (or cannot).
void runRequestWindow(std::promise<void>& ready) {
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = onWindowMessage;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = kWindowClass;
  // Top-level (not message-only): only those hear that the session ends.
  HWND window = RegisterClassExW(&cls)
                    ? CreateWindowExW(0, kWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                      nullptr, cls.hInstance, nullptr)
                    : nullptr;
  ready.set_value();
  if (!window) return;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace

void onTerminationRequest(std::function<void()> handler) {
  static std::once_flag once;
  std::call_once(once, [&handler] {
    std::thread([handler = std::move(handler)] {
      for (;;) {
        {
          std::unique_lock lock(g_mu);
          g_requested.wait(lock, [] { return g_pending > 0; });
          --g_pending;
        }
        handler();
      }
    }).detach();
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    // Requests are heard once this returns: the window exists by then.
    std::promise<void> ready;
    std::future<void> made = ready.get_future();
    std::thread([ready = std::move(ready)]() mutable { runRequestWindow(ready); }).detach();
    made.wait();
  });
}

}  // namespace dalvo::platform
