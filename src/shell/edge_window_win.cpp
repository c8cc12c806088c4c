// Edge's app window around the browser shell's page. Edge is started in a job
// of its own, so the launcher knows every process of it (Edge hands its
// windows to processes it starts itself) and nothing of it outlives the
// launcher: closing the job's last handle ends what is left.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/version.h"
#include "core/host.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "platform/spawn_args_win.h"
#include "platform/utf16_win.h"
#include "shell/edge_window.h"
#include "shell/page_window.h"

namespace dalvo {
namespace {

namespace win = platform::win;

constexpr DWORD kWatchEveryMs = 200;
// How long a closed window's Edge may take to end before it is ended.
constexpr DWORD kEndGraceMs = 800;

// Edge's path as App Paths records it, the user's entry before the machine's;
// empty when Edge is not installed.
std::wstring edgePath() {
  constexpr wchar_t kKey[] =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    wchar_t buf[MAX_PATH * 2] = {};
    DWORD size = sizeof buf;
    // An expandable value comes back expanded.
    if (RegGetValueW(root, kKey, nullptr, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
      continue;
    std::wstring path = buf;
    if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"')
      path = path.substr(1, path.size() - 2);
    if (!path.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return path;
  }
  return {};
}

struct WindowSearch {
  std::vector<DWORD> pids;
  HWND found = nullptr;
  bool titled = false;
};

BOOL CALLBACK visitWindow(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  bool ours = false;
  for (DWORD p : search->pids) ours = ours || p == pid;
  // Edge keeps hidden helper windows besides the one that shows the page.
  if (!ours || !IsWindowVisible(hwnd) || GetWindow(hwnd, GW_OWNER)) return TRUE;
  wchar_t title[64] = {};
  GetWindowTextW(hwnd, title, 64);
  if (std::wstring_view(title).rfind(win::widen(kWindowTitle), 0) == 0) {
    search->found = hwnd;
    search->titled = true;
    return FALSE;
  }
  if (!search->found && title[0]) search->found = hwnd;
  return TRUE;
}

class EdgeWindow final : public PageWindow {
 public:
  ~EdgeWindow() override {
    stopWatch();
    if (job_) CloseHandle(job_);  // ends whatever of Edge is left
    if (process_) CloseHandle(process_);
  }

  Status open(const std::string& address, std::function<void()> closed) override {
    const std::wstring edge = edgePath();
    if (edge.empty()) return openInDefaultBrowser(address, kEdgeMissingText);
    // Never Edge's own default profile: the page would open in the user's
    // running Edge, whose window is not ours.
    const std::string profile = dataDir({"webview"});
    if (profile.empty()) return fail("edge window: no folder for the web view's profile");

    std::vector<std::string> argv = {win::narrow(edge)};
    for (auto& a : edgeWindowArguments(address, profile, kWindowWidth, kWindowHeight))
      argv.push_back(a);
    auto line = win::commandLine(argv);
    if (!line) return openInDefaultBrowser(address, kEdgeFailedText);

    job_ = CreateJobObjectW(nullptr, nullptr);
    if (!job_) return openInDefaultBrowser(address, kEdgeFailedText);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = *line;
    if (!CreateProcessW(edge.c_str(), cmd.data(), nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si,
                        &pi))
      return openInDefaultBrowser(address, kEdgeFailedText);
    // In the job before it runs, so every process it starts is in it too.
    AssignProcessToJobObject(job_, pi.hProcess);
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    // Edge may take the foreground: the user just started the launcher.
    AllowSetForegroundWindow(pid_);

    closed_ = std::move(closed);
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    watcher_ = std::thread([this] { watch(); });
    return Status::OK();
  }

  void minimise() override {
    if (HWND w = window()) ShowWindowAsync(w, SW_MINIMIZE);
  }

  void present() override {
    HWND w = window();
    if (!w) return;
    if (IsIconic(w)) ShowWindowAsync(w, SW_RESTORE);
    SetForegroundWindow(w);
  }

  // width × height is the page's area: the frame Edge draws around it is added.
  void setSize(int width, int height) override {
    HWND w = window();
    if (!w) return;
    RECT outer{}, inner{};
    if (!GetWindowRect(w, &outer) || !GetClientRect(w, &inner)) return;
    const int frameW = (outer.right - outer.left) - (inner.right - inner.left);
    const int frameH = (outer.bottom - outer.top) - (inner.bottom - inner.top);
    SetWindowPos(w, nullptr, 0, 0, width + frameW, height + frameH,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
  }

  void close() override {
    stopWatch();
    if (!process_) return;
    for (HWND w : windows()) PostMessageW(w, WM_CLOSE, 0, 0);
    // Edge lets go of its profile folder when it ends; the folder's clean-up
    // follows. One that does not end in time is ended with its job.
    if (WaitForSingleObject(process_, kEndGraceMs) != WAIT_OBJECT_0 || jobRunning()) {
      TerminateJobObject(job_, 0);
      WaitForSingleObject(process_, 500);
    }
  }

 private:
  // Without Edge's window nothing shows the page unless a browser does: a
  // launcher left running unseen would only be ended from the task manager.
  Status openInDefaultBrowser(const std::string& address, const char* why) {
    if (Status st = platform::openWithDefault(address); !st.ok())
      return fail("edge window: no Edge, and the default browser: " + st.error());
    // The box waits for the user; the launcher runs on meanwhile.
    std::thread([why] { platform::showErrorBox(kEdgeMissingTitle, why); }).detach();
    return Status::OK();
  }

  std::vector<DWORD> jobProcesses() const {
    std::vector<DWORD> pids;
    if (!job_) return pids;
    struct {
      JOBOBJECT_BASIC_PROCESS_ID_LIST head;
      ULONG_PTR more[255];
    } list{};
    list.head.NumberOfAssignedProcesses = 256;
    if (QueryInformationJobObject(job_, JobObjectBasicProcessIdList, &list, sizeof list, nullptr)) {
      for (DWORD i = 0; i < list.head.NumberOfProcessIdsInList && i < 256; ++i)
        pids.push_back(static_cast<DWORD>(list.head.ProcessIdList[i]));
    }
    if (pids.empty() && pid_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT)
      pids.push_back(pid_);
    return pids;
  }

  bool jobRunning() const {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    if (!QueryInformationJobObject(job_, JobObjectBasicAccountingInformation, &info, sizeof info,
                                   nullptr))
      return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
    return info.ActiveProcesses > 0;
  }

  // The window that shows the page: the one titled as the page is, else the
  // first visible top-level window of Edge's processes.
  HWND window() const {
    WindowSearch search;
    search.pids = jobProcesses();
    if (search.pids.empty()) return nullptr;
    EnumWindows(visitWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  std::vector<HWND> windows() const {
    std::vector<HWND> out;
    if (HWND w = window()) out.push_back(w);
    return out;
  }

  // The window is gone once it has been seen and no longer is, or when all
  // of Edge has ended (also before it showed any).
  void watch() {
    bool seen = false;
    while (WaitForSingleObject(stop_, kWatchEveryMs) == WAIT_TIMEOUT) {
      const bool running = jobRunning();
      const bool shown = running && window() != nullptr;
      // Edge's --window-size is the whole window's; once it shows, the page's
      // area gets the size the page is made for.
      if (shown && !seen) setSize(kWindowWidth, kWindowHeight);
      seen = seen || shown;
      if (!running || (seen && !shown)) {
        if (closed_) closed_();
        return;
      }
    }
  }

  void stopWatch() {
    if (stop_) SetEvent(stop_);
    if (watcher_.joinable() && watcher_.get_id() != std::this_thread::get_id()) watcher_.join();
    if (stop_) {
      CloseHandle(stop_);
      stop_ = nullptr;
    }
  }

  HANDLE job_ = nullptr;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  HANDLE stop_ = nullptr;
  std::function<void()> closed_;
  std::thread watcher_;
};

}  // namespace

std::vector<std::string> edgeWindowArguments(const std::string& address,
                                             const std::string& profileFolder, int width,
                                             int height) {
  return {
      "--app=" + address,
      "--user-data-dir=" + platform::windowsPath(profileFolder),
      "--window-size=" + std::to_string(width) + "," + std::to_string(height),
      // A fresh profile each start: no welcome pages, no questions, no
      // account, and nothing kept running once the window is closed.
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-sync",
      "--disable-background-mode",
      "--disable-component-extensions-with-background-pages",
      "--disable-default-apps",
  };
}

std::unique_ptr<Shell> makeEdgeWindowShell() {
  return makeWindowedBrowserShell(std::make_unique<EdgeWindow>());
}

}  // namespace dalvo
