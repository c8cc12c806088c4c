// Process priority on Windows: the priority classes themselves.
#include <windows.h>

#include "platform/owner_win.h"
#include "platform/platform.h"
#include "platform/utf16_win.h"

namespace dalvo::platform {

Status setProcessPriority(int pid, PriorityClass cls) {
  const std::string what = "SetPriorityClass " + std::to_string(pid) + ": ";
  if (pid <= 0) return fail(what + win::errorText(ERROR_INVALID_PARAMETER));
  HANDLE process = OpenProcess(PROCESS_SET_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                               static_cast<DWORD>(pid));
  if (!process) {
    const DWORD err = GetLastError();
    // HIGH needs no privilege here; what is missing is the right to change
    // that process (one that runs elevated or as another user).
    if (err == ERROR_ACCESS_DENIED)
      return fail(what + win::errorText(err) +
                  " (sistem menolak: mengubah prioritas butuh hak PROCESS_SET_INFORMATION atas "
                  "proses ini)");
    return fail(what + win::errorText(err));
  }
  // Only this user's own processes, whatever rights we run with.
  if (!win::runsAsThisUser(process)) {
    CloseHandle(process);
    return fail(what + win::errorText(ERROR_ACCESS_DENIED));
  }
  const BOOL set = SetPriorityClass(
      process, cls == PriorityClass::kHigh ? HIGH_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS);
  const DWORD err = GetLastError();
  CloseHandle(process);
  if (!set) return fail(what + win::errorText(err));
  return Status::OK();
}

}  // namespace dalvo::platform
