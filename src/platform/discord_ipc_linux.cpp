// Discord's local IPC endpoint on Linux: the client listens on a Unix socket
// discord-ipc-N in the runtime or temporary folder. The socket is made
// non-blocking so every read and write can honour a deadline and be woken by
// shutdown from another thread.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/platform.h"

namespace dalvo::platform {
namespace fs = std::filesystem;

namespace {

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A socket file of this user under its own name (no link). Checked before
// connecting: in a shared folder (/tmp) any user can make discord-ipc-N.
bool ownSocketFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid();
}

// Connects to the socket at path without ever waiting: a Unix socket's
// connect completes at once or fails (EAGAIN while the listener's queue is
// full), so a listener that never accepts cannot hold the caller. -1 when it
// cannot connect, when the socket file is not this user's, or when the
// process serving it belongs to another user.
int connectTo(const std::string& path) {
  sockaddr_un addr{};
  if (path.size() >= sizeof(addr.sun_path) || !ownSocketFile(path)) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  ucred peer{};
  socklen_t len = sizeof(peer);
  // The file may have been swapped between the check and the connect.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

DiscordPipe::~DiscordPipe() { ::close(static_cast<int>(handle_)); }

void DiscordPipe::setDeadline(std::chrono::steady_clock::time_point deadline) {
  deadline_ = deadline;
}

void DiscordPipe::shutdown() { ::shutdown(static_cast<int>(handle_), SHUT_RDWR); }

Status DiscordPipe::waitFor(short events) {
  for (;;) {
    int timeout = -1;
    if (deadline_ != std::chrono::steady_clock::time_point::max()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ -
                                                               std::chrono::steady_clock::now());
      if (left.count() <= 0) return fail("discord ipc: batas waktu habis");
      timeout = static_cast<int>(std::min<long long>(left.count(), 60'000));
    }
    pollfd p{static_cast<int>(handle_), events, 0};
    int n = ::poll(&p, 1, timeout);
    if (n > 0) return Status::OK();
    if (n < 0 && errno != EINTR) return fail(errnoText("discord ipc poll"));
  }
}

Status DiscordPipe::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(static_cast<int>(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (Status s = waitFor(POLLOUT); !s) return s;
      continue;
    }
    return fail(errnoText("discord ipc write"));
  }
  return Status::OK();
}

Status DiscordPipe::readExact(char* buf, size_t n) {
  while (n > 0) {
    ssize_t got = ::recv(static_cast<int>(handle_), buf, n, 0);
    if (got > 0) {
      buf += got;
      n -= static_cast<size_t>(got);
      continue;
    }
    if (got == 0) return fail("discord ipc: koneksi ditutup");
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (Status s = waitFor(POLLIN); !s) return s;
      continue;
    }
    return fail(errnoText("discord ipc read"));
  }
  return Status::OK();
}

std::vector<std::string> discordPipeCandidates() {
  std::vector<std::string> bases;
  for (const std::string& b : {env("XDG_RUNTIME_DIR"), env("TMPDIR"), std::string("/tmp")}) {
    if (b.empty() || std::find(bases.begin(), bases.end(), b) != bases.end()) continue;
    bases.push_back(b);
  }
  std::vector<std::string> out;
  for (const std::string& base : bases) {
    for (const char* sub : {"", "app/com.discordapp.Discord", "snap.discord"}) {
      const fs::path dir = *sub ? fs::path(base) / sub : fs::path(base);
      for (int i = 0; i <= 9; ++i)
        out.push_back((dir / ("discord-ipc-" + std::to_string(i))).string());
    }
  }
  return out;
}

Result<std::unique_ptr<DiscordPipe>> openDiscordPipe() {
  for (const std::string& path : discordPipeCandidates()) {
    int fd = connectTo(path);
    if (fd >= 0) return std::make_unique<DiscordPipe>(fd);
  }
  return fail("discord ipc pipe tidak ditemukan");
}

std::vector<std::string> discordClientFolders() {
  std::vector<std::string> out;
  const std::string config = userConfigDir();
  if (!config.empty()) {
    for (const char* name : {"discord", "discordptb", "discordcanary"})
      out.push_back((fs::path(config) / name).string());
  }
  const std::string home = homeFolder();
  if (!home.empty())
    out.push_back((fs::path(home) / ".var/app/com.discordapp.Discord/config/discord").string());
  return out;
}

int currentProcessId() { return static_cast<int>(::getpid()); }

}  // namespace dalvo::platform
