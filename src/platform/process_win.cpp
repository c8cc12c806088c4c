// The process list and termination on Windows: a Toolhelp snapshot, and
// TerminateProcess through a handle that asks for the terminate right only.

#include <windows.h>

#include <tlhelp32.h>

#include <string>

#include "platform/owner_win.h"
#include "platform/platform.h"
#include "platform/utf16_win.h"

namespace dalvo::platform {

Result<std::vector<ProcessEntry>> snapshotProcesses() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE)
    return fail("CreateToolhelp32Snapshot: " + win::lastErrorText());
  std::vector<ProcessEntry> out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry)) {
    std::string name = win::narrow(entry.szExeFile);
    if (name.empty()) continue;
    out.push_back({static_cast<int>(entry.th32ProcessID), std::move(name)});
  }
  const DWORD err = GetLastError();
  CloseHandle(snap);
  if (err != ERROR_NO_MORE_FILES) return fail("Process32NextW: " + win::errorText(err));
  return out;
}

Status terminateProcess(int pid) {
  const std::string what = "terminate " + std::to_string(pid) + ": ";
  if (pid <= 0) return fail(what + win::errorText(ERROR_INVALID_PARAMETER));
  // Only this user's own processes, whatever rights we run with: another
  // user's game is not ours to end. The ending itself asks for nothing more
  // than the terminate right.
  HANDLE query = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!query) return fail(what + win::lastErrorText());
  const bool ours = win::runsAsThisUser(query);
  CloseHandle(query);
  if (!ours) return fail(what + win::errorText(ERROR_ACCESS_DENIED));
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (!process) return fail(what + win::lastErrorText());
  const BOOL ended = TerminateProcess(process, 1);
  const DWORD err = GetLastError();
  CloseHandle(process);
  if (!ended) return fail(what + win::errorText(err));
  return Status::OK();
}

}  // namespace dalvo::platform
