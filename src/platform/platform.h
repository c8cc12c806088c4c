// The operating-system layer. Callers never include OS headers; each facility
// here has one implementation per platform, chosen by file name in the build
// (*_linux.cpp here). Everything is thread-safe unless noted.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace dalvo::platform {

// ---- Folders and environment -------------------------------------------

// The environment variable's value, or empty when unset.
std::string env(const char* name);

// The per-user configuration folder (roaming application data on Windows,
// $XDG_CONFIG_HOME or ~/.config here); empty when it cannot be determined.
std::string userConfigDir();

// The system's temporary folder (never empty).
std::string tempDir();

// %LOCALAPPDATA% and %APPDATA%: the variables when set; else the folders of
// the Wine prefix FiveM runs in ($WINEPREFIX, default ~/.wine).
std::string localAppData();
std::string roamingAppData();

// The running executable's absolute path.
std::string executablePath();

// Free bytes for an unprivileged user on the file system holding path.
Result<std::uint64_t> freeDiskSpace(const std::string& path);

// ---- Single instance -----------------------------------------------------

struct MutexGrant {
  bool mayRun = true;
  std::function<void()> release = [] {};
};

// Takes the process-wide named lock. When another process holds it, either
// answers mayRun=false at once or, with waitForRelease, retries every 150 ms
// for up to 8 s. When the lock cannot be created at all the caller may run
// (no single-instance protection). While held, the owner listens for
// "come to front" requests and passes them to the present handler.
MutexGrant acquireNamedMutex(const std::string& name, bool waitForRelease, Clock& clock);

// Asks the instance holding `name` to bring its window to the front
// (restored when minimised). Does nothing when no instance answers.
void focusExistingWindow(const std::string& name);

// The handler that presents this instance's window; set by the shell. Called
// on a background thread. Requests that arrive with no handler are dropped.
void setPresentHandler(std::function<void()> handler);

// ---- Dialogs and shell ---------------------------------------------------

// True when a graphical display is available.
bool hasDisplay();

// An entry point of the window module (the GTK + WebKitGTK window shipped
// beside the executable), which is loaded on first use.
Result<void*> guiModuleSymbol(const char* name);

// A modal error box (GTK when a display exists), else the text on stderr.
// Blocks until dismissed.
void showErrorBox(const std::string& title, const std::string& text);

// Opens a URI or a path with the desktop's default handler (xdg-open, found
// on PATH). Does not wait for the handler. Fails when it cannot be started.
Status openWithDefault(const std::string& target);

// Starts the detached command that keeps deleting folder (fifteen quiet
// attempts about a second apart) after this process has ended. The folder
// reaches the command only through the environment, never as code.
void spawnFolderRemoval(const std::string& folder);

// Starts argv[0] (looked up on PATH) detached from this process, with the
// environment extended by extraEnv ("NAME=value" entries). Does not wait.
Status spawnDetached(const std::vector<std::string>& argv,
                     const std::vector<std::string>& extraEnv);

// ---- Processes -------------------------------------------------------------

struct ProcessEntry {
  int pid = 0;
  std::string exeName;  // executable file name, e.g. "FiveM.exe"
};

// Every running process, in snapshot order. Fails when the list cannot be taken.
Result<std::vector<ProcessEntry>> snapshotProcesses();

// Ends the process at once.
Status terminateProcess(int pid);

// ---- Served connections --------------------------------------------------

// I/O on a connected socket that a server accepted, with deadlines, so that a
// slow or silent peer holds its reader no longer than the server allows.

// Lets the listening socket queue as many connections not yet accepted as
// the system allows, so that a burst of them is not turned away.
void widenListenQueue(int socket);
// Waits until the socket has bytes to read, its peer closed it, or it was
// shut down; false when the deadline passed first.
bool waitReadable(int socket, std::chrono::steady_clock::time_point deadline);
// Reads what arrives first (up to size), waiting until the deadline: the
// count, 0 at the end of the stream, -1 on failure or when the deadline passed.
long receiveSome(int socket, char* data, std::size_t size,
                 std::chrono::steady_clock::time_point deadline);
// Writes what fits (up to size), waiting until the deadline for room: the
// count, or -1 on failure or when the deadline passed.
long sendSome(int socket, const char* data, std::size_t size,
              std::chrono::steady_clock::time_point deadline);
// Ends the sending direction, then reads and drops what the peer still sends
// until it stops or linger passes: the peer reads the last answer rather than
// losing it to a reset when the socket closes with bytes unread.
void drainSocket(int socket, std::chrono::milliseconds linger);
// Ends both directions now; a thread waiting on the socket wakes at once.
void shutdownSocket(int socket);
void closeSocket(int socket);
// The numeric address and port of the socket's peer (peer) or own end.
std::pair<std::string, int> socketAddress(int socket, bool peer);

// ---- Termination requests and crash reports -------------------------------

// Routes SIGTERM and SIGINT (console close / log-off on other systems) to
// handler, called on a background thread for each request. Set once. Also
// makes a write to a vanished peer (SIGPIPE) fail instead of ending the process.
void onTerminationRequest(std::function<void()> handler);

// A human-readable stack trace of the calling thread.
std::string captureStack();

// The local time now in RFC 3339 to the second: 2026-12-16T13:05:09+07:00.
std::string localTimestamp();

// Appends bytes to the file at path, creating it (0600) when missing. Refuses
// a symbolic link and a file owned by another user, so a planted name in a
// shared folder cannot redirect the write.
Status appendToOwnFile(const std::string& path, std::string_view bytes);

}  // namespace dalvo::platform
