// Served connections on Windows: non-blocking reads and writes, and while the
// socket is not ready a wait on its network events (WSAEventSelect) beside
// an event of this file's own. Winsock only promises that closing a socket
// ends a wait under way on it, and the owner closes it later (its number may
// be reused at once), so shutdownSocket wakes the socket's waiters itself and
// keeps it marked as shut until closeSocket.
// One thread does the reads and writes of a socket; shutdownSocket may come
// from any thread.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <vector>

#include "platform/platform.h"
#include "platform/utf16_win.h"

namespace dalvo::platform {
namespace {

using Steady = std::chrono::steady_clock;

SOCKET sock(SocketHandle s) { return static_cast<SOCKET>(s); }

struct Waiter {
  SocketHandle socket;
  HANDLE wake;
};

std::mutex g_mu;
std::vector<SocketHandle> g_shut;  // shut down by shutdownSocket and not yet closed
std::vector<Waiter> g_waiting;     // waits under way

bool isShutLocked(SocketHandle socket) {
  return std::find(g_shut.begin(), g_shut.end(), socket) != g_shut.end();
}

// Whether the socket is ready for events (FD_READ or FD_WRITE) this moment.
bool readyNow(SocketHandle socket, long events) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(sock(socket), &set);
  timeval now{0, 0};
  const int rc = events == FD_READ ? ::select(0, &set, nullptr, &set, &now)
                                   : ::select(0, nullptr, &set, &set, &now);
  return rc != 0;  // ready, or an error the next call reports
}

enum class Wait { kReady, kLate, kShut };

// Waits until the socket is ready for events, shows an error or an end, or
// was shut down by shutdownSocket.
Wait waitFor(SocketHandle socket, long events, Steady::time_point deadline) {
  if (deadline <= Steady::now()) return Wait::kLate;
  WSAEVENT net = WSACreateEvent();
  HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (net == WSA_INVALID_EVENT || !wake) {
    if (net != WSA_INVALID_EVENT) WSACloseEvent(net);
    if (wake) CloseHandle(wake);
    return Wait::kReady;  // the next call meets the same shortage and fails
  }
  {
    std::lock_guard lock(g_mu);
    if (isShutLocked(socket)) {
      WSACloseEvent(net);
      CloseHandle(wake);
      return Wait::kShut;
    }
    g_waiting.push_back({socket, wake});
  }
  Wait result = Wait::kReady;
  // Recording starts before the look at the present state, so no change
  // falls between the two.
  if (WSAEventSelect(sock(socket), net, events | FD_CLOSE) == 0 && !readyNow(socket, events)) {
    const HANDLE both[2] = {net, wake};
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
      if (left.count() <= 0) {
        result = Wait::kLate;
        break;
      }
      const DWORD rc = WaitForMultipleObjects(
          2, both, FALSE, static_cast<DWORD>(std::min<long long>(left.count(), 60000)));
      if (rc == WAIT_TIMEOUT) continue;
      result = rc == WAIT_OBJECT_0 + 1 ? Wait::kShut : Wait::kReady;
      break;
    }
  }
  // Ends the recording; the socket stays non-blocking.
  WSAEventSelect(sock(socket), nullptr, 0);
  {
    std::lock_guard lock(g_mu);
    std::erase_if(g_waiting, [&](const Waiter& w) { return w.wake == wake; });
  }
  WSACloseEvent(net);
  CloseHandle(wake);
  return result;
}

bool makeNonBlocking(SocketHandle socket) {
  u_long on = 1;
  return ::ioctlsocket(sock(socket), FIONBIO, &on) == 0;
}

int chunk(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

}  // namespace

// Windows' documentation says a second listen leaves the queue as the first
// one made it; the long queue is then the server's own listen's to ask for.
void widenListenQueue(SocketHandle socket) { ::listen(sock(socket), SOMAXCONN); }

bool waitReadable(SocketHandle socket, std::chrono::steady_clock::time_point deadline) {
  return waitFor(socket, FD_READ, deadline) != Wait::kLate;
}

long receiveSome(SocketHandle socket, char* data, std::size_t size,
                 std::chrono::steady_clock::time_point deadline) {
  if (!makeNonBlocking(socket)) return -1;
  for (;;) {
    const int n = ::recv(sock(socket), data, chunk(size), 0);
    if (n >= 0) return n;
    if (WSAGetLastError() != WSAEWOULDBLOCK) return -1;
    if (waitFor(socket, FD_READ, deadline) != Wait::kReady) return -1;
  }
}

long sendSome(SocketHandle socket, const char* data, std::size_t size,
              std::chrono::steady_clock::time_point deadline) {
  if (!makeNonBlocking(socket)) return -1;
  for (;;) {
    const int n = ::send(sock(socket), data, chunk(size), 0);
    if (n >= 0) return n;
    if (WSAGetLastError() != WSAEWOULDBLOCK) return -1;
    if (waitFor(socket, FD_WRITE, deadline) != Wait::kReady) return -1;
  }
}

void drainSocket(SocketHandle socket, std::chrono::milliseconds linger) {
  ::shutdown(sock(socket), SD_SEND);
  const auto deadline = Steady::now() + linger;
  char sink[16384];
  while (receiveSome(socket, sink, sizeof sink, deadline) > 0) {
  }
}

void shutdownSocket(SocketHandle socket) {
  ::shutdown(sock(socket), SD_BOTH);
  std::lock_guard lock(g_mu);
  if (!isShutLocked(socket)) g_shut.push_back(socket);
  for (const Waiter& w : g_waiting) {
    if (w.socket == socket) SetEvent(w.wake);
  }
}

void closeSocket(SocketHandle socket) {
  {
    // Before the close: the number may name a new socket right after it.
    std::lock_guard lock(g_mu);
    std::erase(g_shut, socket);
  }
  ::closesocket(sock(socket));
}

std::pair<std::string, int> socketAddress(SocketHandle socket, bool peer) {
  sockaddr_storage addr{};
  int len = sizeof addr;
  const int rc = peer ? ::getpeername(sock(socket), reinterpret_cast<sockaddr*>(&addr), &len)
                      : ::getsockname(sock(socket), reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) return {"", -1};
  wchar_t text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&addr);
    if (!InetNtopW(AF_INET, &in->sin_addr, text, INET6_ADDRSTRLEN)) return {"", -1};
    return {win::narrow(text), ntohs(in->sin_port)};
  }
  if (addr.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
    if (!InetNtopW(AF_INET6, &in6->sin6_addr, text, INET6_ADDRSTRLEN)) return {"", -1};
    return {win::narrow(text), ntohs(in6->sin6_port)};
  }
  return {"", -1};
}

}  // namespace dalvo::platform
