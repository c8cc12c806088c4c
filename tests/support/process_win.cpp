// Windows: the child starts with CreateProcessW in a process group of its own
// (so a Ctrl+Break can be sent to it alone), its standard output on a pipe.
// The process handle stays open while the object lives, so the pid is never
// reused under it. Signals as a test sends them:
//   SIGKILL (9) ends it at once (TerminateProcess); wait() then answers -9.
//   SIGTERM (15) posts WM_CLOSE to its top-level windows, as `taskkill`
//     without /f does.
//   SIGINT (2) sends it a Ctrl+Break (GenerateConsoleCtrlEvent).

#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/spawn_args_win.h"
#include "platform/utf16_win.h"
#include "support/process.h"

namespace dalvo::testing {
namespace {

namespace win = platform::win;

constexpr int kSigInt = 2, kSigKill = 9, kSigTerm = 15;
// The exit code of a child this object ended with a signal's number: wait()
// answers -(signal) for it, as for a child killed by a signal elsewhere.
constexpr DWORD kKilledBy = 0xDA1C0000;

// The process handle of each child, by pid (the header has no room for it).
std::mutex g_mu;
std::map<pid_t, HANDLE> g_handles;

HANDLE handleOf(pid_t pid) {
  std::lock_guard lock(g_mu);
  auto it = g_handles.find(pid);
  return it == g_handles.end() ? nullptr : it->second;
}

// Handles fit in 32 bits on 64-bit Windows (sign-extended), so the pipe's
// handle lives in the header's descriptor field.
int toField(HANDLE h) { return static_cast<int>(reinterpret_cast<std::intptr_t>(h)); }
HANDLE fromField(int f) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(f)); }

HANDLE inheritable(HANDLE h) {
  HANDLE copy = nullptr;
  if (!h || h == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

BOOL CALLBACK closeWindowOf(HWND window, LPARAM pid) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == static_cast<DWORD>(pid)) PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

}  // namespace

Process::Process(std::vector<std::string> argv, std::vector<std::string> env) {
  auto program =
      argv.empty() ? Result<std::wstring>(fail("no program")) : win::findProgram(argv[0]);
  if (!program) throw std::runtime_error("spawn: " + program.error());
  auto line = win::commandLine(argv);
  if (!line) throw std::runtime_error("spawn: " + line.error());
  // As on Linux, a later entry for a name replaces an earlier one (a test's
  // own value for a variable the launcher's defaults also set).
  std::vector<std::string> kept, names;
  for (auto e = env.rbegin(); e != env.rend(); ++e) {
    std::string name = e->substr(0, e->find('=', 1));
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(name);
    kept.insert(kept.begin(), *e);
  }
  env = std::move(kept);
  std::wstring block = win::environmentBlock(env);

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) throw std::runtime_error("pipe failed");
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, OPEN_EXISTING, 0, nullptr);
  HANDLE err = inheritable(GetStdHandle(STD_ERROR_HANDLE));
  // Only these three reach the child, whatever else this process has open
  // for inheriting (another test's child being started at the same time).
  HANDLE passed[3] = {nul, writeEnd, err ? err : nul};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  InitializeProcThreadAttributeList(list, 1, 0, &size);
  UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, passed,
                            (err ? 3 : 2) * sizeof(HANDLE), nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul;
  si.StartupInfo.hStdOutput = writeEnd;
  si.StartupInfo.hStdError = err ? err : nul;
  si.lpAttributeList = list;
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(
      program->c_str(), line->data(), nullptr, nullptr, TRUE,
      CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT,
      block.data(), nullptr, &si.StartupInfo, &pi);
  const std::string why = started ? "" : win::lastErrorText();
  DeleteProcThreadAttributeList(list);
  CloseHandle(writeEnd);
  CloseHandle(nul);
  if (err) CloseHandle(err);
  out_ = toField(readEnd);
  if (!started) throw std::runtime_error("spawn " + argv[0] + ": " + why);
  CloseHandle(pi.hThread);
  pid_ = static_cast<pid_t>(pi.dwProcessId);
  std::lock_guard lock(g_mu);
  g_handles[pid_] = pi.hProcess;
}

Process::~Process() {
  if (!status_) {
    if (HANDLE h = handleOf(pid_)) TerminateProcess(h, kKilledBy | kSigKill);
    wait(std::chrono::seconds(10));
  }
  if (HANDLE h = handleOf(pid_)) {
    CloseHandle(h);
    std::lock_guard lock(g_mu);
    g_handles.erase(pid_);
  }
  if (out_ != -1) CloseHandle(fromField(out_));
}

std::optional<std::string> Process::readLine(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (size_t nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();  // a C runtime's text mode
      return line;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // An anonymous pipe cannot be waited on: look, then read what is there.
    DWORD available = 0;
    if (!PeekNamedPipe(fromField(out_), nullptr, 0, nullptr, &available, nullptr))
      return std::nullopt;  // the stream ended
    if (available == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    char buf[4096];
    DWORD n = 0;
    if (!ReadFile(fromField(out_), buf, available < sizeof buf ? available : sizeof buf, &n,
                  nullptr) ||
        n == 0)
      return std::nullopt;
    buffer_.append(buf, n);
  }
}

std::optional<std::string> Process::waitForLine(const std::string& prefix,
                                                std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto line = readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
    if (!line) return std::nullopt;
    if (line->rfind(prefix, 0) == 0) return line->substr(prefix.size());
  }
  return std::nullopt;
}

std::optional<int> Process::wait(std::chrono::milliseconds limit) {
  if (status_) return status_;
  HANDLE h = handleOf(pid_);
  if (!h || WaitForSingleObject(h, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
    return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(h, &code);
  status_ =
      (code & 0xFFFF0000) == kKilledBy ? -static_cast<int>(code & 0xFFFF) : static_cast<int>(code);
  return status_;
}

void Process::signal(int sig) {
  HANDLE h = handleOf(pid_);
  if (!h) return;
  if (sig == kSigTerm) {
    EnumWindows(closeWindowOf, static_cast<LPARAM>(pid_));
  } else if (sig == kSigInt) {
    GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid_));
  } else {
    TerminateProcess(h, kKilledBy | static_cast<DWORD>(sig == 0 ? kSigKill : sig));
  }
}

long Process::peakRssKiB() const {
  HANDLE h = handleOf(pid_);
  if (!h || status_ || WaitForSingleObject(h, 0) == WAIT_OBJECT_0) return -1;
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(h, &counters, sizeof counters)) return -1;
  return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}

}  // namespace dalvo::testing
