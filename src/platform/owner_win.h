#pragma once
// Whose a process or a file is, for the calls that act only on this user's
// own: ending or re-prioritising a process, appending to a log in a shared
// folder. Windows-only.

namespace dalvo::platform::win {

// Whether sid (a PSID) is this process's user, or the owner this process's
// token gives the objects it creates (an elevated token names the
// Administrators group there).
bool isOwnSid(void* sid);

// Whether the process behind handle (opened with at least
// PROCESS_QUERY_LIMITED_INFORMATION) runs as this process's user. False when
// that cannot be read.
bool runsAsThisUser(void* process);

}  // namespace dalvo::platform::win
