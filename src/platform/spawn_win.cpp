// Starting other programs on Windows: CreateProcessW with a command line
// quoted for CommandLineToArgvW, never a shell string built from data; links
// and paths through ShellExecuteExW.

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <condition_variable>
#include <cwctype>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/platform.h"
#include "platform/spawn_args_win.h"
#include "platform/utf16_win.h"

namespace dalvo::platform {
namespace win {

std::wstring quoteArgument(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(arg);
  std::wstring out = L"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t slashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++slashes;
      ++i;
    }
    if (i == arg.size()) {
      // Doubled, so the closing quote stays a quote.
      out.append(slashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      out.append(slashes * 2 + 1, L'\\');
      out += L'"';
    } else {
      out.append(slashes, L'\\');
      out += arg[i];
    }
  }
  out += L'"';
  return out;
}

Result<std::wstring> commandLine(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("command line: no program");
  const std::wstring program = widen(argv[0]);
  if (program.find(L'"') != std::wstring::npos)
    return fail("command line: the program name holds a quote: " + argv[0]);
  std::wstring line = program.empty() || program.find_first_of(L" \t") != std::wstring::npos
                          ? L"\"" + program + L"\""
                          : program;
  for (std::size_t i = 1; i < argv.size(); ++i) line += L" " + quoteArgument(widen(argv[i]));
  return line;
}

namespace {

// The name of an entry "NAME=value"; a leading '=' belongs to the name (the
// per-drive folders, "=C:=C:\...").
std::wstring_view nameOf(std::wstring_view entry) {
  const std::size_t eq = entry.find(L'=', 1);
  return entry.substr(0, eq == std::wstring_view::npos ? entry.size() : eq);
}

bool sameName(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool fileExists(const std::wstring& path) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::wstring environmentBlock(const std::vector<std::string>& extraEnv) {
  std::vector<std::wstring> extra;
  for (const auto& e : extraEnv) extra.push_back(widen(e));
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
      std::wstring_view entry(p);
      const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::wstring& e) {
        return sameName(nameOf(e), nameOf(entry));
      });
      if (!replaced) entries.emplace_back(entry);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& e : extra) {
    if (e.find(L'=', 1) != std::wstring::npos) entries.push_back(e);  // "NAME" alone only removes
  }
  std::stable_sort(
      entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        const std::wstring_view na = nameOf(a), nb = nameOf(b);
        return CompareStringOrdinal(na.data(), static_cast<int>(na.size()), nb.data(),
                                    static_cast<int>(nb.size()), TRUE) == CSTR_LESS_THAN;
      });
  std::wstring out;
  for (const auto& e : entries) {
    out += e;
    out += L'\0';
  }
  if (entries.empty()) out += L'\0';
  out += L'\0';
  return out;
}

Result<std::wstring> findProgram(const std::string& program) {
  if (program.empty()) return fail("start: no program");
  const std::wstring name = widen(program);
  const std::size_t sep = name.find_last_of(L"\\/:");
  const bool hasExtension =
      name.find(L'.', sep == std::wstring::npos ? 0 : sep + 1) != std::wstring::npos;
  if (sep != std::wstring::npos) {
    std::wstring path = widePath(program);
    if (fileExists(path)) return path;
    if (!hasExtension && fileExists(path + L".exe")) return path + L".exe";
    return fail("start " + program + ": " + errorText(ERROR_FILE_NOT_FOUND));
  }
  // PATH only, as posix_spawnp does: never the current or the executable's folder.
  std::wstring path(32767, L'\0');
  const DWORD pathSize = GetEnvironmentVariableW(L"PATH", path.data(), 32767);
  if (pathSize == 0 || pathSize >= 32767)
    return fail("start " + program + ": " + errorText(ERROR_FILE_NOT_FOUND));
  path.resize(pathSize);
  std::wstring found(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n = SearchPathW(path.c_str(), name.c_str(), L".exe",
                                static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (n == 0) return fail("start " + program + ": " + lastErrorText());
    if (n < found.size()) {
      found.resize(n);
      return found;
    }
    found.assign(n, L'\0');
  }
  return fail("start " + program + ": " + errorText(ERROR_FILE_NOT_FOUND));
}

}  // namespace win

