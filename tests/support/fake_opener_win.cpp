#include <windows.h>

#include <tlhelp32.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/utf16_win.h"
#include "support/fake_opener.h"
#include "support/shell_handler.h"

namespace dalvo::testing {

namespace fs = std::filesystem;
namespace win = platform::win;

// Held while the registrations are this object's: a named mutex, taken by
// the thread that made the object (the one that ends it too).
struct FakeOpener::Handlers {
  HANDLE turn = nullptr;
  std::vector<std::unique_ptr<ShellHandler>> registered;

  ~Handlers() {
    registered.clear();
    if (turn) {
      ReleaseMutex(turn);
      CloseHandle(turn);
    }
  }
};

FakeOpener::FakeOpener(int exitStatus, int sleepMs) : handlers_(std::make_unique<Handlers>()) {
  handlers_->turn = CreateMutexW(nullptr, FALSE, L"Local\\dalvo-tests-fake-opener");
  if (!handlers_->turn) throw std::runtime_error("fake opener: " + win::lastErrorText());
  const DWORD waited = WaitForSingleObject(handlers_->turn, 120000);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(handlers_->turn);
    handlers_->turn = nullptr;
    throw std::runtime_error("fake opener: another test process kept the handlers");
  }
  const fs::path program = exitStatus == 0
                               ? fs::path(win::widen(DALVO_PROGRAMS_DIR)) / L"record_args.exe"
                               : dir_.path() / L"no-such-handler.exe";
  const std::string command =
      "\"" + win::narrow(fs::path(program).make_preferred().wstring()) + "\" \"%1\"";
  for (const char* scheme : {"steam", "discord", "https"})
    handlers_->registered.push_back(std::make_unique<ShellHandler>(scheme, command));
  handlers_->registered.push_back(std::make_unique<ShellHandler>("Folder", command, false));
  env_ =
      std::make_unique<ScopedEnv>(std::vector<std::pair<std::string, std::optional<std::string>>>{
          {"DALVO_RECORD_FILE", win::narrow((dir_ / "opened.txt").wstring())},
          {"DALVO_RECORD_CWD_FILE", win::narrow((dir_ / "cwd.txt").wstring())},
          {"DALVO_RECORD_EXIT", std::to_string(exitStatus)},
          {"DALVO_RECORD_SLEEP_MS", std::to_string(sleepMs)}});
}

FakeOpener::~FakeOpener() = default;

namespace {

// Whether a handler this process started (a record_args.exe whose parent it
// is) still runs.
bool ownHandlerRuns() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return false;
  const DWORD self = GetCurrentProcessId();
  bool runs = false;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = Process32FirstW(snap, &e); more && !runs; more = Process32NextW(snap, &e))
    runs = e.th32ParentProcessID == self && _wcsicmp(e.szExeFile, L"record_args.exe") == 0;
  CloseHandle(snap);
  return runs;
}

}  // namespace

// The shell's answer came once the handler was started: it records when it
// runs. Waits until none of them runs, and still none a moment later.
void FakeOpener::waitForHandlers() const {
  using namespace std::chrono_literals;
  const auto limit = std::chrono::steady_clock::now() + 20s;
  for (int quiet = 0; quiet < 3 && std::chrono::steady_clock::now() < limit;) {
    quiet = ownHandlerRuns() ? 0 : quiet + 1;
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace dalvo::testing
