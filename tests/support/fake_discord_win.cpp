// The Discord stand-in on Windows: the named pipe \\.\pipe\discord-ipc-N
// (the folder has no part in a pipe's name). Two instances always wait for
// a client, so a client that comes while another is being taken in never
// finds every instance busy. The header's descriptor fields hold the
// handles by their low 32 bits, which is all of a Windows handle that counts.
#include <windows.h>

#include <cstring>
#include <stdexcept>

#include "platform/utf16_win.h"
#include "support/fake_discord.h"

namespace dalvo::testing {

namespace {

HANDLE handleOf(int h) { return LongToHandle(h); }
int intOf(HANDLE h) { return HandleToLong(h); }

void putLE32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string frame(uint32_t op, uint32_t length, std::string_view body) {
  std::string out;
  putLE32(out, op);
  putLE32(out, length);
  out += body;
  return out;
}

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

bool sendAll(HANDLE pipe, std::string bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    DWORD n = 0;
    if (!io(pipe, true, bytes.data() + at, static_cast<DWORD>(bytes.size() - at), n) || n == 0)
      return false;
    at += n;
  }
  return true;
}

bool recvAll(HANDLE pipe, char* buf, size_t n) {
  while (n > 0) {
    DWORD got = 0;
    if (!io(pipe, false, buf, static_cast<DWORD>(n), got)) return false;
    buf += got;
    n -= got;
  }
  return true;
}

// Ends a connection from the server's side: the client's calls fail and so
// does every call of the serving thread, one under way included.
void cut(HANDLE pipe) {
  DisconnectNamedPipe(pipe);
  CancelIoEx(pipe, nullptr);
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
  listenFd_ = intOf(first);
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // ends the accept loop
  if (!stop) {
    CloseHandle(first);
    throw std::runtime_error("fake discord: CreateEventW: " + platform::win::lastErrorText());
  }
  wakeFd_[0] = intOf(stop);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FakeDiscord::~FakeDiscord() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    for (int h : conns_) cut(handleOf(h));
  }
  SetEvent(handleOf(wakeFd_[0]));
  acceptor_.join();
  for (auto& t : threads_) t.join();
  CloseHandle(handleOf(wakeFd_[0]));
}

void FakeDiscord::setUser(std::string id, std::string username, std::string globalName) {
  std::lock_guard lock(mu_);
  userId_ = std::move(id);
  username_ = std::move(username);
  globalName_ = std::move(globalName);
}

void FakeDiscord::misbehave(Reply reply, int n) {
  std::lock_guard lock(mu_);
  for (int i = 0; i < n; ++i) script_.push_back(reply);
}

void FakeDiscord::dropConnections() {
  std::lock_guard lock(mu_);
  for (int h : conns_) cut(handleOf(h));
}

int FakeDiscord::handshakes() {
  std::lock_guard lock(mu_);
  return handshakes_;
}

std::vector<nlohmann::json> FakeDiscord::handshakeBodies() {
  std::lock_guard lock(mu_);
  return handshakeBodies_;
}

std::vector<nlohmann::json> FakeDiscord::activities() {
  std::lock_guard lock(mu_);
  return activities_;
}

bool FakeDiscord::waitForActivities(size_t n) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return activities_.size() >= n; });
}

bool FakeDiscord::waitForHandshakes(size_t n) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::seconds(10),
                      [&] { return static_cast<size_t>(handshakes_) >= n; });
}

void FakeDiscord::acceptLoop() {
  const std::wstring name = platform::win::widen(path_);
  Slot slots[2];
  slots[0].listen(handleOf(listenFd_));
  slots[1].listen(newInstance(name, false));
  for (;;) {
    const HANDLE waits[3] = {handleOf(wakeFd_[0]), slots[0].ov.hEvent, slots[1].ov.hEvent};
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
        cut(pipe);
        CloseHandle(pipe);
        return;
      }
      conns_.push_back(intOf(pipe));
      threads_.emplace_back([this, pipe] { serve(intOf(pipe)); });
    } else {
      slot.close();
    }
    slot.listen(newInstance(name, false));
  }
}

// Answers one frame; false when the connection is to end.
bool FakeDiscord::answer(int h, const nlohmann::json& body, bool handshake) {
  HANDLE pipe = handleOf(h);
  Reply reply = Reply::kNormal;
  {
    std::lock_guard lock(mu_);
    if (!script_.empty()) {
      reply = script_.front();
      script_.erase(script_.begin());
    }
  }
  const std::string text = body.dump();
  switch (reply) {
    case Reply::kNormal:
      return sendAll(pipe, frame(1, static_cast<uint32_t>(text.size()), text));
    case Reply::kWrongOp:
      return sendAll(pipe, frame(2, static_cast<uint32_t>(text.size()), text));
    case Reply::kOversized:
      return sendAll(pipe, frame(1, 2u << 20, ""));
    case Reply::kCutFrame:
      sendAll(pipe, frame(1, 100, "{\"cmd\":\"DI"));
      return false;
    case Reply::kGarbage:
      return sendAll(pipe, frame(1, 9, "not json{"));
    case Reply::kClose:
      return false;
    case Reply::kSilent:
      return true;
  }
  (void)handshake;
  return false;
}

void FakeDiscord::serve(int h) {
  HANDLE pipe = handleOf(h);
  for (;;) {
    char header[8];
    if (!recvAll(pipe, header, 8)) break;
    uint32_t op, length;
    std::memcpy(&op, header, 4);
    std::memcpy(&length, header + 4, 4);
    if (length > (1u << 20)) break;
    std::string body(length, '\0');
    if (!recvAll(pipe, body.data(), length)) break;
    nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    nlohmann::json out;
    const bool handshake = op == 0;
    if (handshake) {
      std::lock_guard lock(mu_);
      handshakeBodies_.push_back(j);
      nlohmann::json user = {{"id", userId_}, {"username", username_}, {"discriminator", "0"}};
      user["global_name"] =
          globalName_.empty() ? nlohmann::json(nullptr) : nlohmann::json(globalName_);
      out = {{"cmd", "DISPATCH"},
             {"evt", "READY"},
             {"data", {{"v", 1}, {"user", user}}},
             {"nonce", nullptr}};
    } else {
      std::lock_guard lock(mu_);
      if (j.is_object() && j.value("cmd", "") == "SET_ACTIVITY") activities_.push_back(j);
      out = {{"cmd", j.is_object() ? j.value("cmd", "") : ""},
             {"evt", nullptr},
             {"nonce", j.is_object() ? j.value("nonce", "") : ""},
             {"data", nlohmann::json::object()}};
    }
    const bool keep = answer(h, out, handshake);
    {
      std::lock_guard lock(mu_);
      if (handshake) ++handshakes_;
      cv_.notify_all();
    }
    if (!keep) break;
  }
  {
    std::lock_guard lock(mu_);
    std::erase(conns_, h);
  }
  // Closed, not disconnected: what was written stays readable for the
  // client, which then meets the end of the pipe.
  CloseHandle(pipe);
}

}  // namespace dalvo::testing
