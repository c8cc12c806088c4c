// The priority class Windows gives a process, for the tests that check the
// launcher's raises. Windows-only.
#pragma once

#include <windows.h>

namespace dalvo::testing {

// The process's priority class (HIGH_PRIORITY_CLASS...), or 0 when it cannot
// be read.
inline DWORD priorityOf(int pid) {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return 0;
  const DWORD cls = GetPriorityClass(h);
  CloseHandle(h);
  return cls;
}

}  // namespace dalvo::testing