namespace {

// The detached clean-up: fifteen quiet attempts about a second apart (two
// echo requests to the loopback address: `timeout` refuses to run without a
// console), ending as soon as the folder is gone. The folder is never part of
// the command; it arrives in DALVO_CLEANUP_DIR and is read with delayed
// expansion (!NAME!), which cmd applies after it has parsed the line and the
// loop's own %i, so whatever the value holds ('&', '^', '%', '!', ')') stays
// data (Wine's cmd expands '%..%' and '!..!' in such a value once more;
// Windows' does not). /d: no AutoRun command from the registry runs first.
// Nothing is echoed
// without a console, so the loop's body needs no '@' (which Wine's cmd
// does not take before a parenthesis).
constexpr wchar_t kCleanupCommand[] =
    L"cmd.exe /d /v:on /c for /L %i in (1,1,15) do (rd /s /q \"!DALVO_CLEANUP_DIR!\" 2>nul & "
    L"if not exist \"!DALVO_CLEANUP_DIR!\" exit /b 0 & ping -n 2 127.0.0.1 >nul)";

// CREATE_NO_WINDOW | DETACHED_PROCESS (0x08000008): no console, no window.
constexpr DWORD kDetached = CREATE_NO_WINDOW | DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT;

// Starts application with commandLine detached; the handles are released at
// once. A job this process runs in (a terminal's, a game client's) would end
// the child with us: it breaks away when the job allows it.
Status startDetached(const std::wstring& application, std::wstring commandLine,
                     const std::vector<std::string>& extraEnv, const std::string& workDir,
                     bool hidden, const std::string& what) {
  std::wstring env = win::environmentBlock(extraEnv);
  const std::wstring dir = workDir.empty() ? std::wstring() : win::widePath(workDir);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (hidden) {
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
  }
  PROCESS_INFORMATION pi{};
  BOOL started = FALSE;
  for (DWORD flags : {kDetached | CREATE_BREAKAWAY_FROM_JOB, kDetached}) {
    started = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                             flags, env.data(), dir.empty() ? nullptr : dir.c_str(), &si, &pi);
    if (started || GetLastError() != ERROR_ACCESS_DENIED) break;
  }
  if (!started) return fail("start " + what + ": " + win::lastErrorText());
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return Status::OK();
}

}  // namespace

Status spawnDetached(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                     const std::string& workDir) {
  if (argv.empty()) return fail("spawn: no program");
  auto program = win::findProgram(argv[0]);
  if (!program) return fail(program.error());
  auto line = win::commandLine(argv);
  if (!line) return fail("start " + argv[0] + ": " + line.error());
  return startDetached(*program, std::move(*line), extraEnv, workDir, false, argv[0]);
}

void spawnFolderRemoval(const std::string& folder) {
  // No Windows name holds a quote or a control character; a value with one
  // could end the quoted argument of rd, so it is never handed over.
  if (folder.empty() || std::any_of(folder.begin(), folder.end(), [](char c) {
        return c == '"' || static_cast<unsigned char>(c) < 0x20;
      }))
    return;
  wchar_t system[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  // The system folder as its working folder: a command started in the folder
  // it deletes would keep that folder alive.
  (void)startDetached(std::wstring(system, n) + L"\\cmd.exe", kCleanupCommand,
                      {"DALVO_CLEANUP_DIR=" + folder}, win::narrow(std::wstring_view(system, n)),
                      true, "cmd.exe");
}

namespace {

// The shell's verdict on one open, as heard by whoever waits for it.
struct OpenVerdict {
  std::mutex mu;
  std::condition_variable done;
  bool heard = false;
  Status status;
};

// ShellExecuteExW on the calling thread, in a COM apartment of its own as the
// shell's handlers expect; its return value is the verdict.
Status shellOpen(const std::string& target, const std::string& workDir) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  std::wstring file = win::widen(target);
  // A path with a drive ("C:/...") in the shell's own separators; a link
  // ("steam://open/main") as it is.
  if (file.size() > 2 && iswalpha(file[0]) && file[1] == L':' &&
      (file[2] == L'/' || file[2] == L'\\'))
    std::replace(file.begin(), file.end(), L'/', L'\\');
  std::wstring dir = win::widen(workDir);
  std::replace(dir.begin(), dir.end(), L'/', L'\\');
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No dialog of the shell's own (the caller reports the failure), and the
  // call returns only once the handler has the target: this thread ends next.
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpDirectory = dir.empty() ? nullptr : dir.c_str();
  info.nShow = SW_SHOWNORMAL;
  Status st;
  if (!ShellExecuteExW(&info)) {
    st = fail("open " + target + ": " + win::lastErrorText());
  } else if (reinterpret_cast<INT_PTR>(info.hInstApp) <= 32) {
    // An old-style code (SE_ERR_*): the call claimed success but no handler ran.
    st = fail("open " + target + ": shell error " +
              std::to_string(reinterpret_cast<INT_PTR>(info.hInstApp)));
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return st;
}

}  // namespace

Status openWithDefault(const std::string& target, std::chrono::milliseconds wait,
                       const std::string& workDir) {
  // Never passed on where it could read as an option, as on other systems.
  if (target.empty() || target.front() == '-') return fail("open: not a link or path: " + target);
  // The shell call runs on a thread of its own: it may take long (a handler
  // that starts slowly, a network path), and a caller on a UI thread must not
  // wait for it. A verdict not heard within the wait counts as handed over.
  auto verdict = std::make_shared<OpenVerdict>();
  std::thread([verdict, target, workDir] {
    Status st = shellOpen(target, workDir);
    std::lock_guard lock(verdict->mu);
    verdict->heard = true;
    verdict->status = std::move(st);
    verdict->done.notify_all();
  }).detach();
  if (wait <= std::chrono::milliseconds(0)) return Status::OK();
  std::unique_lock lock(verdict->mu);
  if (!verdict->done.wait_for(lock, wait, [&] { return verdict->heard; })) return Status::OK();
  return verdict->status;
}

Status openAndHear(const std::string& target, const std::string& workDir) {
  return openWithDefault(target, kOpenerVerdictWait, workDir);
}

}  // namespace dalvo::platform
