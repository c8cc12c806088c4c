// Discord's local IPC endpoint on Windows: the client serves the named pipe
// \\.\pipe\discord-ipc-N. The pipe is opened for overlapped I/O, so every
// read and write waits only as long as the deadline allows, and beside an
// event that shutdown sets from another thread.
#include <windows.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/platform.h"
#include "platform/utf16_win.h"

namespace dalvo::platform {
namespace {

using Steady = std::chrono::steady_clock;

HANDLE fileOf(std::intptr_t pipe) { return reinterpret_cast<HANDLE>(pipe); }

// The event shutdown sets, one per open pipe (manual reset: once set it
// stays set, so every later read and write fails at once). The pipe object
// holds only its handle, so the event is kept here under that handle, from
// its first use until the destructor.
std::mutex g_mu;
std::map<std::intptr_t, HANDLE> g_wake;

HANDLE wakeEvent(std::intptr_t pipe) {
  std::lock_guard lock(g_mu);
  HANDLE& e = g_wake[pipe];
  if (!e) e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return e;
}

void dropWakeEvent(std::intptr_t pipe) {
  std::lock_guard lock(g_mu);
  auto it = g_wake.find(pipe);
  if (it == g_wake.end()) return;
  if (it->second) CloseHandle(it->second);
  g_wake.erase(it);
}

bool peerGone(DWORD err) {
  return err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED || err == ERROR_NO_DATA;
}

// One overlapped read or write of up to n bytes, bounded by deadline and
// ended by shutdown: the count of bytes moved (more than 0 unless the peer
// wrote nothing), or the error.
Result<DWORD> transfer(std::intptr_t pipe, bool write, char* buf, DWORD n,
                       Steady::time_point deadline) {
  const char* what = write ? "discord ipc write: " : "discord ipc read: ";
  const HANDLE wake = wakeEvent(pipe);
  if (!wake) return fail(what + win::lastErrorText());
  if (WaitForSingleObject(wake, 0) == WAIT_OBJECT_0) return fail("discord ipc: koneksi ditutup");
  const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!done) return fail(what + win::lastErrorText());
  OVERLAPPED ov{};
  ov.hEvent = done;
  const BOOL started = write ? WriteFile(fileOf(pipe), buf, n, nullptr, &ov)
                             : ReadFile(fileOf(pipe), buf, n, nullptr, &ov);
  if (!started && GetLastError() != ERROR_IO_PENDING) {
    const DWORD err = GetLastError();
    CloseHandle(done);
    if (peerGone(err) && !write) return fail("discord ipc: koneksi ditutup");
    return fail(what + win::errorText(err));
  }
  bool late = false, shut = false;
  const HANDLE both[2] = {done, wake};
  while (!HasOverlappedIoCompleted(&ov)) {
    DWORD wait = INFINITE;
    if (deadline != Steady::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
      if (left.count() <= 0) {
        late = true;
        break;
      }
      wait = static_cast<DWORD>(std::min<long long>(left.count(), 60000));
    }
    const DWORD rc = WaitForMultipleObjects(2, both, FALSE, wait);
    if (rc == WAIT_OBJECT_0 + 1) shut = true;
    if (rc != WAIT_TIMEOUT) break;
  }
  if (late || shut) CancelIoEx(fileOf(pipe), &ov);
  // Waits for a cancelled call to end as well: ov and buf must outlive it.
  DWORD moved = 0;
  const BOOL ok = GetOverlappedResult(fileOf(pipe), &ov, &moved, TRUE);
  const DWORD err = ok ? ERROR_SUCCESS : GetLastError();
  CloseHandle(done);
  // shutdown may have cancelled the call itself before its event was seen.
  if (!shut && err == ERROR_OPERATION_ABORTED) shut = WaitForSingleObject(wake, 0) == WAIT_OBJECT_0;
  // Bytes that came before the cancel count: they are gone from the pipe.
  if (ok || err == ERROR_MORE_DATA) {
    if (moved > 0 || !(late || shut)) return moved;
  }
  if (shut) return fail("discord ipc: koneksi ditutup");
  if (late) return fail("discord ipc: batas waktu habis");
  if (peerGone(err) && !write) return fail("discord ipc: koneksi ditutup");
  return fail(what + win::errorText(err));
}

DWORD chunk(std::size_t n) { return static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30)); }

