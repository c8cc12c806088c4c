// The operating-system layer. Callers never include OS headers; each facility
// here has one implementation per platform, chosen by file name in the build
// (*_linux.cpp on Linux, *_win.cpp on Windows). Everything is thread-safe
// unless noted.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace dalvo::platform {

// ---- Folders and environment -------------------------------------------

// The environment variable's value in UTF-8 (on Windows read from the wide
// environment), or empty when unset.
std::string env(const char* name);

// The per-user configuration folder (roaming application data on Windows,
// $XDG_CONFIG_HOME or ~/.config here); empty when it cannot be determined.
std::string userConfigDir();

// The system's temporary folder (never empty).
std::string tempDir();

// %LOCALAPPDATA% and %APPDATA%: the variables when set; else, on Windows,
// the user's known folders, here the folders of the Wine prefix FiveM runs
// in ($WINEPREFIX, default ~/.wine).
std::string localAppData();
std::string roamingAppData();

// A new folder only this user may enter (0700), named prefix and random
// characters, in tempDir(). Fails when it cannot be made.
Result<std::string> makePrivateTempFolder(const std::string& prefix);

// The user's private runtime folder: $XDG_RUNTIME_DIR when set, else
// "dalvo-<uid>" in the temporary folder, created 0700 when missing. That
// fallback is used only when it is a real folder (no link) owned by this user
// and closed to everyone else: another user who made the name first in the
// shared folder must not be able to plant files in it. Empty when no folder
// can be trusted.
std::string privateRuntimeDir();

// The running executable's absolute path.
std::string executablePath();

// The user's home folder: $HOME here (else the user database's entry),
// %USERPROFILE% on Windows; empty when unknown.
std::string homeFolder();

// True where the launcher runs its Linux build (and updates itself to the
// status document's Linux build), false on Windows.
bool runsLinuxBuilds();

// True where a running program's file can be replaced by renaming another
// file over it (Linux); false on Windows, where the running file can only be
// renamed aside.
bool replacesRunningPrograms();

// Free bytes for an unprivileged user on the file system holding path
// (GetDiskFreeSpaceExW on Windows).
Result<std::uint64_t> freeDiskSpace(const std::string& path);

// ---- Single instance -----------------------------------------------------

