#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <stdexcept>

#include "platform/winsock_win.h"
#include "support/loopback_socket.h"

namespace dalvo::testing::loopback {
namespace {

sockaddr_in loopbackAddress(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

SOCKET newSocket(int type) {
  platform::win::ensureWinsock();
  // Not inherited: a child the test starts must not keep the port open.
  return WSASocketW(AF_INET, type, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

int boundPort(SOCKET s) {
  sockaddr_in a{};
  int len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// Only this socket may use its port: Windows would otherwise let another
// socket bind the same one.
void exclusive(SOCKET s) {
  BOOL on = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
}

}  // namespace

Socket listenTcp(int* port) {
  const SOCKET s = newSocket(SOCK_STREAM);
  sockaddr_in a = loopbackAddress(0);
  if (s == INVALID_SOCKET) throw std::runtime_error("loopback: cannot listen");
  exclusive(s);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 64) != 0) {
    ::closesocket(s);
    throw std::runtime_error("loopback: cannot listen");
  }
  *port = boundPort(s);
  return static_cast<Socket>(s);
}

Socket bindUdp(int port) {
  const SOCKET s = newSocket(SOCK_DGRAM);
  if (s == INVALID_SOCKET) return kNoSocket;
  exclusive(s);
  sockaddr_in a = loopbackAddress(port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::closesocket(s);
    return kNoSocket;
  }
  return static_cast<Socket>(s);
}

int closedPort() {
  const SOCKET s = newSocket(SOCK_STREAM);
  sockaddr_in a = loopbackAddress(0);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int port = boundPort(s);
  ::closesocket(s);
  return port;
}

bool readable(Socket socket, std::chrono::milliseconds wait) {
  WSAPOLLFD p{static_cast<SOCKET>(socket), POLLRDNORM, 0};
  return WSAPoll(&p, 1, static_cast<INT>(wait.count())) > 0;
}

Socket accept(Socket listener) {
  const SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  return s == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(s);
}

void close(Socket socket) { ::closesocket(static_cast<SOCKET>(socket)); }

Socket connectTcp(int port) {
  const SOCKET s = newSocket(SOCK_STREAM);
  sockaddr_in a = loopbackAddress(port);
  if (s != INVALID_SOCKET && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
    return static_cast<Socket>(s);
  if (s != INVALID_SOCKET) ::closesocket(s);
  return kNoSocket;
}

bool sendAll(Socket socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
    const int n = ::send(static_cast<SOCKET>(socket), bytes.data(), chunk, 0);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

long receive(Socket socket, char* data, std::size_t size) {
  const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
  const int n = ::recv(static_cast<SOCKET>(socket), data, chunk, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

void endSending(Socket socket) { ::shutdown(static_cast<SOCKET>(socket), SD_SEND); }

long receiveFrom(Socket socket, char* data, std::size_t size, Peer& from) {
  int len = static_cast<int>(from.address.size());
  const int n = ::recvfrom(static_cast<SOCKET>(socket), data, static_cast<int>(size), 0,
                           reinterpret_cast<sockaddr*>(from.address.data()), &len);
  from.length = len;
  return n == SOCKET_ERROR ? -1 : n;
}

void sendTo(Socket socket, const char* data, std::size_t size, const Peer& to) {
  ::sendto(static_cast<SOCKET>(socket), data, static_cast<int>(size), 0,
           reinterpret_cast<const sockaddr*>(to.address.data()), to.length);
}

}  // namespace dalvo::testing::loopback