// The account a token belongs to.
std::vector<BYTE> tokenUser(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> out(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, out.data(), size, &size)) return {};
  return out;
}

std::vector<BYTE> processUser(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  std::vector<BYTE> user = tokenUser(token);
  CloseHandle(token);
  return user;
}

// Whether the process serving the pipe runs as this user. Pipe names are
// shared by every session on the machine: another user may have made
// discord-ipc-N first. A server whose account cannot be read is not trusted.
bool servedByThisUser(HANDLE pipe) {
  ULONG pid = 0;
  if (!GetNamedPipeServerProcessId(pipe, &pid)) return false;
  HANDLE server = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!server) return false;
  const std::vector<BYTE> theirs = processUser(server);
  CloseHandle(server);
  const std::vector<BYTE> ours = processUser(GetCurrentProcess());
  if (theirs.empty() || ours.empty()) return false;
  return EqualSid(reinterpret_cast<const TOKEN_USER*>(theirs.data())->User.Sid,
                  reinterpret_cast<const TOKEN_USER*>(ours.data())->User.Sid);
}

}  // namespace

DiscordPipe::~DiscordPipe() {
  dropWakeEvent(handle_);
  CloseHandle(fileOf(handle_));
}

void DiscordPipe::setDeadline(std::chrono::steady_clock::time_point deadline) {
  deadline_ = deadline;
}

void DiscordPipe::shutdown() {
  if (HANDLE wake = wakeEvent(handle_)) SetEvent(wake);
  // Ends a call already under way on the pipe from any thread; the event
  // covers one that is about to start.
  CancelIoEx(fileOf(handle_), nullptr);
}

Status DiscordPipe::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    auto n =
        transfer(handle_, true, const_cast<char*>(bytes.data()), chunk(bytes.size()), deadline_);
    if (!n) return fail(n.error());
    bytes.remove_prefix(*n);
  }
  return Status::OK();
}

Status DiscordPipe::readExact(char* buf, size_t n) {
  while (n > 0) {
    auto got = transfer(handle_, false, buf, chunk(n), deadline_);
    if (!got) return fail(got.error());
    buf += *got;
    n -= *got;
  }
  return Status::OK();
}

std::vector<std::string> discordPipeCandidates() {
  std::vector<std::string> out;
  for (int i = 0; i <= 9; ++i) out.push_back("\\\\.\\pipe\\discord-ipc-" + std::to_string(i));
  return out;
}

Result<std::unique_ptr<DiscordPipe>> openDiscordPipe() {
  for (const std::string& name : discordPipeCandidates()) {
    // Opened as the existing end of the pipe, unshared. A name whose every
    // instance is busy fails at once with ERROR_PIPE_BUSY and is passed over,
    // never waited on. The server may learn who connects but may not act as
    // this user (identification, not impersonation).
    HANDLE h = CreateFileW(
        win::widen(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    if (!servedByThisUser(h)) {
      CloseHandle(h);
      continue;
    }
    return std::make_unique<DiscordPipe>(reinterpret_cast<std::intptr_t>(h));
  }
  return fail("discord ipc pipe tidak ditemukan");
}

std::vector<std::string> discordClientFolders() {
  std::string appData = env("APPDATA");
  while (!appData.empty() && (appData.back() == '\\' || appData.back() == '/')) appData.pop_back();
  if (appData.empty()) return {};
  std::vector<std::string> out;
  for (const char* name : {"discord", "discordptb", "discordcanary"})
    out.push_back(appData + "\\" + name);
  return out;
}

int currentProcessId() { return static_cast<int>(GetCurrentProcessId()); }

}  // namespace dalvo::platform