struct MutexGrant {
  bool mayRun = true;
  // Stops answering "come to front" requests. The lock itself is held until
  // the process ends.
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

// An entry point of the window module (the GTK + WebKitGTK window carried
// inside the executable), which is loaded on first use.
Result<void*> guiModuleSymbol(const char* name);

// A modal error box (GTK when a display exists), else the text on stderr.
// Blocks until dismissed.
void showErrorBox(const std::string& title, const std::string& text);

// How long a caller that needs xdg-open's verdict waits for it.
inline constexpr std::chrono::milliseconds kOpenerVerdictWait{3000};

// Opens a URI or an absolute path with the desktop's default handler
// (xdg-open, found on PATH; on Windows ShellExecuteExW, "open", whose
// answer is the verdict, with the system's text on failure). With a wait, waits up to that long for
// xdg-open's verdict: it ends at once when it has handed the target over, or
// when no handler takes it (the error then names its exit status); still
// running after the wait counts as handed over. Without one (for callers on a
// UI thread) it only starts xdg-open. Fails when xdg-open cannot be started,
// and for an empty target or one that starts with '-' (never passed on as an
// option). workDir, when given, is the folder the handler starts in (a
// program opened this way finds the files beside it there).
Status openWithDefault(const std::string& target,
                       std::chrono::milliseconds wait = std::chrono::milliseconds(0),
                       const std::string& workDir = {});

// Starts a program, or opens a link or a path, with the desktop's default
// handler and hears its verdict: openWithDefault with kOpenerVerdictWait.
// The one way the launcher's operations (on worker threads) start another
// program or open something; only a caller on the UI thread uses
// openWithDefault without a wait.
Status openAndHear(const std::string& target, const std::string& workDir = {});

// Starts the detached command that keeps deleting folder (fifteen quiet
// attempts about a second apart) after this process has ended. The folder
// reaches the command only through the environment, never as code.
void spawnFolderRemoval(const std::string& folder);

// Starts argv[0] (looked up on PATH) detached from this process, with the
// environment extended by extraEnv ("NAME=value" entries, replacing a
// variable of the same name), in workDir when given. Does not wait. Fails
// when the program cannot be started (missing, not executable).
Status spawnDetached(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                     const std::string& workDir = {});

// The installed launcher's entry in the system's list of installed programs
// (Windows' Apps & features, which the setup registers) names version, when
// that entry's install folder is programFolder: a self-updated launcher shows
// its own version there, and a portable copy elsewhere changes nothing. Quiet
// on failure. Nothing on Linux, where the package manager keeps versions.
void recordInstalledVersion(const std::string& programFolder, const std::string& version);

// ---- Processes -------------------------------------------------------------

struct ProcessEntry {
  int pid = 0;
  std::string exeName;  // executable file name, e.g. "FiveM.exe"
};

// Every running process, in snapshot order. Fails when the list cannot be taken.
Result<std::vector<ProcessEntry>> snapshotProcesses();

// Ends the process at once (exit code 1 on Windows). Only this user's own
// processes.
Status terminateProcess(int pid);

// ---- Served connections --------------------------------------------------

// A socket as the system names it: a file descriptor here, a SOCKET on
// Windows (both fit; the invalid one is -1 either way).
using SocketHandle = std::intptr_t;

// I/O on a connected socket that a server accepted, with deadlines, so that a
// slow or silent peer holds its reader no longer than the server allows.

// Lets the listening socket queue as many connections not yet accepted as
// the system allows, so that a burst of them is not turned away.
void widenListenQueue(SocketHandle socket);
// Waits until the socket has bytes to read, its peer closed it, or it was
// shut down; false when the deadline passed first.
bool waitReadable(SocketHandle socket, std::chrono::steady_clock::time_point deadline);
// Reads what arrives first (up to size), waiting until the deadline: the
// count, 0 at the end of the stream, -1 on failure or when the deadline passed.
long receiveSome(SocketHandle socket, char* data, std::size_t size,
                 std::chrono::steady_clock::time_point deadline);
// Writes what fits (up to size), waiting until the deadline for room: the
// count, or -1 on failure or when the deadline passed.
long sendSome(SocketHandle socket, const char* data, std::size_t size,
              std::chrono::steady_clock::time_point deadline);
// Ends the sending direction, then reads and drops what the peer still sends
// until it stops or linger passes: the peer reads the last answer rather than
// losing it to a reset when the socket closes with bytes unread.
void drainSocket(SocketHandle socket, std::chrono::milliseconds linger);
// Ends both directions now; a thread waiting on the socket wakes at once.
void shutdownSocket(SocketHandle socket);
void closeSocket(SocketHandle socket);
// The numeric address and port of the socket's peer (peer) or own end.
std::pair<std::string, int> socketAddress(SocketHandle socket, bool peer);

// ---- Termination requests and crash reports -------------------------------

// Routes SIGTERM and SIGINT to handler, called on a background thread for
// each request. Set once. Also makes a write to a vanished peer (SIGPIPE)
// fail instead of ending the process. On Windows: console control events
// (Ctrl+C, Ctrl+Break, the console closed: the process is held until the
// handler's shutdown ends, within Windows' grace) and, through a hidden
// window, WM_CLOSE and the session's end (log-off, shut-down).
void onTerminationRequest(std::function<void()> handler);

// Routes a fault nothing handles (an access violation, a stack overflow) to
// handler with a description and the faulting thread's stack (as
// captureStack's), on a thread of its own; the process then ends with exit
// code 1. Set once. On Windows (SetUnhandledExceptionFilter) only: here a
// fault ends the process as the system ends it.
void onFatalFault(
    std::function<void(const std::string& failure, const std::string& stack)> handler);

// A human-readable stack trace of the calling thread, one frame a line.
// Functions are named from the executable's symbol table; a stripped
// executable shows module+offset only.
std::string captureStack();

// The stack of the calling thread at the moment it threw exceptionObject (the
// address of the thrown object; for a caught `const std::exception& e`,
// dynamic_cast<const void*>(&e)), readable as captureStack's. Each thread
// keeps the stacks of its last few throws; for an object not among them (or
// null) the latest throw's stack, and the current stack when the thread has
// thrown nothing.
std::string thrownStack(const void* exceptionObject);

// Notes the calling thread's stack for a throw of object; called by the
// runtime's throw hook.
void recordThrow(const void* object);

// The local time now in RFC 3339 to the second: 2026-12-16T13:05:09+07:00.
std::string localTimestamp();

// Appends bytes to the file at path, creating it (0600) when missing. Refuses
// a symbolic link and a file owned by another user, so a planted name in a
// shared folder cannot redirect the write.
Status appendToOwnFile(const std::string& path, std::string_view bytes);

// ---- Network probes --------------------------------------------------------

// Opens a TCP connection to host:port (name resolution included) and closes
// it at once. Fails with the resolver's or the socket's error text, or a
// time-out once limit has passed since the call.
Status tcpConnect(const std::string& host, int port, std::chrono::milliseconds limit);

// Resolves host:port and opens a UDP socket with it as the default peer;
// then sends payload and waits for one datagram until deadline after the
// send's start. The time from the start of the send to the answer; fails on a
// resolution, send or receive error and on the deadline. The contents of the
// answer are not looked at.
Result<std::chrono::microseconds> udpExchange(const std::string& host, int port,
                                              std::string_view payload,
                                              std::chrono::milliseconds deadline);

}  // namespace dalvo::platform

