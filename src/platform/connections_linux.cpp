// Served connections on Linux: non-blocking reads and writes, and poll(2)
// with the time left to the deadline while the socket is not ready.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/platform.h"

namespace dalvo::platform {
namespace {

bool waitFor(SocketHandle socket, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{socket, events, 0};
    // Rounded up, so the wait never ends a little before the deadline.
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60000)));
    if (rc > 0) return true;  // ready, or an error or hang-up the next call reports
    if (rc < 0 && errno != EINTR) return true;
  }
}

}  // namespace

void widenListenQueue(SocketHandle socket) { ::listen(socket, SOMAXCONN); }

bool waitReadable(SocketHandle socket, std::chrono::steady_clock::time_point deadline) {
  return waitFor(socket, POLLIN, deadline);
}

long receiveSome(SocketHandle socket, char* data, std::size_t size,
                 std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const ssize_t n = ::recv(socket, data, size, MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (!waitFor(socket, POLLIN, deadline)) return -1;
  }
}

long sendSome(SocketHandle socket, const char* data, std::size_t size,
              std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const ssize_t n = ::send(socket, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (!waitFor(socket, POLLOUT, deadline)) return -1;
  }
}

void drainSocket(SocketHandle socket, std::chrono::milliseconds linger) {
  ::shutdown(socket, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + linger;
  char sink[16384];
  while (receiveSome(socket, sink, sizeof sink, deadline) > 0) {
  }
}

void shutdownSocket(SocketHandle socket) { ::shutdown(socket, SHUT_RDWR); }

void closeSocket(SocketHandle socket) { ::close(socket); }

std::pair<std::string, int> socketAddress(SocketHandle socket, bool peer) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int rc = peer ? ::getpeername(socket, reinterpret_cast<sockaddr*>(&addr), &len)
                      : ::getsockname(socket, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) return {"", -1};
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return {text, ntohs(in->sin_port)};
  }
  if (addr.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    return {text, ntohs(in6->sin6_port)};
  }
  return {"", -1};
}

}  // namespace dalvo::platform
