// The Discord stand-in's endpoint on Linux: a Unix socket in the folder the
// test names, woken out of its accept loop through a pipe.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "support/fake_discord.h"

namespace dalvo::testing {

FakeDiscord::FakeDiscord(const std::filesystem::path& dir, int index) {
  std::filesystem::create_directories(dir);
  path_ = (dir / ("discord-ipc-" + std::to_string(index))).string();
  std::filesystem::remove(path_);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  listener_ = fd;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path_.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0)
    throw std::runtime_error("fake discord: cannot listen on " + path_);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  wake_[0] = wake[0];
  wake_[1] = wake[1];
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FakeDiscord::~FakeDiscord() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    for (Connection c : conns_) cut(c);
  }
  (void)!::write(static_cast<int>(wake_[1]), "x", 1);
  acceptor_.join();
  for (auto& t : threads_) t.join();
  ::close(static_cast<int>(listener_));
  ::close(static_cast<int>(wake_[0]));
  ::close(static_cast<int>(wake_[1]));
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

void FakeDiscord::acceptLoop() {
  for (;;) {
    pollfd p[2] = {{static_cast<int>(listener_), POLLIN, 0},
                   {static_cast<int>(wake_[0]), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[1].revents) return;
    int fd = ::accept4(static_cast<int>(listener_), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    if (closing_) {
      ::close(fd);
      return;
    }
    conns_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

bool FakeDiscord::sendAll(Connection c, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(static_cast<int>(c), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool FakeDiscord::recvAll(Connection c, char* buf, size_t n) {
  while (n > 0) {
    ssize_t got = ::recv(static_cast<int>(c), buf, n, 0);
    if (got <= 0) return false;
    buf += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

void FakeDiscord::cut(Connection c) { ::shutdown(static_cast<int>(c), SHUT_RDWR); }

void FakeDiscord::release(Connection c) { ::close(static_cast<int>(c)); }

}  // namespace dalvo::testing