// ---- Process priority and the per-user registry ---------------------------

namespace dalvo::platform {

enum class PriorityClass {
  kNormal,  // Windows' NORMAL_PRIORITY_CLASS; nice 0 here
  kHigh,    // Windows' HIGH_PRIORITY_CLASS; nice -10 here
};

// Sets the priority of one of this user's processes. Raising it needs the
// right to (CAP_SYS_NICE here); the error then says so.
Status setProcessPriority(int pid, PriorityClass cls);

// The registry FiveM reads: on Windows HKEY_CURRENT_USER itself (always
// there); here the registry of the Wine prefix FiveM runs in ($WINEPREFIX,
// default ~/.wine), changed through Wine's own `reg` tool (wine, found on
// PATH) so a running wineserver keeps the values. False when Wine is not
// installed.
bool userRegistryAvailable();

// Creates HKEY_CURRENT_USER\key when missing. A request on stop ends the
// change at once (here the `reg` process is killed) and fails it.
Status createUserRegistryKey(const std::string& key, std::stop_token stop);

// Sets the string (REG_SZ) value name of HKEY_CURRENT_USER\key to data,
// replacing an existing one. stop as for createUserRegistryKey.
Status setUserRegistryString(const std::string& key, const std::string& name,
                             const std::string& data, std::stop_token stop);

// path as programs in that Wine prefix see it: C:\... inside its drive_c,
// else Z:\... (Wine's drive for the whole file system).
std::string windowsPath(const std::string& path);

}  // namespace dalvo::platform

// ---- Discord's local IPC channel and Steam's registry values ---------------

namespace dalvo::platform {

// A connection to the Discord desktop client's local IPC endpoint: a named
// pipe on Windows, a Unix socket here. Closed on destruction. One reader and
// one writer at a time; shutdown may be called from any thread.
class DiscordPipe {
 public:
  // handle: the connected socket's descriptor here, the pipe's HANDLE on
  // Windows; the pipe owns it.
  explicit DiscordPipe(std::intptr_t handle) : handle_(handle) {}
  ~DiscordPipe();
  DiscordPipe(const DiscordPipe&) = delete;
  DiscordPipe& operator=(const DiscordPipe&) = delete;

  // Reads and writes after this real-time point fail with a time-out; by
  // default there is none.
  void setDeadline(std::chrono::steady_clock::time_point deadline);
  // Writes every byte, or fails (peer gone, time-out, shut down).
  Status writeAll(std::string_view bytes);
  // Reads exactly n bytes into buf, or fails (early end, time-out, shut down).
  Status readExact(char* buf, size_t n);
  // Wakes a reader or writer blocked on the pipe and makes every later read
  // and write fail. Does not release the handle (the destructor does).
  void shutdown();

 private:
  Status waitFor(short events);

  const std::intptr_t handle_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
};

// Where the Discord client may listen, in the order tried: discord-ipc-0 to
// discord-ipc-9 in $XDG_RUNTIME_DIR (its own folder, then the Flatpak and Snap
// builds' folders), then in $TMPDIR, then in /tmp.
std::vector<std::string> discordPipeCandidates();

// Opens the first candidate that accepts a connection at once and is this
// user's: a socket file of this user under its own name (not a link), served
// by a process of this user. A socket of another user in a shared folder is
// never spoken to, and a listener that does not accept (its queue full) is
// passed over, never waited on. Fails with "discord ipc pipe tidak
// ditemukan" when none does.
Result<std::unique_ptr<DiscordPipe>> openDiscordPipe();

// The Discord desktop clients' data folders (stable, PTB, canary, then the
// Flatpak build's), whether or not they exist.
std::vector<std::string> discordClientFolders();

// This process's id.
int currentProcessId();

// A value of Steam's keys in the registry: here Steam's registry.vdf
// (~/.steam/registry.vdf), which holds the current user's hive (root
// "HKCU"); the local machine's hive ("HKLM") does not exist here. key is
// backslash-separated ("Software\\Valve\\Steam"); names match in any letter
// case. Fails when the file, key or value is missing.
Result<std::string> steamRegistryValue(const std::string& root, const std::string& key,
                                       const std::string& name);

// The folders Steam is installed in when the registry does not say
// (~/.steam/steam, ~/.local/share/Steam here), in the order to try.
std::vector<std::string> steamFallbackFolders();

}  // namespace dalvo::platform
