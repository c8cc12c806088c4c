// Winsock's start-up for the platform layer's own sockets. Windows-only.
#pragma once

namespace dalvo::platform::win {

// Starts Winsock 2.2 for this process on the first call; later calls return
// at once. True when sockets can be used; else the socket calls fail with
// WSANOTINITIALISED, which their callers report. Winsock is never stopped:
// it lives as long as the process, so no thread's socket is pulled from
// under it at exit. (cpp-httplib starts it on its own for its server; the
// probes and the tests do not rely on that.)
bool ensureWinsock();

}  // namespace dalvo::platform::win
