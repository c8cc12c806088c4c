// The Discord stand-in's endpoint on Windows: the named pipe
// \\.\pipe\discord-ipc-N (the folder has no part in a pipe's name). Two
// instances always wait for a client, so a client that comes while another
// is being taken in never finds every instance busy.
#include <windows.h>

#include <stdexcept>

#include "platform/utf16_win.h"
#include "support/fake_discord.h"

namespace dalvo::testing {

namespace {

HANDLE handleOf(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t fieldOf(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

// One overlapped read or write, waited for; false when the pipe broke, was
// disconnected or the call was cancelled.
bool io(HANDLE pipe, bool write, char* buf, DWORD n, DWORD& moved) {
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const BOOL started =
      write ? WriteFile(pipe, buf, n, nullptr, &ov) : ReadFile(pipe, buf, n, nullptr, &ov);
  bool ok = started || GetLastError() == ERROR_IO_PENDING;
  if (ok) ok = GetOverlappedResult(pipe, &ov, &moved, TRUE);
  CloseHandle(ov.hEvent);
  return ok;
}

HANDLE newInstance(const std::wstring& name, bool first) {
  return CreateNamedPipeW(
      name.c_str(),
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      PIPE_UNLIMITED_INSTANCES, 1 << 16, 1 << 16, 0, nullptr);
}

// An instance waiting for its client, the wait under way on ov.
struct Slot {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  OVERLAPPED ov{};
  bool connectedAlready = false;  // a client came before ConnectNamedPipe

  Slot() { ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~Slot() {
    close();
    CloseHandle(ov.hEvent);
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  void listen(HANDLE instance) {
    pipe = instance;
    connectedAlready = false;
    ResetEvent(ov.hEvent);
    if (pipe == INVALID_HANDLE_VALUE) return;
    if (!ConnectNamedPipe(pipe, &ov)) {
      const DWORD err = GetLastError();
      if (err == ERROR_PIPE_CONNECTED) connectedAlready = true;
      if (err != ERROR_IO_PENDING) SetEvent(ov.hEvent);
    }
  }
  // After ov's event: whether a client is connected (else the instance is spent).
  bool connected() {
    if (connectedAlready) return true;
    DWORD unused = 0;
    return GetOverlappedResult(pipe, &ov, &unused, FALSE);
  }
  HANDLE take() {
    HANDLE out = pipe;
    pipe = INVALID_HANDLE_VALUE;
    return out;
  }
  void close() {
    if (pipe == INVALID_HANDLE_VALUE) return;
    DWORD unused = 0;
    if (CancelIoEx(pipe, &ov)) GetOverlappedResult(pipe, &ov, &unused, TRUE);
    CloseHandle(take());
  }
};

}  // namespace

FakeDiscord::FakeDiscord(const std::filesystem::path&, int index) {
  path_ = "\\\\.\\pipe\\discord-ipc-" + std::to_string(index);
  // The first instance is made here, so that a name served already (a real
  // Discord) is an error at once rather than a test talking to it.
  HANDLE first = newInstance(platform::win::widen(path_), true);
  if (first == INVALID_HANDLE_VALUE)
    throw std::runtime_error("fake discord: cannot serve " + path_ + ": " +
                             platform::win::lastErrorText());
  listener_ = fieldOf(first);
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stop) {
    CloseHandle(first);
    throw std::runtime_error("fake discord: CreateEventW: " + platform::win::lastErrorText());
  }
  wake_[0] = fieldOf(stop);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FakeDiscord::~FakeDiscord() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    for (Connection c : conns_) cut(c);
  }
  SetEvent(handleOf(wake_[0]));
  acceptor_.join();
  for (auto& t : threads_) t.join();
  CloseHandle(handleOf(wake_[0]));
}

void FakeDiscord::acceptLoop() {
  const std::wstring name = platform::win::widen(path_);
  Slot slots[2];
  slots[0].listen(handleOf(listener_));
  slots[1].listen(newInstance(name, false));
  for (;;) {
    const HANDLE waits[3] = {handleOf(wake_[0]), slots[0].ov.hEvent, slots[1].ov.hEvent};
    const DWORD rc = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
    if (rc == WAIT_OBJECT_0 || rc > WAIT_OBJECT_0 + 2) return;
    Slot& slot = slots[rc - WAIT_OBJECT_0 - 1];
    if (slot.pipe == INVALID_HANDLE_VALUE) {  // could not be made: no use retrying at once
      ResetEvent(slot.ov.hEvent);
      continue;
    }
    if (slot.connected()) {
      HANDLE pipe = slot.take();
      std::lock_guard lock(mu_);
      if (closing_) {
        cut(fieldOf(pipe));
        CloseHandle(pipe);
        return;
      }
      conns_.push_back(fieldOf(pipe));
      threads_.emplace_back([this, pipe] { serve(fieldOf(pipe)); });
    } else {
      slot.close();
    }
    slot.listen(newInstance(name, false));
  }
}

bool FakeDiscord::sendAll(Connection c, std::string_view bytes) {
  std::string copy(bytes);  // WriteFile takes a writable buffer through io()
  size_t at = 0;
  while (at < copy.size()) {
    DWORD n = 0;
    if (!io(handleOf(c), true, copy.data() + at, static_cast<DWORD>(copy.size() - at), n) || n == 0)
      return false;
    at += n;
  }
  return true;
}

bool FakeDiscord::recvAll(Connection c, char* buf, size_t n) {
  while (n > 0) {
    DWORD got = 0;
    if (!io(handleOf(c), false, buf, static_cast<DWORD>(n), got)) return false;
    buf += got;
    n -= got;
  }
  return true;
}

// The client's calls fail and so does every call of the serving thread, one
// under way included.
void FakeDiscord::cut(Connection c) {
  DisconnectNamedPipe(handleOf(c));
  CancelIoEx(handleOf(c), nullptr);
}

// Closed, not disconnected: what was written stays readable for the client,
// which then meets the end of the pipe.
void FakeDiscord::release(Connection c) { CloseHandle(handleOf(c)); }

}  // namespace dalvo::testing
