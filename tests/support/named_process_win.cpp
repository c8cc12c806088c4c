// Windows: the process list shows a process under its executable's file
// name, so a named child is a copy of the record_args test program made under
// that name in a folder of its own, told to sleep. The process handle stays
// open while the object lives, so the pid is never reused under it; a child
// this object ends answers -9 (SIGKILL), one ended by anyone else its exit
// code (TerminateProcess's: 1 for platform::terminateProcess).

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/spawn_args_win.h"
#include "platform/utf16_win.h"
#include "support/named_process.h"

namespace dalvo::testing {
namespace {

namespace fs = std::filesystem;
namespace win = platform::win;

constexpr int kSigKill = 9;
constexpr DWORD kKilledBy = 0xDA1C0000;  // | signal: this object ended it

struct Child {
  HANDLE process = nullptr;
  fs::path folder;  // the copy's own folder; removed once the child is gone
};

// Each child's handle and folder, by pid (the header has no room for them).
std::mutex g_mu;
std::map<pid_t, Child> g_children;

Child childOf(pid_t pid) {
  std::lock_guard lock(g_mu);
  auto it = g_children.find(pid);
  return it == g_children.end() ? Child{} : it->second;
}

pid_t start(const std::string& program, const std::vector<std::string>& argv,
            const std::vector<std::string>& env, const fs::path& folder) {
  auto path = win::findProgram(program);
  if (!path) throw std::runtime_error("spawn " + program + ": " + path.error());
  auto line = win::commandLine(argv.empty() ? std::vector<std::string>{program} : argv);
  if (!line) throw std::runtime_error("spawn " + program + ": " + line.error());
  std::wstring block = win::environmentBlock(env);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(path->c_str(), line->data(), nullptr, nullptr, FALSE,
                      CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, block.data(), nullptr,
                      &si, &pi))
    throw std::runtime_error("spawn " + program + ": " + win::lastErrorText());
  CloseHandle(pi.hThread);
  const auto pid = static_cast<pid_t>(pi.dwProcessId);
  std::lock_guard lock(g_mu);
  g_children[pid] = {pi.hProcess, folder};
  return pid;
}

fs::path freshFolder() {
  static std::atomic<unsigned> count{0};
  const fs::path folder = fs::temp_directory_path() /
                          ("dalvo-named-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(count++) + "-" + std::to_string(GetTickCount64()));
  fs::create_directories(folder);
  return folder;
}

}  // namespace

NamedProcess::NamedProcess(const std::string& program, std::vector<std::string> argv) {
  pid_ = start(program, argv, {}, {});
}

NamedProcess::NamedProcess(const std::string& argv0) {
  const std::string name = argv0.substr(argv0.find_last_of("/\\") + 1);
  const fs::path folder = freshFolder();
  const fs::path copy = folder / win::widen(name);
  fs::copy_file(fs::path(win::widen(DALVO_PROGRAMS_DIR)) / L"record_args.exe", copy);
  // record_args records one empty line (into NUL), then sleeps.
  pid_ = start(win::narrow(copy.wstring()), {win::narrow(copy.wstring())},
               {"DALVO_RECORD_FILE=NUL", "DALVO_RECORD_SLEEP_MS=600000", "DALVO_RECORD_CWD_FILE",
                "DALVO_RECORD_EXIT"},
               folder);
}

NamedProcess::~NamedProcess() {
  const Child child = childOf(pid_);
  if (!status_ && child.process) {
    TerminateProcess(child.process, kKilledBy | kSigKill);
    waitExit();
  }
  if (child.process) CloseHandle(child.process);
  {
    std::lock_guard lock(g_mu);
    g_children.erase(pid_);
  }
  // The image stays in use for a moment after the process has ended.
  std::error_code ec;
  for (int i = 0; !child.folder.empty() && i < 100; ++i) {
    fs::remove_all(child.folder, ec);
    if (!fs::exists(child.folder, ec)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<int> NamedProcess::waitExit(std::chrono::milliseconds limit) {
  if (status_) return status_;
  const Child child = childOf(pid_);
  if (!child.process ||
      WaitForSingleObject(child.process, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
    return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(child.process, &code);
  status_ =
      (code & 0xFFFF0000) == kKilledBy ? -static_cast<int>(code & 0xFFFF) : static_cast<int>(code);
  return status_;
}

bool NamedProcess::alive() { return !waitExit(std::chrono::milliseconds(0)); }

// The lock file's handle lives in the descriptor field: handles fit in 32
// bits on 64-bit Windows (sign-extended).
FiveMNamesLock::FiveMNamesLock(bool exclusive) {
  const fs::path path = fs::temp_directory_path() / "dalvo-tests-fivem-names.lock";
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    throw std::runtime_error("open " + path.string() + ": " + win::lastErrorText());
  OVERLAPPED whole{};
  if (!LockFileEx(h, exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, MAXDWORD, MAXDWORD, &whole)) {
    const std::string why = win::lastErrorText();
    CloseHandle(h);
    throw std::runtime_error("lock " + path.string() + ": " + why);
  }
  fd_ = static_cast<int>(reinterpret_cast<std::intptr_t>(h));
}

FiveMNamesLock::~FiveMNamesLock() {
  if (fd_ != -1) CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd_)));
}

pid_t runningProgram(const fs::path& path) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const std::wstring name = path.filename().wstring();
  pid_t found = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
       more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, name.c_str()) != 0) continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (!process) continue;
    wchar_t image[MAX_PATH * 4];
    DWORD size = static_cast<DWORD>(std::size(image));
    DWORD code = 0;
    std::error_code ec;
    if (QueryFullProcessImageNameW(process, 0, image, &size) &&
        GetExitCodeProcess(process, &code) && code == STILL_ACTIVE &&
        fs::equivalent(fs::path(std::wstring(image, size)), path, ec))
      found = static_cast<pid_t>(entry.th32ProcessID);
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return found;
}

std::optional<std::string> environmentOf(pid_t) { return std::nullopt; }

}  // namespace dalvo::testing
