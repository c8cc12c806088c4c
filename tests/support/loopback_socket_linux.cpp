#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "support/loopback_socket.h"

namespace dalvo::testing::loopback {
namespace {

sockaddr_in loopbackAddress(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int boundPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

}  // namespace

Socket listenTcp(int* port) {
  ::signal(SIGPIPE, SIG_IGN);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopbackAddress(0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd, 64) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("loopback: cannot listen");
  }
  *port = boundPort(fd);
  return fd;
}

Socket bindUdp(int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopbackAddress(port);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) ::close(fd);
    return kNoSocket;
  }
  return fd;
}

int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopbackAddress(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int port = boundPort(fd);
  ::close(fd);
  return port;
}

bool readable(Socket socket, std::chrono::milliseconds wait) {
  pollfd p{static_cast<int>(socket), POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

Socket accept(Socket listener) {
  const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? kNoSocket : fd;
}

void close(Socket socket) { ::close(static_cast<int>(socket)); }

Socket connectTcp(int port) {
  ::signal(SIGPIPE, SIG_IGN);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopbackAddress(port);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return kNoSocket;
}

bool sendAll(Socket socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(static_cast<int>(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

long receive(Socket socket, char* data, std::size_t size) {
  return ::recv(static_cast<int>(socket), data, size, 0);
}

void endSending(Socket socket) { ::shutdown(static_cast<int>(socket), SHUT_WR); }

long receiveFrom(Socket socket, char* data, std::size_t size, Peer& from) {
  socklen_t len = from.address.size();
  const ssize_t n = ::recvfrom(static_cast<int>(socket), data, size, 0,
                               reinterpret_cast<sockaddr*>(from.address.data()), &len);
  from.length = static_cast<int>(len);
  return n;
}

void sendTo(Socket socket, const char* data, std::size_t size, const Peer& to) {
  ::sendto(static_cast<int>(socket), data, size, 0,
           reinterpret_cast<const sockaddr*>(to.address.data()), static_cast<socklen_t>(to.length));
}

}  // namespace dalvo::testing::loopback
