// Single instance on Windows: a named mutex (CreateMutexW), and a "come to
// front" request in two ways. A later start raises the window titled
// kWindowTitle itself, and asks the owner through a named pipe the owner
// listens on, granting it the right to take the foreground first: the
// launcher's window on Windows may be another program's (the browser's app
// window the launcher shows its page in), which the owner knows and the later
// start does not.

#include <windows.h>

#include <sddl.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/instance_present.h"
#include "platform/platform.h"
#include "platform/utf16_win.h"

namespace dalvo::platform {
namespace {

constexpr char kFrontRequest[] = "front\n";

// The title the shells give the launcher's window.
constexpr wchar_t kWindowTitle[] = L"Dalvo Launcher";

// This user's SID as text; empty when it cannot be read.
std::wstring userSidText() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::unique_ptr<unsigned char[]> record(new unsigned char[size ? size : 1]);
  std::wstring out;
  if (size && GetTokenInformation(token, TokenUser, record.get(), size, &size)) {
    wchar_t* text = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(record.get())->User.Sid, &text)) {
      out = text;
      LocalFree(text);
    }
  }
  CloseHandle(token);
  return out;
}

// "Local\VodedErarerezSingleInstance" ->
// "\\.\pipe\VodedErarerezSingleInstance-<user SID>-<session>". Pipe names are
// machine-wide; the user and the session keep another login's instance apart.
std::wstring pipeName(const std::string& name) {
  std::wstring leaf = win::widen(name.substr(name.find_last_of('\\') + 1));
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return L"\\\\.\\pipe\\" + leaf + L"-" + userSidText() + L"-" + std::to_wstring(session);
}

// Accepts "come to front" requests until destroyed. Owned by the grant.
class FrontListener {
 public:
  explicit FrontListener(const std::wstring& name) {
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    io_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!stop_ || !io_) return;
    // Inbound only: the default security lets other users read at most, so
    // none but this user (and administrators) can send a request. The first
    // instance only: a name someone made before us is not ours to serve.
    pipe_ = CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64, 0,
        nullptr);
    if (pipe_ == INVALID_HANDLE_VALUE) return;
    thread_ = std::thread([this] { run(); });
  }

  ~FrontListener() {
    if (thread_.joinable()) {
      SetEvent(stop_);
      thread_.join();
    }
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    if (io_) CloseHandle(io_);
    if (stop_) CloseHandle(stop_);
  }

  FrontListener(const FrontListener&) = delete;
  FrontListener& operator=(const FrontListener&) = delete;

 private:
  // Waits for the pending operation on ov until it completes (true), the
  // limit passes or the listener stops (false: the operation is cancelled).
  bool finish(OVERLAPPED& ov, DWORD limitMs, DWORD& bytes) {
    HANDLE events[2] = {io_, stop_};
    const DWORD woke = WaitForMultipleObjects(2, events, FALSE, limitMs);
    if (woke != WAIT_OBJECT_0) CancelIoEx(pipe_, &ov);
    const BOOL done = GetOverlappedResult(pipe_, &ov, &bytes, TRUE);
    return woke == WAIT_OBJECT_0 && done;
  }

  bool stopped() { return WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0; }

  void run() {
    while (!stopped()) {
      OVERLAPPED ov{};
      ov.hEvent = io_;
      ResetEvent(io_);
      DWORD bytes = 0;
      bool connected = ConnectNamedPipe(pipe_, &ov) != 0;
      if (!connected) {
        const DWORD err = GetLastError();
        if (err == ERROR_PIPE_CONNECTED || err == ERROR_NO_DATA) {
          // A client came before we waited for one (and may have gone
          // already): what it wrote is still there to read.
          connected = true;
        } else if (err == ERROR_IO_PENDING) {
          connected = finish(ov, INFINITE, bytes);
        } else {
          DisconnectNamedPipe(pipe_);
          if (WaitForSingleObject(stop_, 100) == WAIT_OBJECT_0) return;
          continue;
        }
      }
      if (!connected) continue;  // stopped, checked above
      char buf[16] = {};
      ov = OVERLAPPED{};
      ov.hEvent = io_;
      ResetEvent(io_);
      bytes = 0;
      bool read = ReadFile(pipe_, buf, sizeof buf - 1, nullptr, &ov) != 0;
      if (read) {
        GetOverlappedResult(pipe_, &ov, &bytes, FALSE);
      } else if (GetLastError() == ERROR_IO_PENDING) {
        read = finish(ov, 1000, bytes);  // a client that says nothing is not waited on
      }
      DisconnectNamedPipe(pipe_);
      if (read && bytes >= sizeof kFrontRequest - 1 &&
          std::memcmp(buf, kFrontRequest, sizeof kFrontRequest - 1) == 0)
        presentWindow();
    }
  }

  HANDLE stop_ = nullptr;
  HANDLE io_ = nullptr;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  std::thread thread_;
};

}  // namespace

MutexGrant acquireNamedMutex(const std::string& name, bool waitForRelease, Clock& clock) {
  const std::wstring wide = win::widen(name);
  const auto deadline = clock.steadyNow() + std::chrono::seconds(8);
  for (;;) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, wide.c_str());
    if (!mutex) return {};  // no mutex can be made: run unprotected
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      auto listener = std::make_shared<FrontListener>(pipeName(name));
      // The handle stays open until the process is gone, so a restarted
      // launcher never starts while this one is still ending.
      return {true, [listener]() mutable { listener.reset(); }};
    }
    CloseHandle(mutex);
    if (!waitForRelease || clock.steadyNow() >= deadline) return {false, [] {}};
    clock.sleepFor(std::chrono::milliseconds(150), {});
  }
}

void focusExistingWindow(const std::string& name) {
  if (HWND window = FindWindowW(nullptr, kWindowTitle)) {
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
  }
  const std::wstring pipe = pipeName(name);
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 2 && h == INVALID_HANDLE_VALUE; ++attempt) {
    // Identification only: whoever serves the name cannot act as us.
    h = CreateFileW(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h == INVALID_HANDLE_VALUE &&
        (GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipeW(pipe.c_str(), 1000)))
      return;  // no instance answers
  }
  if (h == INVALID_HANDLE_VALUE) return;
  // This start may take the foreground (the user just started it); the owner
  // may not until it is allowed to.
  ULONG owner = 0;
  if (GetNamedPipeServerProcessId(h, &owner)) AllowSetForegroundWindow(owner);
  DWORD written = 0;
  WriteFile(h, kFrontRequest, sizeof kFrontRequest - 1, &written, nullptr);
  CloseHandle(h);
}

}  // namespace dalvo::platform
